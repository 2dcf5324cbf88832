// registryTree.cpp - the test registry builder: RegCreateKeyExW and RegSetValueExW below
// HKEY_LOCAL_MACHINE on Windows, folders and files in a temporary root on POSIX.
#include "support/registryTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include "wideText.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Atomic, so that threads of one process asking for names at the same time still get different
// numbers.
std::atomic<unsigned> nameCounter{0};

unsigned processId()
{
#if defined(_WIN32)
    return static_cast<unsigned>(GetCurrentProcessId());
#else
    return static_cast<unsigned>(getpid());
#endif
}

// Widens each char to one UTF-16 unit without decoding, which is right for ASCII only; the callers
// pass decimal digits.
std::u16string asciiToUtf16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace

// The process id separates processes running at the same time and the counter separates calls
// within one: stem "M" in process 4242 gives "M-4242-0", then "M-4242-1".
std::u16string cRegistryTree::uniqueName(const std::u16string& stem)
{
    return stem + u"-" + asciiToUtf16(std::to_string(processId())) + u"-" +
           asciiToUtf16(std::to_string(nameCounter++));
}

void cRegistryTree::setLibraryValue(const std::u16string& key, const std::string& utf8Path)
{
    setStringValue(key, u"Library", utf8Path);
}

#if defined(_WIN32)

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units are wchar_t");

// The pointer belongs to text and is good only while that string lives unchanged. The cast relies
// on the equal unit sizes asserted above.
const wchar_t* wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Lasting keys: a volatile parent would refuse the lasting keys that installers and other
// tests (reg add) create below the same shared keys. Each tree deletes what it made.
HKEY createOrOpen(const std::u16string& key, bool* created)
{
    HKEY handle = nullptr;
    DWORD disposition = 0;
    const LSTATUS result =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &handle, &disposition);
    if (result != ERROR_SUCCESS) {
        // ADD_FAILURE instead of an ASSERT, since the ASSERT macros return without a value and
        // this function returns a handle. On failure *created is not written; on success the
        // caller must close the handle.
        ADD_FAILURE() << "RegCreateKeyExW failed with " << result;
        return nullptr;
    }
    *created = disposition == REG_CREATED_NEW_KEY;
    return handle;
}

} // namespace

cRegistryTree::cRegistryTree() = default;

// Only values in keys that were there before need deleting one by one; the others go with their
// keys.
cRegistryTree::~cRegistryTree()
{
    for (const tValue& value : valuesInOldKeys)
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, wide(value.key), wide(value.name));
    // Deepest first; a key another process has filled meanwhile keeps its subkeys and stays.
    for (auto key = createdKeys.rbegin(); key != createdKeys.rend(); ++key)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(*key));
}

void cRegistryTree::createKey(const std::u16string& key)
{
    // One level at a time, to learn which parents this tree made and must remove.
    for (size_t end = 0; end != std::u16string::npos;) {
        // Each round extends the prefix by one component: "A\B\C" gives "A", "A\B" and then, when
        // no backslash is left and end is npos, the whole key, which also ends the loop.
        end = key.find(u'\\', end + 1);
        const std::u16string prefix = key.substr(0, end);
        bool created = false;
        HKEY handle = createOrOpen(prefix, &created);
        if (handle == nullptr)
            return;
        RegCloseKey(handle);
        // Keys that were already there are not listed, so the destructor leaves them. If a deeper
        // level fails, the levels made so far are listed and still get removed.
        if (created)
            createdKeys.push_back(prefix);
    }
}

void cRegistryTree::setStringValue(const std::u16string& key, const std::u16string& name,
                                   const std::string& utf8Text)
{
    std::wstring converted; // up to the text's first NUL, as the C string it is
    ASSERT_TRUE(nWideText::toWide(utf8Text.c_str(), &converted)) << "the text is not UTF-8";
    std::u16string text(converted.begin(), converted.end());
    text.push_back(u'\0'); // terminator included
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // Counts bytes, two per unit: "abc" with its terminator is 4 units and is stored as 8 bytes.
    setValue(key, name, REG_SZ, std::vector<uint8_t>(bytes, bytes + text.size() * 2));
}

void cRegistryTree::setValue(const std::u16string& key, const std::u16string& name, uint32_t type,
                             const std::vector<uint8_t>& bytes)
{
    // Must come before the open below, which would otherwise create the missing keys itself
    // without listing them for removal.
    createKey(key);
    bool created = false;
    HKEY handle = createOrOpen(key, &created);
    if (handle == nullptr)
        return;
    const bool keyIsOurs =
        std::find(createdKeys.begin(), createdKeys.end(), key) != createdKeys.end();
    // For string types RegSetValueExW adds a terminator the count left out when the unit
    // after the data is 0; nonzero bytes there keep the stored data exactly as given.
    std::vector<uint8_t> guarded(bytes);
    // Example: the bytes 41 00 become 41 00 FF FF, but the count passed on stays 2, so the guard
    // is looked at and not stored.
    guarded.insert(guarded.end(), {0xFF, 0xFF});
    const LSTATUS result = RegSetValueExW(handle, wide(name), 0, type, guarded.data(),
                                          static_cast<DWORD>(bytes.size()));
    // Closed before the assertion, which returns from the function when it fails.
    RegCloseKey(handle);
    ASSERT_EQ(result, ERROR_SUCCESS) << "RegSetValueExW failed";
    if (!keyIsOurs)
        valuesInOldKeys.push_back({key, name});
}

#else

namespace {

constexpr char rootVariable[] = "QV7730TR_REGISTRY_ROOT";

// Turns UTF-16 into the UTF-8 used for folder and file names, one code point per round.
std::string utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair makes one code point and takes two units: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes hold 11 bits: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes hold 16 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Rejects names that would not add exactly one level below the current folder: an empty name or
// "." stays where it is, ".." climbs out, and a slash adds further levels.
bool namesNoFolder(const std::string& component)
{
    return component.empty() || component == "." || component == ".." ||
           component.find('/') != std::string::npos;
}

} // namespace

cRegistryTree::cRegistryTree()
{
    const char* temporary = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the pattern is a writable string and holds the real
    // folder name afterwards. A TMPDIR that is set but empty counts as not set.
    std::string pattern =
        std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
        "/qv7730tr-registry-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary registry folder";
        return;
    }
    rootFolder = pattern;
    if (const char* old = std::getenv(rootVariable)) {
        // Kept apart from savedRoot, so that a variable that was set to an empty text is restored
        // as empty and not removed. The value is copied before setenv, which may invalidate the
        // pointer from getenv.
        rootWasSet = true;
        savedRoot = old;
    }
    setenv(rootVariable, rootFolder.c_str(), 1);
}

cRegistryTree::~cRegistryTree()
{
    if (rootWasSet)
        setenv(rootVariable, savedRoot.c_str(), 1);
    else
        unsetenv(rootVariable);
    if (!rootFolder.empty()) {
        // The overload with an error code reports a failed removal there and not by an exception,
        // which would end the process if it left a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(rootFolder, ignored);
    }
}

// Makes the folders of key from the top down and returns the last one, or an empty string after
// reporting a failure, which the caller must check before using the path.
std::string cRegistryTree::keyFolder(const std::u16string& key)
{
    const std::string path = utf8(key);
    std::string folder = rootFolder;
    for (size_t start = 0;;) {
        const size_t end = path.find('\\', start);
        // For the last component end is npos, and substr cuts the oversized count at the end of
        // the text: "A\B" gives "A" from 0 to 1, then "B" from 2.
        const std::string component = path.substr(start, end - start);
        if (namesNoFolder(component)) {
            ADD_FAILURE() << "the key component \"" << component << "\" names no folder";
            return std::string();
        }
        folder += "/" + component;
        // A folder that exists already is expected, since keys share their parents.
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "cannot make " << folder;
            return std::string();
        }
        if (end == std::string::npos)
            return folder;
        start = end + 1;
    }
}

void cRegistryTree::createKey(const std::u16string& key) { keyFolder(key); }

void cRegistryTree::setStringValue(const std::u16string& key, const std::u16string& name,
                                   const std::string& utf8Text)
{
    // The file gets the text without a terminator, unlike the registry data on Windows.
    setValue(key, name, 1, std::vector<uint8_t>(utf8Text.begin(), utf8Text.end()));
}

void cRegistryTree::setValue(const std::u16string& key, const std::u16string& name, uint32_t type,
                             const std::vector<uint8_t>& bytes)
{
    ASSERT_EQ(type, 1u) << "the folder tree holds REG_SZ values only";
    const std::string folder = keyFolder(key);
    if (folder.empty())
        return;
    const std::string valueName = utf8(name);
    ASSERT_FALSE(namesNoFolder(valueName)) << "the value name names no file";
    std::ofstream file(folder + "/" + valueName, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check after it also catches late write errors; a file
    // that could not be opened fails there too.
    file.close();
    ASSERT_TRUE(file) << "cannot write " << folder << "/" << valueName;
}

#endif

} // namespace nQV7730TriggerRouter_14_1
