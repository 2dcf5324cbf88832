// testos.cpp (Windows) - test services: a unique folder below GetTempPathW, the process
// environment, CreateProcessW, TerminateProcess, LoadLibraryW.
#include "testos.h"

#include "wideText.h"

#include <atomic>

namespace nQV7730SimTest {

namespace {

// Paths and the environment are UTF-8.
using nWideText::narrow;
using nWideText::wide;

// Provides the tests' folders, files, environment, child processes and library binding through the
// wide Windows API, converting from UTF-8 with wide on the way in and to it with narrow on the way
// out. startProcess leaves an open process handle in the tProcess, and waitProcess closes it once
// the process has ended. killProcess needs that handle, so it has to come before a successful
// wait. The helper program and the simulation's library are both found through executableFolder.
std::atomic<unsigned> folderCounter{0};

// The step through void* keeps compilers from warning about a cast between unlike function types.
// A missing name stays null, which loadSimulation checks at its end.
template <typename tFunction>
tFunction symbol(HMODULE library, const char* name)
{
    return reinterpret_cast<tFunction>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace

std::string makeTemporaryFolder()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
    // both cases are caught here.
    if (length == 0 || length > MAX_PATH)
        return std::string();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The process id separates processes running at once, the atomic counter separates calls
        // and threads within one, and the tick count helps against leftovers of an earlier process
        // with the same id.
        const std::string name = "qv7730sim-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(folderCounter++) + "-" +
                                 std::to_string(GetTickCount());
        // GetTempPathW ends its path with a backslash, so the name is appended directly.
        const std::string folder = narrow(std::wstring(base, length)) + name;
        // Fails when the folder exists already; the next attempt then has a new counter value. The
        // limit of 1000 ends the loop when no folder can be created at all.
        if (CreateDirectoryW(wide(folder).c_str(), nullptr))
            return folder;
    }
    return std::string();
}

void removeFolder(const std::string& folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide(joinPath(folder, "*")).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // DeleteFileW fails on a subfolder, and RemoveDirectoryW then fails on the folder that
            // still holds it, so inner folders must be removed first.
            if (name != L"." && name != L"..")
                DeleteFileW(wide(joinPath(folder, narrow(name))).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(wide(folder).c_str());
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    // Avoids a doubled separator when folder ends with one.
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

bool fileExists(const std::string& path)
{
    // True for folders as well as files.
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool writeFile(const std::string& path, const std::string& content)
{
    // Sharing read, write and delete lets the tests open a file that another handle still has
    // open, provided that handle shares writing too.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Empty content needs no WriteFile, as CREATE_ALWAYS has already left an empty file. Comparing
    // written with the size catches a partial write.
    const bool ok =
        content.empty() ||
        (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size());
    CloseHandle(file);
    return ok;
}

bool readFile(const std::string& path, std::string* content)
{
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with got at 0, so the count is what ends the loop.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    CloseHandle(file);
    *content = text;
    return true;
}

void setEnvironment(const char* name, const std::string& value)
{
    // A null value deletes the variable. The C runtime's own copy, which getenv reads, is not
    // changed by this call.
    SetEnvironmentVariableW(wide(name).c_str(), value.empty() ? nullptr : wide(value).c_str());
}

uint32_t currentProcessId() { return GetCurrentProcessId(); }

void sleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

std::string executableFolder()
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    // A path that does not fit is cut and reported as MAX_PATH + 1, the buffer's size, which this
    // check turns away.
    if (length == 0 || length > MAX_PATH)
        return ".";
    std::wstring text(path, length);
    // C:\b\test.exe gives C:\b, without a trailing separator.
    return narrow(text.substr(0, text.find_last_of(L"\\/")));
}

std::string helperPath() { return joinPath(executableFolder(), "qv7730sim_helper.exe"); }

bool startProcess(const std::string& program, const std::vector<std::string>& arguments,
                  tProcess* process)
{
    // Arguments of the tests hold no quotes; quoting keeps spaces of paths together.
    std::wstring commandLine = L"\"" + wide(program) + L"\"";
    for (const std::string& argument : arguments)
        commandLine += L" \"" + wide(argument) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // child inherits no handles but does get the current environment, so variables must be set
    // before this call.
    if (!CreateProcessW(wide(program).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &created))
        return false;
    CloseHandle(created.hThread);
    // Holding the process handle open also keeps Windows from giving the id to another process.
    process->handle = reinterpret_cast<intptr_t>(created.hProcess);
    process->id = created.dwProcessId;
    return true;
}

int waitProcess(tProcess* process, int timeoutMilliseconds)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(process->handle);
    // On a timeout the handle stays open, so the caller can still end the process and wait again.
    if (WaitForSingleObject(handle, static_cast<DWORD>(timeoutMilliseconds)) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    process->handle = 0;
    return static_cast<int>(code);
}

void killProcess(tProcess* process)
{
    // 137 is 128 + 9, the code the POSIX waitProcess gives after SIGKILL, so tests can expect one
    // value. The call may return before the process has ended; waitProcess makes sure of that.
    TerminateProcess(reinterpret_cast<HANDLE>(process->handle), 137);
}

bool loadSimulation(tSysModFunctions* functions)
{
    // Never freed, so the bound functions stay valid until the process ends.
    const HMODULE library =
        LoadLibraryW(wide(joinPath(executableFolder(), "qv7730sim.dll")).c_str());
    if (library == nullptr)
        return false;
    functions->getCount = symbol<tSysModGetCount>(library, "PXISA_SystemModule_GetCount");
    functions->getInformation =
        symbol<tSysModGetInformation>(library, "PXISA_SystemModule_GetInformation");
    functions->getChassisEeprom =
        symbol<tSysModGetChassisEeprom>(library, "PXISA_SystemModule_GetChassisEEPROM");
    functions->smBusOperation =
        symbol<tSysModSmBusOperation>(library, "PXISA_SystemModule_SMBusOperation");
    return functions->getCount != nullptr && functions->getInformation != nullptr &&
           functions->getChassisEeprom != nullptr && functions->smBusOperation != nullptr;
}

} // namespace nQV7730SimTest
