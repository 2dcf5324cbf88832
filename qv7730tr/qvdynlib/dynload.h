// dynload.h - loads a library named by a UTF-8 path and finds its exports; failures record
// -52005 into a JSON status with the failing step, path or symbol, system error and message.
#pragma once

#include "platform/qvplatform.h"
#include "qvhtl/err/jsonstatus.h"

namespace nQV7730TriggerRouter_14_1 {

/// The loaded library, or null with the failure recorded. Does nothing and returns null when
/// status holds an error.
tModuleHandle loadLibrary(const char* path, tJsonStatus* status);

/// The address of the export name, or null with the failure recorded. Does nothing and
/// returns null when status holds an error.
void* getSymbol(tModuleHandle module, const char* name, tJsonStatus* status);

/// Frees a loaded library and sets module to null; does nothing for null.
void unloadLibrary(tModuleHandle& module);

} // namespace nQV7730TriggerRouter_14_1
