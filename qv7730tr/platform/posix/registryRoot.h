// registryRoot.h (POSIX) - the folder that stands in for HKEY_LOCAL_MACHINE, for messages of
// programs that read the stand-in registry through this layer.
#pragma once

#include "platform/qvplatform.h"

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// $QV7730TR_REGISTRY_ROOT when it is set and not empty, else /etc/qv7730tr/registry.
const char* osRegistryRoot();

/// Finds the folder of an open key now, as reading one of its values does: 0 when it is there,
/// else the Win32 error (2 when there is no such key). osRegOpenKey finds the folder only when
/// a value is read, so a program that tells a missing key from a missing value asks this after
/// a read failed.
uint32_t osRegFindKey(tRegistryKey key);

} // namespace nQV7730TriggerRouter_14_1
