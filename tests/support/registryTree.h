// registryTree.h - registry keys for tests, removed again by the destructor: written below
// HKEY_LOCAL_MACHINE on Windows, a temporary folder named by QV7730TR_REGISTRY_ROOT on POSIX.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// Builds keys and values and removes what it made when destroyed. Keys are written with
/// backslashes, below HKEY_LOCAL_MACHINE: u"SOFTWARE\\PXISA\\Services\\System Modules\\M\\7730".
/// On POSIX the tree sets QV7730TR_REGISTRY_ROOT to its own folder and restores the variable
/// afterwards, so keep one tree alive at a time per process. On Windows the keys are shared by
/// every process: give them a component from uniqueName(). A failure fails the running test.
class cRegistryTree {
public:
    cRegistryTree();
    ~cRegistryTree();
    cRegistryTree(const cRegistryTree&) = delete;
    cRegistryTree& operator=(const cRegistryTree&) = delete;

    /// stem followed by a suffix unique to this process and call, for key components that
    /// parallel test processes must not share.
    static std::u16string uniqueName(const std::u16string& stem);

    /// Creates key and its missing parents, without values.
    void createKey(const std::u16string& key);

    /// Stores path as the REG_SZ value "Library" of key (creating the key).
    void setLibraryValue(const std::u16string& key, const std::string& utf8Path);

    /// Stores text as the REG_SZ value name of key (creating the key): on Windows as UTF-16
    /// with its terminator, on POSIX as the value file's UTF-8 content.
    void setStringValue(const std::u16string& key, const std::u16string& name,
                        const std::string& utf8Text);

    /// Stores bytes as they are (creating the key). On Windows they are the registry data of
    /// the given type, any length; on POSIX they are the value file's content and type must
    /// be REG_SZ (1), the only type the folder tree holds.
    void setValue(const std::u16string& key, const std::u16string& name, uint32_t type,
                  const std::vector<uint8_t>& bytes);

#if !defined(_WIN32)
    /// The folder that stands in for HKEY_LOCAL_MACHINE.
    const std::string& root() const { return rootFolder; }
#endif

private:
#if defined(_WIN32)
    struct tValue {
        std::u16string key;
        std::u16string name;
    };
    std::vector<std::u16string> createdKeys; // in creation order, parents first
    std::vector<tValue> valuesInOldKeys;     // values set in keys that existed before
#else
    std::string keyFolder(const std::u16string& key);
    std::string rootFolder;
    std::string savedRoot;
    bool rootWasSet = false;
#endif
};

} // namespace nQV7730TriggerRouter_14_1
