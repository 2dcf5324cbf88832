// cregistryhelper.cpp - reads the "Library" value below HKEY_LOCAL_MACHINE into a malloc block,
// repairs missing string terminators and maps Win32 registry errors to status codes.
#include "pxidrivertools/registry/user/cregistryhelper.h"

#include "platform/qvplatform.h"
#include "qvvorn/quarks/memory.h"

#include <cstring>

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char thisFile[] = "pxidrivertools\\registry\\user\\cregistryhelper";
constexpr uint32_t lineMappedError = 1119;
constexpr uint32_t lineAccessFailed = 1123;

constexpr char16_t libraryValueName[] = u"Library";

// Win32 error numbers of the map that the platform header does not name already.
constexpr uint32_t errorInvalidFunction = 1;          // ERROR_INVALID_FUNCTION
constexpr uint32_t errorNotReady = 21;                // ERROR_NOT_READY
constexpr uint32_t errorGenFailure = 31;              // ERROR_GEN_FAILURE
constexpr uint32_t errorHandleEof = 38;               // ERROR_HANDLE_EOF
constexpr uint32_t errorNotSupported = 50;            // ERROR_NOT_SUPPORTED
constexpr uint32_t errorSemTimeout = 121;             // ERROR_SEM_TIMEOUT
constexpr uint32_t errorBusy = 170;                   // ERROR_BUSY
constexpr uint32_t errorAlreadyExists = 183;          // ERROR_ALREADY_EXISTS
constexpr uint32_t errorWaitTimeout = 258;            // WAIT_TIMEOUT
constexpr uint32_t errorNumber639 = 639;              // 0x27F, no platform name
constexpr uint32_t errorIoPending = 997;              // ERROR_IO_PENDING
constexpr uint32_t errorIoDevice = 1117;              // ERROR_IO_DEVICE
constexpr uint32_t errorInternalError = 1359;         // ERROR_INTERNAL_ERROR
constexpr uint32_t errorNoSystemResources = 1450;     // ERROR_NO_SYSTEM_RESOURCES
constexpr uint32_t errorDeviceRemoved = 1617;         // ERROR_DEVICE_REMOVED
constexpr uint32_t errorNumberE0000204 = 0xE0000204u; // no platform name

struct tErrorMapping {
    uint32_t win32Error;
    int32_t statusCode;
};

// Searched in this order; the first match wins.
constexpr tErrorMapping win32ErrorMap[] = {
    {errorIoPending, QV7730TR_WARNING_IO_PENDING},
    {osErrorNotEnoughMemory, QV7730TR_ERROR_MEMORY_FULL},
    {errorNoSystemResources, QV7730TR_ERROR_MEMORY_FULL},
    {errorNotSupported, QV7730TR_ERROR_NOT_SUPPORTED},
    {errorInvalidFunction, QV7730TR_ERROR_NOT_SUPPORTED},
    {errorGenFailure, QV7730TR_ERROR_DEVICE},
    {errorIoDevice, QV7730TR_ERROR_DEVICE},
    {osErrorInvalidParameter, QV7730TR_ERROR_INVALID_PARAMETER},
    {osErrorFileNotFound, QV7730TR_ERROR_NOT_FOUND},
    {errorSemTimeout, QV7730TR_ERROR_TIMEOUT},
    {errorInternalError, QV7730TR_ERROR_INTERNAL},
    {osErrorAccessDenied, QV7730TR_ERROR_ACCESS_DENIED},
    {errorNotReady, QV7730TR_ERROR_NOT_READY},
    {errorDeviceRemoved, QV7730TR_ERROR_DEVICE_REMOVED},
    {errorHandleEof, QV7730TR_ERROR_END_OF_FILE},
    {osErrorInsufficientBuffer, QV7730TR_ERROR_BUFFER_TOO_SMALL},
    {errorNumber639, QV7730TR_ERROR_SYSTEM_639},
    {errorAlreadyExists, QV7730TR_ERROR_ALREADY_EXISTS},
    {errorNumberE0000204, QV7730TR_ERROR_NOT_FOUND},
    {errorWaitTimeout, QV7730TR_ERROR_TIMEOUT},
    {errorBusy, QV7730TR_ERROR_BUSY},
};
static_assert(sizeof(win32ErrorMap) / sizeof(win32ErrorMap[0]) == 21, "21 pairs");

/// An open key, closed when it goes out of scope or on close().
class cRegistryKey {
public:
    cRegistryKey() = default;
    ~cRegistryKey() { close(); }
    cRegistryKey(const cRegistryKey&) = delete;
    cRegistryKey& operator=(const cRegistryKey&) = delete;
    tRegistryKey* place() { return &key; }
    tRegistryKey get() const { return key; }
    void close()
    {
        if (key != nullptr)
            osRegCloseKey(key);
        key = nullptr;
    }

private:
    tRegistryKey key = nullptr;
};

// The refusal of a value above the limit, also when the platform refused to read it: -52005,
// the code of a library that cannot be loaded, as no platform could open a path that long.
void refuseLargeValue(tStatusRecord* status)
{
    setStatus(status, QV7730TR_ERROR_INVALID_PARAMETER, componentName, thisFile, lineOwnDecision);
}

/// Whether the given UTF-16 unit of string data (stored bytes) is NUL. A trailing odd byte is
/// the first byte of a last unit padded with a zero byte; a unit before the data's start is
/// not NUL, so short data receives every terminator its type needs. Reads only inside the data.
bool unitIsNul(const uint8_t* data, uint64_t stored, int64_t unit)
{
    if (unit < 0)
        return false;
    const uint64_t first = 2 * static_cast<uint64_t>(unit);
    return data[first] == 0 && (first + 1 >= stored || data[first + 1] == 0);
}

/// The NUL units missing at the end: the last unit, and for REG_MULTI_SZ also the one before.
uint64_t missingTerminators(const uint8_t* data, uint64_t stored, uint32_t type)
{
    const int64_t last = static_cast<int64_t>((stored + 1) / 2) - 1;
    uint64_t missing = unitIsNul(data, stored, last) ? 0 : 1;
    if (type == osRegMultiSz && !unitIsNul(data, stored, last - 1))
        ++missing;
    return missing;
}

} // namespace

void reportRegistryError(uint32_t win32Error, tStatusRecord* status)
{
    if (win32Error == 0)
        return;
    int32_t code = QV7730TR_ERROR_DEVICE;
    for (const tErrorMapping& mapping : win32ErrorMap) {
        if (mapping.win32Error == win32Error) {
            code = mapping.statusCode;
            break;
        }
    }
    setStatus(status, code, componentName, thisFile, lineMappedError);
}

void reportRegistryAccessFailure(uint32_t win32Error, tStatusRecord* status)
{
    reportRegistryError(win32Error, status);
    setStatus(status, QV7730TR_ERROR_DEVICE, componentName, thisFile, lineAccessFailed);
}

uint8_t* readRegistryValue(const char16_t* subKey, uint32_t* type, uint64_t* size,
                           tStatusRecord* status)
{
    if (holdsError(status))
        return nullptr;
    *type = 0;
    *size = 0;

    cRegistryKey key;
    uint32_t error = osRegOpenKey(subKey, key.place());
    if (error != 0) {
        reportRegistryAccessFailure(error, status);
        return nullptr;
    }
    uint32_t byteCount = 0;
    error = osRegQueryValue(key.get(), libraryValueName, nullptr, nullptr, &byteCount);
    if (error == osErrorFileTooLarge || (error == 0 && byteCount > osRegistryValueLimit)) {
        refuseLargeValue(status);
        return nullptr;
    }
    if (error != 0) {
        reportRegistryAccessFailure(error, status);
        return nullptr;
    }
    // At least one byte: an empty value must not look like exhaustion where malloc(0) gives null.
    tMallocBlock<uint8_t> data(
        static_cast<uint8_t*>(mallocWithStatus(byteCount != 0 ? byteCount : 1, status)));
    if (holdsError(status))
        return nullptr;
    // No retry: a value that grew since the size query fails here with ERROR_MORE_DATA.
    uint32_t valueType = 0;
    uint32_t stored = byteCount;
    error = osRegQueryValue(key.get(), libraryValueName, &valueType, data.get(), &stored);
    // The caller learns the type that was read, also when the read or the repair fails.
    *type = valueType;
    if (error != 0) {
        reportRegistryAccessFailure(error, status);
        return nullptr;
    }
    key.close();

    // Only string data is repaired; a trailing odd byte always needs a padded copy.
    const bool oddLength = stored % 2 != 0;
    const uint64_t missing =
        isStringType(valueType) ? missingTerminators(data.get(), stored, valueType) : 0;
    if (!isStringType(valueType) || (missing == 0 && !oddLength)) {
        *size = stored;
        return data.release();
    }
    // Old size (rounded up to whole units) plus two bytes per missing unit, all added bytes 0.
    const uint64_t paddedSize = static_cast<uint64_t>(stored) + (oddLength ? 1 : 0);
    const uint64_t finalSize = paddedSize + missing * 2;
    tMallocBlock<uint8_t> repaired(static_cast<uint8_t*>(mallocWithStatus(finalSize, status)));
    if (holdsError(status))
        return nullptr;
    std::memcpy(repaired.get(), data.get(), stored);
    std::memset(repaired.get() + stored, 0, static_cast<size_t>(finalSize - stored));
    *size = finalSize;
    return repaired.release();
}

} // namespace nQV7730TriggerRouter_14_1
