// dynload.cpp - loading, lookup and unloading of dynamic libraries through the platform layer,
// with the JSON description of a failure, and the UTF-8 decoding of library paths.
#include "qvdynlib/dynload.h"

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char thisFile[] = "qvdynlib\\dynload"; // as the record shows it
constexpr int32_t lineLoadFailed = 49;
constexpr int32_t lineSymbolFailed = 132;
constexpr char invalidParameter[] = "qvvornerr_invalidParameter";
constexpr tErrorLocation loadFailed = {thisFile, lineLoadFailed, componentName, invalidParameter};
constexpr tErrorLocation symbolFailed = {thisFile, lineSymbolFailed, componentName,
                                         invalidParameter};
constexpr tErrorLocation pathTooLong = {thisFile, static_cast<int32_t>(lineOwnDecision),
                                        componentName, invalidParameter};

bool holdsJsonError(const tJsonStatus* status) { return status->code < 0; }

// The members after the location's: what failed on what, then the system's view of it.
void describeFailure(tJsonStatus* status, const char* debugText, const char* subjectKey,
                     const char* subject, uint32_t error, const cOsMessage& message)
{
    tJsonCursor cursor = makeJsonCursor(status);
    addJsonObject(cursor, "qvdynlib_debug");
    addJsonString(cursor, "debug", debugText);
    addJsonString(cursor, subjectKey, subject);
    closeJsonObject(cursor);
    addJsonObject(cursor, "internal_error");
    addJsonString(cursor, "api", osLoaderApiName);
    addJsonUnsigned(cursor, "code", error);
    if (message.text() != nullptr)
        addJsonString(cursor, "string", message.text());
    closeJsonObject(cursor);
}

// A path the platform cannot open: what was refused and how long it was, without the path
// itself, which may be megabytes long.
void describePathTooLong(tJsonStatus* status, uint64_t units)
{
    tJsonCursor cursor = makeJsonCursor(status);
    addJsonObject(cursor, "qvdynlib_debug");
    addJsonString(cursor, "debug", "library path longer than the platform can open");
    addJsonUnsigned(cursor, "path_units",
                    units > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(units));
    closeJsonObject(cursor);
}

// How many continuation bytes follow lead, or 0 when lead starts no multi-byte sequence.
int continuationCount(uint8_t lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 1;
    if ((lead & 0xF0) == 0xE0)
        return 2;
    if ((lead & 0xF8) == 0xF0)
        return 3;
    return 0;
}

// The bits a lead byte contributes: five, four or three.
uint32_t leadBits(uint8_t lead, int continuations)
{
    constexpr uint8_t masks[] = {0xFF, 0x1F, 0x0F, 0x07};
    return lead & masks[continuations];
}

void appendCodePoint(uint32_t codePoint, cPathBuffer* buffer, tJsonStatus* status)
{
    if (codePoint <= 0xFFFF) {
        buffer->append(static_cast<char16_t>(codePoint), status);
        return;
    }
    // Both halves as 16-bit units; code points above 0x10FFFF (four-byte sequences reach
    // 0x1FFFFF) take the same arithmetic.
    buffer->append(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)), status);
    buffer->append(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)), status);
}

} // namespace

void decodeUtf8Path(const char* path, cPathBuffer* buffer, tJsonStatus* status)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(path);
    size_t index = 0;
    while (bytes[index] != 0) {
        const uint8_t lead = bytes[index];
        int continuations = continuationCount(lead);
        for (int next = 1; next <= continuations; ++next) {
            // Cut off by the terminator: the lead byte stands for itself, like a stray byte.
            if (bytes[index + next] == 0)
                continuations = 0;
        }
        uint32_t codePoint = leadBits(lead, continuations);
        for (int next = 1; next <= continuations; ++next)
            codePoint = codePoint * 64 + (bytes[index + next] & 0x3F);
        appendCodePoint(codePoint, buffer, status);
        index += 1 + continuations;
    }
}

tModuleHandle loadLibrary(const char* path, tJsonStatus* status)
{
    if (holdsJsonError(status))
        return nullptr;
    cPathBuffer widePath;
    decodeUtf8Path(path, &widePath, status);
    // A partly decoded path names another file: never load it.
    if (holdsJsonError(status))
        return nullptr;
    // Refused before the platform's loader sees it: dlopen copies the name onto the stack.
    if (!osLibraryPathFits(widePath.units(), static_cast<size_t>(widePath.length()))) {
        if (setErrorWithDetails(status, QV7730TR_ERROR_INVALID_PARAMETER, pathTooLong))
            describePathTooLong(status, widePath.length());
        return nullptr;
    }
    uint32_t error = 0;
    cOsMessage message;
    tModuleHandle module = osLoadLibrary(widePath.units(), &error, &message);
    if (module == nullptr &&
        setErrorWithDetails(status, QV7730TR_ERROR_INVALID_PARAMETER, loadFailed))
        describeFailure(status, "failed to qvdynlib_load library", "path", path, error, message);
    return module;
}

void* getSymbol(tModuleHandle module, const char* name, tJsonStatus* status)
{
    if (holdsJsonError(status))
        return nullptr;
    uint32_t error = 0;
    cOsMessage message;
    void* address = osGetProcAddress(module, name, &error, &message);
    if (address == nullptr &&
        setErrorWithDetails(status, QV7730TR_ERROR_INVALID_PARAMETER, symbolFailed))
        describeFailure(status, "failed to get symbol", "qvdynlib_symbol", name, error, message);
    return address;
}

void unloadLibrary(tModuleHandle& module)
{
    if (module == nullptr)
        return;
    osFreeLibrary(module);
    module = nullptr;
}

} // namespace nQV7730TriggerRouter_14_1
