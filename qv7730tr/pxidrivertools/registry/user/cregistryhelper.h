// cregistryhelper.h - reads the "Library" value of a key below HKEY_LOCAL_MACHINE, with
// missing string terminators repaired and Win32 errors mapped to status codes.
#pragma once

#include "platform/qvplatform.h"
#include "qvvorn/status.h"

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the types whose data is UTF-16 text.
inline bool isStringType(uint32_t type)
{
    return type == osRegSz || type == osRegExpandSz || type == osRegMultiSz;
}

/// The data of the value "Library" of subKey, in a block the caller releases with free, with
/// its registry type and byte size (terminators added for string types). Null, with the
/// registry failure recorded (mapped code at line 1119, then -52003 at line 1123), when the key
/// or value cannot be read; a failed read or terminator repair still gives the type read.
/// A value of more than 64 KiB (osRegistryValueLimit) is refused before anything is allocated
/// for it: -52005 at line 0, size 0. Does nothing, type and size untouched, when status holds
/// an error.
uint8_t* readRegistryValue(const char16_t* subKey, uint32_t* type, uint64_t* size,
                           tStatusRecord* status);

/// Records the status code that stands for win32Error (line 1119): the mapped code, -52003 for
/// an unknown error, nothing for 0.
void reportRegistryError(uint32_t win32Error, tStatusRecord* status);

/// What every failed open or query of readRegistryValue records: reportRegistryError, then
/// -52003 at line 1123, which takes effect only when the mapped code was no error (997).
void reportRegistryAccessFailure(uint32_t win32Error, tStatusRecord* status);

} // namespace nQV7730TriggerRouter_14_1
