// childProcess.cpp - posix_spawnp or CreateProcessW with standard output and error on a temporary
// file, read while the child runs; a child still running at its deadline is killed.
#include "support/childProcess.h"

#include <gtest/gtest.h>

#include <thread>

#if defined(_WIN32)
#include "wideText.h"
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace nQV7730TriggerRouter_14_1 {

namespace {

using tClock = std::chrono::steady_clock;

constexpr std::chrono::seconds markerLimit{60};       // a child starting on a busy machine
constexpr std::chrono::milliseconds pollInterval{20}; // between looks at the child

#if defined(_WIN32)

using nWideText::wide;

using nWideText::quoted;

std::string readWhole(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    // The C runtime writes text lines with CR LF; the tests compare them as LF.
    std::string text;
    for (size_t i = 0; i < content.size(); ++i)
        if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n'))
            text += content[i];
    return text;
}

#else

std::string readWhole(int file)
{
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(file, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return content;
        content.append(buffer, static_cast<size_t>(got));
        at += got;
    }
}

#endif

} // namespace

#if defined(_WIN32)

tChildRun runChild(const std::vector<std::string>& arguments, const std::string& marker,
                   std::chrono::milliseconds afterMarker)
{
    tChildRun run;
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qvc", 0, name) == 0) {
        ADD_FAILURE() << "no temporary file for the child's output";
        return run;
    }
    const std::wstring path = name;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open the child's output file";
        DeleteFileW(path.c_str());
        return run;
    }
    std::wstring commandLine;
    for (const std::string& argument : arguments)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION child{};
    run.started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &child) != 0;
    CloseHandle(output);
    if (run.started) {
        CloseHandle(child.hThread);
        const tClock::time_point start = tClock::now();
        bool markerSeen = marker.empty();
        tClock::time_point seenAt = start;
        for (;;) {
            if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(pollInterval.count())) ==
                WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(child.hProcess, &code);
                run.ended = true;
                run.exitCode = static_cast<int>(code);
                break;
            }
            const tClock::time_point now = tClock::now();
            if (!markerSeen && readWhole(path).find(marker) != std::string::npos) {
                markerSeen = true;
                seenAt = now;
            }
            if (markerSeen ? now - seenAt > afterMarker : now - start > markerLimit)
                break;
        }
        if (!run.ended) {
            TerminateProcess(child.hProcess, 1);
            WaitForSingleObject(child.hProcess, 10000);
        }
        CloseHandle(child.hProcess);
    }
    run.output = readWhole(path);
    DeleteFileW(path.c_str());
    return run;
}

std::string testProgramPath()
{
    std::vector<wchar_t> path(32768);
    const DWORD units = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return nWideText::narrow(std::wstring_view(path.data(), units));
}

void setChildEnvironment(const char* name, const std::string& value)
{
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

#else

tChildRun runChild(const std::vector<std::string>& arguments, const std::string& marker,
                   std::chrono::milliseconds afterMarker)
{
    tChildRun run;
    char name[] = "/tmp/qv7730tr-child-XXXXXX";
    const int output = mkstemp(name);
    if (output < 0) {
        ADD_FAILURE() << "no temporary file for the child's output";
        return run;
    }
    unlink(name); // read through the descriptor; nothing is left behind
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    run.started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (run.started) {
        const tClock::time_point start = tClock::now();
        bool markerSeen = marker.empty();
        tClock::time_point seenAt = start;
        int status = 0;
        for (;;) {
            if (waitpid(child, &status, WNOHANG) == child) {
                run.ended = true;
                run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            const tClock::time_point now = tClock::now();
            if (!markerSeen && readWhole(output).find(marker) != std::string::npos) {
                markerSeen = true;
                seenAt = now;
            }
            if (markerSeen ? now - seenAt > afterMarker : now - start > markerLimit)
                break;
            std::this_thread::sleep_for(pollInterval);
        }
        if (!run.ended) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    run.output = readWhole(output);
    close(output);
    return run;
}

std::string testProgramPath()
{
    char path[PATH_MAX + 1] = {};
    const ssize_t bytes = readlink("/proc/self/exe", path, PATH_MAX);
    return std::string(path, bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

void setChildEnvironment(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

#endif

} // namespace nQV7730TriggerRouter_14_1
