// registry.cpp (Windows) - the registry below HKEY_LOCAL_MACHINE through RegOpenKeyExW,
// RegQueryValueExW and RegCloseKey, in the process's own view.
#include "platform/qvplatform.h"

#include "platform/win32/winsupport.h"

namespace nQV7730TriggerRouter_14_1 {

static_assert(KEY_READ == 0x20019, "read access as documented");

uint32_t osRegOpenKey(const char16_t* subKey, tRegistryKey* key)
{
    HKEY opened = nullptr;
    // Options 0 and no view flag: a 64-bit process reads the 64-bit view.
    const LSTATUS result =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, asWideText(subKey), 0, KEY_READ, &opened);
    if (result == ERROR_SUCCESS)
        *key = opened;
    return static_cast<uint32_t>(result);
}

uint32_t osRegQueryValue(tRegistryKey key, const char16_t* valueName, uint32_t* type, uint8_t* data,
                         uint32_t* size)
{
    // DWORD is unsigned long: go through locals rather than cast the caller's uint32_t.
    DWORD valueType = 0;
    DWORD byteCount = size != nullptr ? *size : 0;
    const LSTATUS result = RegQueryValueExW(static_cast<HKEY>(key), asWideText(valueName), nullptr,
                                            type != nullptr ? &valueType : nullptr, data,
                                            size != nullptr ? &byteCount : nullptr);
    if (type != nullptr)
        *type = valueType;
    if (size != nullptr)
        *size = byteCount;
    return static_cast<uint32_t>(result);
}

void osRegCloseKey(tRegistryKey key)
{
    if (key != nullptr)
        RegCloseKey(static_cast<HKEY>(key));
}

} // namespace nQV7730TriggerRouter_14_1
