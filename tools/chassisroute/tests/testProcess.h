// testProcess.h - what the chassisroute tests need of the operating system: the folder of the
// test binary, temporary folders, environment variables and running a program.
#pragma once

#include <string>
#include <vector>

namespace nChassisRouteTest {

struct tProcessResult {
    int exitCode = -1;
    int signal = 0;     // POSIX: the signal that ended the program, 0 when it exited
    std::string output; // standard output, CR LF read as LF
    std::string errors; // standard error, the same
};

/// The folder holding the test binary, where the build puts the tool and the libraries.
std::string programFolder();

/// A path in folder, with the separator of the system.
std::string joinPath(const std::string& folder, const std::string& name);

/// A new empty folder below the temporary folder; empty on failure.
std::string makeTemporaryFolder(const std::string& stem);

void removeFolder(const std::string& folder);

/// Sets (value not null) or removes an environment variable of this process and its children.
void setEnvironment(const char* name, const char* value);

/// Where a program's standard output goes.
enum class tOutputKind {
    file,       // a file, read back into tProcessResult::output
    readOnly,   // a file opened for reading only: every write fails
    readerGone, // a pipe whose reading end is closed, as after `| head -1`
};

struct tProcessOptions {
    std::string input; // standard input
    tOutputKind output = tOutputKind::file;
    std::string outputPath;    // the file of file or readOnly; empty: scratch
    std::string workingFolder; // empty: this process's
};

/// Runs program with arguments, standard input read from input, and waits for it. Uses files
/// in scratchFolder for the three streams.
tProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input, const std::string& scratchFolder);

/// The same with the streams and the working folder as options say.
tProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const tProcessOptions& options, const std::string& scratchFolder);

} // namespace nChassisRouteTest
