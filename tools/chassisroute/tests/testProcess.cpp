// testProcess.cpp - posix_spawn or CreateProcessW with the three standard streams on files, so
// a test sees exactly what the tool printed, as a person would, and its exit status.
#include "testProcess.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include "wideText.h"
#else
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace nChassisRouteTest {

namespace {

// Each attempt in makeTemporaryFolder takes the next number, so two threads never try the same
// one; the count starts again at 0 in every process, which is why the process id is in the name
// too.
std::atomic<unsigned> folderCounter{0};

// Reads in binary and drops a CR only where an LF follows, so "a\r\nb\r" becomes "a\nb\r". A file
// that cannot be opened reads as empty text.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i < content.size(); ++i)
        if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n'))
            text += content[i];
    return text;
}

// Binary mode keeps the bytes as given, so no LF of the input turns into CR LF on Windows.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

#if defined(_WIN32)

using nWideText::narrow;
using nWideText::wide;

using nWideText::quoted;

// The TRUE in attributes lets the child inherit the handle. For writing, the file is created or
// emptied; for reading, it must already exist. The caller closes the handle.
HANDLE inheritableFile(const std::string& path, bool write)
{
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
    return CreateFileW(wide(path, CP_UTF8).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

} // namespace

std::string programFolder()
{
#if defined(_WIN32)
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    return narrow(std::filesystem::path(std::wstring(path, length)).parent_path().wstring());
#else
    // Without an error_code argument, a link that cannot be read throws.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
#endif
}

std::string joinPath(const std::string& folder, const std::string& name)
{
#if defined(_WIN32)
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

// Names are the stem, the process id and a counter: stem "route" in process 4711 gives
// "route-4711-0", then "route-4711-1".
std::string makeTemporaryFolder(const std::string& stem)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        return std::string();
#if defined(_WIN32)
    const unsigned process = static_cast<unsigned>(GetCurrentProcessId());
#else
    const unsigned process = static_cast<unsigned>(getpid());
#endif
    // create_directory returns false for a folder that already exists, so one left by an earlier
    // process with the same id costs one attempt and is never reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            base / (stem + "-" + std::to_string(process) + "-" + std::to_string(folderCounter++));
        if (std::filesystem::create_directory(folder, error))
#if defined(_WIN32)
            return narrow(folder.wstring());
#else
            return folder.string();
#endif
    }
    return std::string();
}

void removeFolder(const std::string& folder)
{
    // Accepts the empty string makeTemporaryFolder returns on failure, so a test can clean up
    // without checking.
    if (folder.empty())
        return;
    std::error_code ignored;
#if defined(_WIN32)
    std::filesystem::remove_all(std::filesystem::path(wide(folder, CP_UTF8)), ignored);
#else
    std::filesystem::remove_all(folder, ignored);
#endif
}

void setEnvironment(const char* name, const char* value)
{
#if defined(_WIN32)
    // A null value as the second argument deletes the variable.
    SetEnvironmentVariableW(wide(name, CP_UTF8).c_str(),
                            value != nullptr ? wide(value, CP_UTF8).c_str() : nullptr);
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

tProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input, const std::string& scratchFolder)
{
    // Everything but the input keeps its default: output goes to a scratch file that is read back,
    // and the working folder stays this process's.
    tProcessOptions options;
    options.input = input;
    return runProcess(program, arguments, options, scratchFolder);
}

// Prepares the input file, starts the program with its streams redirected, waits, and only then
// reads the files back. Files never fill up as a pipe would, so the child cannot block on unread
// output. The names in scratchFolder are fixed, so runs that overlap need separate folders. A
// program that does not start leaves exitCode at -1 and both texts empty.
tProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const tProcessOptions& options, const std::string& scratchFolder)
{
    const std::string inputPath = joinPath(scratchFolder, "stdin.txt");
    const std::string outputPath =
        options.outputPath.empty() ? joinPath(scratchFolder, "stdout.txt") : options.outputPath;
    const std::string errorPath = joinPath(scratchFolder, "stderr.txt");
    writeFile(inputPath, options.input);
    // The child opens this file for reading, which needs it to exist. An outputPath given with
    // readOnly is emptied here.
    if (options.output == tOutputKind::readOnly)
        writeFile(outputPath, "");
    tProcessResult result;
#if defined(_WIN32)
    // The tool reads its arguments in the ANSI code page.
    std::wstring commandLine = quoted(wide(program, CP_UTF8));
    for (const std::string& argument : arguments)
        commandLine += L" " + quoted(wide(argument, CP_ACP));
    HANDLE in = inheritableFile(inputPath, false);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (options.output == tOutputKind::readerGone) {
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
        HANDLE reader = INVALID_HANDLE_VALUE;
        // The reading end is inheritable as well, so it must be closed before CreateProcessW; a
        // copy in the child would keep the pipe alive and its writes would succeed.
        if (CreatePipe(&reader, &out, &attributes, 0))
            CloseHandle(reader);
    } else {
        // For readOnly the second argument is false, which gives a handle without write access.
        out = inheritableFile(outputPath, options.output == tOutputKind::file);
    }
    HANDLE err = inheritableFile(errorPath, true);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    const std::wstring folder = wide(options.workingFolder, CP_UTF8);
    // CreateProcessW may write into the command line, hence the pointer to a modifiable buffer. A
    // null folder means the current one.
    const BOOL started =
        CreateProcessW(wide(program, CP_UTF8).c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                       nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    // The child holds its own copies by now; closing before the check covers a failed start too.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        return result;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // A crash code turns negative: 0xC0000005 becomes -1073741819.
    result.exitCode = static_cast<int>(exitCode);
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    // -1 marks that no pipe was made, which the close after the spawn relies on.
    int pipeEnds[2] = {-1, -1};
    if (options.output == tOutputKind::readerGone && pipe(pipeEnds) == 0) {
        close(pipeEnds[0]); // the reader is gone before the first write
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    } else if (options.output == tOutputKind::readOnly) {
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The actions run in the order they were added, so relative stream paths still resolve against
    // this process's folder, while a relative program path resolves against the new one.
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    // The pointers refer to the caller's strings, which outlive the call; the list must end with a
    // null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself, 0 on success.
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    if (spawned != 0)
        return result;
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then repeated.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: exit status 3 gives 3 with signal 0, death by signal 13
    // gives 141 with signal 13.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#endif
    // A device such as /dev/full is never read back: it would not end.
    std::error_code ignored;
    if (options.output == tOutputKind::file &&
        std::filesystem::is_regular_file(outputPath, ignored))
        result.output = readFile(outputPath);
    result.errors = readFile(errorPath);
    return result;
}

} // namespace nChassisRouteTest
