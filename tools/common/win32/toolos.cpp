// toolos.cpp (Windows) - LoadLibraryExW and GetProcAddress, the registry value that names a
// system-module library (read below HKEY_LOCAL_MACHINE in the process's own registry view), and
// reading a script file or standard input.
#include "toolos.h"

#include "wideText.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <io.h>

namespace nChassisRoute {

namespace {

constexpr wchar_t keyStem[] = L"SOFTWARE\\PXISA\\Services\\System Modules\\";
constexpr wchar_t valueName[] = L"Library";

using nWideText::narrow;
using nWideText::toWide;

std::string systemMessage(DWORD error)
{
    const std::string described = nWideText::systemText(error);
    return "system error " + std::to_string(error) +
           (described.empty() ? "" : " (" + described + ")");
}

class cKey {
public:
    ~cKey()
    {
        if (handle != nullptr)
            RegCloseKey(handle);
    }
    HKEY handle = nullptr;
};

// The lookup of osFindRegisteredLibrary, with the path also as the registry holds it.
tRegisteredLibrary findRegistered(const std::string& manufacturer, const std::string& model,
                                  std::wstring* widePath)
{
    tRegisteredLibrary found;
    std::wstring wideManufacturer;
    std::wstring wideModel;
    // The ANSI code page, as the library converts the chassis name's fields.
    if (!toWide(manufacturer, &wideManufacturer, CP_ACP) || !toWide(model, &wideModel, CP_ACP)) {
        found.where = "the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\PXISA\\Services\\System "
                      "Modules\\" +
                      manufacturer + "\\" + model;
        found.failure = "cannot exist: the manufacturer or model is not text of the code page";
        return found;
    }
    const std::wstring key = keyStem + wideManufacturer + L"\\" + wideModel;
    found.where = "the registry key HKEY_LOCAL_MACHINE\\" + narrow(key, CP_ACP);
    cKey opened;
    LSTATUS result =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &opened.handle);
    if (result != ERROR_SUCCESS) {
        opened.handle = nullptr;
        found.failure = result == ERROR_FILE_NOT_FOUND
                            ? std::string("does not exist")
                            : "cannot be opened: " + systemMessage(static_cast<DWORD>(result));
        return found;
    }
    DWORD type = 0;
    DWORD size = 0;
    std::vector<wchar_t> data;
    // The value may grow between the two calls; ask again then.
    do {
        result = RegQueryValueExW(opened.handle, valueName, nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS)
            break;
        data.assign(size / sizeof(wchar_t) + 1, L'\0');
        result = RegQueryValueExW(opened.handle, valueName, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
    } while (result == ERROR_MORE_DATA);
    if (result != ERROR_SUCCESS) {
        found.failure = result == ERROR_FILE_NOT_FOUND
                            ? std::string("has no value \"Library\"")
                            : "has a value \"Library\" that cannot be read: " +
                                  systemMessage(static_cast<DWORD>(result));
        return found;
    }
    // The string types the library takes, unexpanded; a multi-string gives its first string.
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        found.failure = "has a value \"Library\" that is not a string";
        return found;
    }
    data.resize(size / sizeof(wchar_t));
    data.push_back(L'\0');
    const std::wstring path(data.data()); // up to its first NUL
    if (path.empty()) {
        found.failure = "names no library: its value \"Library\" is empty";
        return found;
    }
    found.path = narrow(path, CP_ACP);
    *widePath = path;
    return found;
}

} // namespace

tRegisteredLibrary osFindRegisteredLibrary(const std::string& manufacturer,
                                           const std::string& model)
{
    std::wstring ignored;
    return findRegistered(manufacturer, model, &ignored);
}

cLoadedLibrary::~cLoadedLibrary()
{
    if (handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle));
}

bool cLoadedLibrary::loadFile(const std::string& path, std::string* error)
{
    std::wstring file;
    if (path.empty() || !toWide(path, &file, CP_ACP)) {
        *error = "the library path is empty or not text of the code page";
        return false;
    }
    // A relative path would be looked for along the system's search path: make it full.
    const DWORD units = GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
    std::vector<wchar_t> full(units + 1, L'\0');
    if (units == 0 || GetFullPathNameW(file.c_str(), units + 1, full.data(), nullptr) == 0) {
        *error = "cannot make a full path of " + path + ": " + systemMessage(GetLastError());
        return false;
    }
    handle = LoadLibraryExW(full.data(), nullptr, 0);
    if (handle == nullptr) {
        *error = "cannot load " + path + ": " + systemMessage(GetLastError());
        return false;
    }
    loadedPath = path;
    return true;
}

bool cLoadedLibrary::loadRegistered(const std::string& manufacturer, const std::string& model,
                                    std::string* error)
{
    std::wstring path;
    const tRegisteredLibrary found = findRegistered(manufacturer, model, &path);
    if (!found.failure.empty()) {
        *error = found.where + ' ' + found.failure;
        return false;
    }
    handle = LoadLibraryExW(path.c_str(), nullptr, 0);
    if (handle == nullptr) {
        *error = "cannot load " + found.path + ", named by " + found.where + ": " +
                 systemMessage(GetLastError());
        return false;
    }
    loadedPath = found.path;
    return true;
}

void* cLoadedLibrary::symbol(const char* name) const
{
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

bool osBrokenPipe(int error)
{
    const DWORD system = GetLastError();
    return error == EPIPE ||
           (error == EINVAL && (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE));
}

bool osReadFile(const std::string& path, std::string* content, std::string* error)
{
    if (path == "-") {
        // Bytes as they come: the script reader handles CR LF itself.
        _setmode(_fileno(stdin), _O_BINARY);
        content->append(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            *error = "standard input cannot be read";
            return false;
        }
        return true;
    }
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = systemMessage(GetLastError()); // a folder: access denied
        return false;
    }
    char buffer[4096];
    DWORD got = 0;
    BOOL read = FALSE;
    while ((read = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got != 0)
        content->append(buffer, got);
    const DWORD failure = read ? 0 : GetLastError();
    CloseHandle(file);
    if (failure != 0) {
        *error = systemMessage(failure);
        return false;
    }
    return true;
}

std::string osLoginName()
{
    wchar_t name[257]; // UNLEN + 1
    DWORD units = sizeof name / sizeof name[0];
    if (!GetUserNameW(name, &units) || units <= 1)
        return "unknown";
    // The service takes UTF-8 client names, whatever the ANSI code page.
    const std::string text = narrow(std::wstring_view(name, units - 1));
    return text.empty() ? "unknown" : text;
}

} // namespace nChassisRoute
