// stringutil.cpp - the ANSI code page to UTF-16 and UTF-16 to UTF-8, through temporary buffers
// that are freed on every path.
#include "pxidrivertools/stringutil.h"

#include "platform/qvplatform.h"
#include "qvvorn/protons/cppnewdelete/memoryallocation.h"

#include <cstring>
#include <memory>
#include <new>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Converts NUL-terminated text by measuring the source, converting it into a temporary heap buffer
// and copying the result, without its terminator, into the caller's string. toWideString needs one
// pass, while toUtf8String starts with a small buffer and enlarges it when the platform reports
// too little room. Both return at once when the status already holds an error, so calls can be
// chained and checked once at the end.
constexpr char thisFile[] = "pxidrivertools\\stringutil";
constexpr uint32_t lineWideConversionFailed = 79;
constexpr uint32_t lineWideOutputFull = 90;
constexpr uint32_t lineUtf8ConversionFailed = 165;
constexpr uint32_t lineUtf8OutputFull = 176;

constexpr uint64_t largestSize = UINT64_MAX;
constexpr uint32_t largestUtf8Factor = 4;

using tBuffer = std::unique_ptr<char[]>; // allocateWithStatus blocks are released with delete[]

/// count units of unitBytes each, or the largest size when that overflows (which then fails).
uint64_t byteCountOf(uint64_t count, uint64_t unitBytes)
{
    return count > largestSize / unitBytes ? largestSize : count * unitBytes;
}

int32_t asRoom(uint64_t count)
{
    // The platform calls take a signed 32-bit room, so a larger count is capped: 3,000,000,000
    // becomes 2,147,483,647. Understating the room makes the conversion fail instead of writing
    // past the buffer.
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t conversionFailure(uint32_t error)
{
    return error == osErrorNoUnicodeTranslation ? QV7730TR_ERROR_UNTRANSLATABLE_TEXT
                                                : QV7730TR_ERROR_TEXT_CONVERSION;
}

} // namespace

void toWideString(const char* text, std::u16string* output, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    if (text == nullptr) {
        output->clear();
        return;
    }
    // The terminator counts as a unit: "abc" needs 4 units, or 8 bytes. The conversion counts it
    // too, so an empty text still returns 1 and a result of 0 means failure.
    const uint64_t units = static_cast<uint64_t>(std::strlen(text)) + 1;
    const tBuffer buffer(allocateWithStatus(byteCountOf(units, sizeof(char16_t)), status));
    if (holdsError(status))
        return;
    char16_t* wide = reinterpret_cast<char16_t*>(buffer.get());
    uint32_t error = 0;
    const int32_t converted = osAnsiToUtf16(text, wide, asRoom(units), &error);
    if (converted <= 0) {
        setStatus(status, conversionFailure(error), componentName, thisFile,
                  lineWideConversionFailed);
        return;
    }
    try {
        output->assign(wide, static_cast<size_t>(converted) - 1); // without the terminator
    } catch (const std::bad_alloc&) {
        setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile, lineWideOutputFull);
    }
}

void toUtf8String(const char16_t* text, std::string* output, tStatusRecord* status)
{
    if (holdsError(status))
        return;
    if (text == nullptr) {
        output->assign("");
        return;
    }
    const uint64_t units = static_cast<uint64_t>(std::char_traits<char16_t>::length(text)) + 1;
    // Twice the units holds most text; CJK needs three bytes per unit, hence the retries.
    for (uint32_t factor = 1;; factor *= 2) {
        // Ten CJK characters make 11 units with the terminator: the first round offers 22 bytes,
        // too few for the 31 needed, and the second offers 44.
        const uint64_t bytes = byteCountOf(units, uint64_t{2} * factor);
        const tBuffer buffer(allocateWithStatus(bytes, status));
        if (holdsError(status))
            return;
        uint32_t error = 0;
        const int32_t converted = osUtf16ToUtf8(text, buffer.get(), asRoom(bytes), &error);
        // At factor 4 a buffer that is still too small is reported as a conversion failure, which
        // bounds the loop at three rounds.
        if (converted <= 0 && error == osErrorInsufficientBuffer && factor < largestUtf8Factor)
            continue;
        if (converted <= 0) {
            setStatus(status, conversionFailure(error), componentName, thisFile,
                      lineUtf8ConversionFailed);
            return;
        }
        try {
            output->assign(buffer.get(), static_cast<size_t>(converted) - 1);
        } catch (const std::bad_alloc&) {
            setStatus(status, QV7730TR_ERROR_MEMORY_FULL, componentName, thisFile,
                      lineUtf8OutputFull);
        }
        return;
    }
}

} // namespace nQV7730TriggerRouter_14_1
