// registryRoot.h (POSIX) - the folder that stands in for HKEY_LOCAL_MACHINE, for messages of
// programs that read the stand-in registry through this layer.
#pragma once

namespace nQV7730TriggerRouter_14_1 {

/// $QV7730TR_REGISTRY_ROOT when it is set and not empty, else /etc/qv7730tr/registry.
const char* osRegistryRoot();

} // namespace nQV7730TriggerRouter_14_1
