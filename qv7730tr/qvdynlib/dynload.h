// dynload.h - loads a library named by a UTF-8 path and finds its exports; failures record
// -52005 into a JSON status with the failing step, path or symbol, system error and message.
#pragma once

#include "platform/qvplatform.h"
#include "qvhtl/err/Allocator.h"
#include "qvhtl/err/jsonstatus.h"

namespace nQV7730TriggerRouter_14_1 {

/// The library at path (UTF-8, not null), loaded in the platform's standard search order, or
/// null. A failed load records -52005 ("qvdynlib\dynload", line 49) with "qvdynlib_debug"
/// (the path as given) and "internal_error" (system error number and message); a path that
/// cannot be decoded records -52000 and loads nothing. A path longer than the platform can
/// open (32,767 UTF-16 units on Windows, PATH_MAX bytes with its terminator in UTF-8 on POSIX)
/// is refused before the platform's loader is called: -52005 at line 0, with "qvdynlib_debug"
/// holding "debug" and "path_units". Does nothing and returns null when status holds an error.
tModuleHandle loadLibrary(const char* path, tJsonStatus* status);

/// The address of the export name (not null) in module, or null. A failed lookup records
/// -52005 ("qvdynlib\dynload", line 132) with "qvdynlib_debug" (the name) and
/// "internal_error". Does nothing and returns null when status holds an error, so several
/// lookups can share one status and be checked once.
void* getSymbol(tModuleHandle module, const char* name, tJsonStatus* status);

/// Frees a loaded library and sets module to null; does nothing for null.
void unloadLibrary(tModuleHandle& module);

/// Appends path (UTF-8) to buffer as UTF-16. Continuation bytes are not checked (only their
/// low six bits count), a byte that starts no sequence stands for itself, and code points above
/// 0xFFFF become surrogate pairs computed in 16 bits. In a sequence cut off by the terminator
/// the lead byte stands for itself and decoding goes on with the next byte; nothing past the
/// terminator is read. Growth failures are recorded as cPathBuffer::append records them.
void decodeUtf8Path(const char* path, cPathBuffer* buffer, tJsonStatus* status);

} // namespace nQV7730TriggerRouter_14_1
