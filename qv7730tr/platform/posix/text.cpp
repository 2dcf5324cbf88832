// text.cpp (POSIX) - UTF-8 stands in for the ANSI code page. Both directions are strict, as the
// Windows calls are with MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS, and report Win32 errors.
#include "platform/qvplatform.h"

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr char32_t invalidCodePoint = 0xFFFFFFFF;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// Decodes one code point at *text and moves past it; invalidCodePoint for an overlong form,
/// a surrogate, a value above 0x10FFFF, a stray or missing continuation byte.
char32_t decodeUtf8(const unsigned char** text)
{
    const unsigned char* at = *text;
    const unsigned char lead = at[0];
    if (lead < 0x80) {
        *text = at + 1;
        return lead;
    }
    int count = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 1;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 2;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 3;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return invalidCodePoint;
    }
    // A NUL inside the sequence is not a continuation byte, so this never passes the terminator.
    for (int i = 1; i <= count; ++i) {
        if (!isContinuation(at[i]))
            return invalidCodePoint;
        value = (value << 6) | (at[i] & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return invalidCodePoint;
    *text = at + 1 + count;
    return value;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// Decodes one code point at *text and moves past it; invalidCodePoint for an unpaired surrogate.
char32_t decodeUtf16(const char16_t** text)
{
    const char16_t* at = *text;
    if (isLowSurrogate(at[0]))
        return invalidCodePoint;
    if (!isHighSurrogate(at[0])) {
        *text = at + 1;
        return at[0];
    }
    if (!isLowSurrogate(at[1]))
        return invalidCodePoint;
    *text = at + 2;
    return 0x10000 + ((static_cast<char32_t>(at[0]) - 0xD800) << 10) + (at[1] - 0xDC00);
}

int32_t utf8Length(char32_t codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    return 4;
}

char* encodeUtf8(char32_t codePoint, char* out)
{
    const int32_t length = utf8Length(codePoint);
    if (length == 1) {
        *out = static_cast<char>(codePoint);
        return out + 1;
    }
    static const unsigned char leadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int32_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    out[0] = static_cast<char>(leadMarks[length] | codePoint);
    return out + length;
}

} // namespace

int32_t osAnsiToUtf16(const char* source, char16_t* destination, int32_t destinationUnits,
                      uint32_t* error)
{
    if (source == nullptr || destinationUnits < 0 ||
        (destination == nullptr && destinationUnits != 0)) {
        *error = osErrorInvalidParameter;
        return 0;
    }
    // ASCII text, the usual case, in one pass when it fits; anything else by the two passes
    // below, which validate and count before they write.
    if (destinationUnits > 0) {
        const unsigned char* ascii = reinterpret_cast<const unsigned char*>(source);
        for (int32_t i = 0; i < destinationUnits && ascii[i] < 0x80; ++i) {
            destination[i] = ascii[i];
            if (ascii[i] == 0)
                return i + 1;
        }
    }
    int64_t needed = 0;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(source);
    for (;;) {
        // A run of ASCII, the usual text, needs no decoding.
        const unsigned char* run = at;
        while (*at != 0 && *at < 0x80)
            ++at;
        needed += at - run;
        const char32_t codePoint = decodeUtf8(&at);
        if (codePoint == invalidCodePoint) {
            *error = osErrorNoUnicodeTranslation;
            return 0;
        }
        needed += codePoint >= 0x10000 ? 2 : 1;
        if (needed > INT32_MAX) {
            *error = osErrorInvalidParameter;
            return 0;
        }
        if (codePoint == 0)
            break;
    }
    // Room 0 asks for the size, as MultiByteToWideChar does.
    if (destinationUnits == 0)
        return static_cast<int32_t>(needed);
    if (needed > destinationUnits) {
        *error = osErrorInsufficientBuffer;
        return 0;
    }
    at = reinterpret_cast<const unsigned char*>(source);
    char16_t* out = destination;
    for (;;) {
        while (*at != 0 && *at < 0x80)
            *out++ = *at++;
        const char32_t codePoint = decodeUtf8(&at);
        if (codePoint >= 0x10000) {
            *out++ = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
            continue;
        }
        *out++ = static_cast<char16_t>(codePoint);
        if (codePoint == 0)
            break;
    }
    return static_cast<int32_t>(needed);
}

int32_t osUtf16ToUtf8(const char16_t* source, char* destination, int32_t destinationBytes,
                      uint32_t* error)
{
    if (source == nullptr || destinationBytes < 0 ||
        (destination == nullptr && destinationBytes != 0)) {
        *error = osErrorInvalidParameter;
        return 0;
    }
    // ASCII text, the usual case, in one pass when it fits; anything else by the two passes
    // below, which validate and count before they write.
    for (int32_t i = 0; i < destinationBytes && source[i] < 0x80; ++i) {
        destination[i] = static_cast<char>(source[i]);
        if (source[i] == 0)
            return i + 1;
    }
    int64_t needed = 0;
    const char16_t* at = source;
    for (;;) {
        const char16_t* run = at;
        while (*at != 0 && *at < 0x80)
            ++at;
        needed += at - run;
        const char32_t codePoint = decodeUtf16(&at);
        if (codePoint == invalidCodePoint) {
            *error = osErrorNoUnicodeTranslation;
            return 0;
        }
        needed += utf8Length(codePoint);
        if (needed > INT32_MAX) {
            *error = osErrorInvalidParameter;
            return 0;
        }
        if (codePoint == 0)
            break;
    }
    if (destinationBytes == 0)
        return static_cast<int32_t>(needed);
    // The caller's retry with a larger buffer depends on exactly this error.
    if (needed > destinationBytes) {
        *error = osErrorInsufficientBuffer;
        return 0;
    }
    at = source;
    char* out = destination;
    for (;;) {
        while (*at != 0 && *at < 0x80)
            *out++ = static_cast<char>(*at++);
        const char32_t codePoint = decodeUtf16(&at);
        out = encodeUtf8(codePoint, out);
        if (codePoint == 0)
            break;
    }
    return static_cast<int32_t>(needed);
}

} // namespace nQV7730TriggerRouter_14_1
