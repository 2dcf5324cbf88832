// serviceSetup.h (Windows) - what an installer asks of chassisrouted.exe: register the service
// and its event source, unregister them, and remove the state folder on request.
#pragma once

#include <string>

namespace nChassisRouted {

/// --install: registers the service chassisrouted (automatic start, LocalSystem, the binary
/// path this program's own full path quoted, then --windows-service) and the event source
/// chassisrouted of the Application log. Exit status 0, or 1 with one line on standard error.
int installService();

/// --uninstall: stops the service if it runs (up to 30 s), removes it and its event source.
/// Nothing registered is not a failure. Exit status 0 or 1.
int uninstallService();

/// --purge-state: removes stateFolder and everything in it, saying each thing it removed.
/// Refuses (exit status 1, nothing removed) while the service chassisrouted runs, while any of
/// the folder's files is open elsewhere, when the folder itself is a link or junction, or when
/// it is the root of a drive.
/// Links and junctions inside are removed themselves, never followed; a folder that leads out
/// of stateFolder without showing as one is left, and said. A missing folder: exit status 0.
int purgeState(const std::string& stateFolder);

} // namespace nChassisRouted
