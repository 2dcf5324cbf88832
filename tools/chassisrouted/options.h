// options.h - the command line of chassisrouted.
#pragma once

#include <string>

namespace nChassisRouted {

struct tOptions {
    std::string configFile;
    bool configGiven = false; // a missing file is an error only when named
    std::string stateFolder;
    std::string socketPath; // empty: no Unix socket
    std::string listenHost; // empty: no TCP listener
    unsigned listenPort = 0;
    bool windowsService = false; // started by the Windows service manager
    /// Windows only: --install, --uninstall, --purge-state, in place of serving.
    enum class tSetup { none, install, uninstall, purgeState } setup = tSetup::none;
    bool servingGiven = false; // an option of the running service (all but --state-dir)
    bool stateFolderGiven = false;
    bool help = false;
    bool version = false;
};

/// Reads argv over the system's defaults. False with the reason in *error.
bool parseOptions(int argc, const char* const* argv, tOptions* options, std::string* error);

/// The text of --help.
const char* helpText();

} // namespace nChassisRouted
