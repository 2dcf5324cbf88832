// jsonreader.cpp - the JSON detail reader: a grammar walk over the NUL-terminated text that
// only compares bytes, so it stops at the terminator by itself and allocates nothing.
#include "qvhtl/err/jsonreader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Deeper nesting is read as malformed, so that a hostile text cannot exhaust the stack.
constexpr int maximumDepth = 512;
// Room of the number copy made for a locale whose decimal separator is a comma.
constexpr size_t numberCopySize = 64;
// The largest code point a surrogate pair may give.
constexpr uint32_t largestCodePoint = 0x1FFFFF;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipWhitespace(const char* p)
{
    while (isJsonWhitespace(*p))
        ++p;
    return p;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSimpleEscape(char c)
{
    return c == '"' || c == '/' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
           c == 't';
}

// Each parser takes the first byte of its form and returns the byte after it, or null.

const char* parseString(const char* p)
{
    if (*p != '"')
        return nullptr;
    ++p;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"')
            return p + 1;
        if (c < 0x20) // also the terminator
            return nullptr;
        if (c != '\\') {
            ++p;
            continue;
        }
        if (isSimpleEscape(p[1])) {
            p += 2;
            continue;
        }
        if (p[1] != 'u')
            return nullptr;
        for (int i = 2; i < 6; ++i) {
            if (hexValue(p[i]) < 0) // stops at the terminator before reading past it
                return nullptr;
        }
        p += 6;
    }
}

struct tNumberForm {
    const char* end;     // the byte after the number, or null
    bool isPlainInteger; // no fraction and no exponent
};

// Lenient on purpose: a lone '-', a trailing '.' and an exponent mark without digits pass.
tNumberForm parseNumber(const char* p)
{
    if (*p != '-' && !isDigit(*p))
        return {nullptr, false};
    ++p;
    while (isDigit(*p))
        ++p;
    bool plain = true;
    if (*p == '.') {
        plain = false;
        ++p;
        while (isDigit(*p))
            ++p;
    }
    if ((*p == 'e' || *p == 'E') && (p[1] == '+' || p[1] == '-' || isDigit(p[1]))) {
        plain = false;
        p += 2;
        while (isDigit(*p))
            ++p;
    }
    return {p, plain};
}

const char* parseLiteral(const char* p, const char* literal)
{
    const size_t length = std::strlen(literal);
    // strncmp stops at the first difference, so a shorter text ends the comparison.
    if (std::strncmp(p, literal, length) != 0)
        return nullptr;
    return p + length;
}

const char* parseValue(const char* p, int depth);

// Returns the closing '}' of the object that starts at p, or null.
const char* parseObjectToEnd(const char* p, int depth)
{
    if (*p != '{' || depth >= maximumDepth)
        return nullptr;
    p = skipWhitespace(p + 1);
    if (*p == '}')
        return p;
    for (;;) {
        p = parseString(p);
        if (p == nullptr)
            return nullptr;
        p = skipWhitespace(p);
        if (*p != ':')
            return nullptr;
        p = parseValue(skipWhitespace(p + 1), depth + 1);
        if (p == nullptr)
            return nullptr;
        p = skipWhitespace(p);
        if (*p == '}')
            return p;
        if (*p != ',')
            return nullptr;
        p = skipWhitespace(p + 1);
    }
}

// Returns the closing ']' of the array that starts at p, or null.
const char* parseArrayToEnd(const char* p, int depth)
{
    if (*p != '[' || depth >= maximumDepth)
        return nullptr;
    p = skipWhitespace(p + 1);
    if (*p == ']')
        return p;
    for (;;) {
        p = parseValue(p, depth + 1);
        if (p == nullptr)
            return nullptr;
        p = skipWhitespace(p);
        if (*p == ']')
            return p;
        if (*p != ',')
            return nullptr;
        p = skipWhitespace(p + 1);
    }
}

// Tries the forms in the documented order: string, number, object, array, true or false,
// null.
const char* parseValue(const char* p, int depth)
{
    if (const char* end = parseString(p))
        return end;
    if (const char* end = parseNumber(p).end)
        return end;
    if (const char* end = parseObjectToEnd(p, depth))
        return end + 1;
    if (const char* end = parseArrayToEnd(p, depth))
        return end + 1;
    if (const char* end = parseLiteral(p, "true"))
        return end;
    if (const char* end = parseLiteral(p, "false"))
        return end;
    return parseLiteral(p, "null");
}

// Writes the UTF-8 form of codePoint (at most 0x1FFFFF) and returns the byte after it.
char* putUtf8(char* out, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// Reads the four hex digits of "\uXXXX" at p, where at least 6 raw bytes remain.
bool readUnicodeEscape(const char* p, uint32_t* unit)
{
    if (p[0] != '\\' || p[1] != 'u')
        return false;
    uint32_t value = 0;
    for (int i = 2; i < 6; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    *unit = value;
    return true;
}

struct tDecoded {
    size_t rawUsed; // 0 when the raw bytes at this place cannot be decoded
    size_t length;
    char bytes[4];
};

// Decodes one raw byte or escape of raw[0, remaining). A decoded zero byte counts as
// undecodable: it ends a copy and can never equal a byte of a NUL-terminated key.
tDecoded decodeOne(const char* raw, uint64_t remaining)
{
    tDecoded decoded{0, 0, {}};
    if (remaining == 0 || raw[0] == '\0')
        return decoded;
    if (raw[0] != '\\') {
        decoded.rawUsed = 1;
        decoded.length = 1;
        decoded.bytes[0] = raw[0];
        return decoded;
    }
    if (remaining < 2)
        return decoded;
    static const char escapes[] = "\"/\\bfnrt";
    static const char meanings[] = "\"/\\\b\f\n\r\t";
    if (raw[1] != '\0') {
        if (const char* found = std::strchr(escapes, raw[1])) {
            decoded.rawUsed = 2;
            decoded.length = 1;
            decoded.bytes[0] = meanings[found - escapes];
            return decoded;
        }
    }
    uint32_t unit = 0;
    if (remaining < 6 || !readUnicodeEscape(raw, &unit))
        return decoded;
    uint32_t codePoint = unit;
    size_t used = 6;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        uint32_t second = 0;
        if (remaining < 12 || !readUnicodeEscape(raw + 6, &second))
            return decoded;
        codePoint = 0x10000 + (unit - 0xD800) * 1024 + ((second - 0xDC00) & 0xFFFF);
        if (codePoint > largestCodePoint)
            return decoded;
        used = 12;
    }
    if (codePoint == 0)
        return decoded;
    decoded.rawUsed = used;
    decoded.length = static_cast<size_t>(putUtf8(decoded.bytes, codePoint) - decoded.bytes);
    return decoded;
}

// Compares the decoded content of a valid string's raw bytes with key, byte for byte.
bool decodedKeyEquals(const char* raw, uint64_t rawLength, const char* key)
{
    const char* wanted = key;
    uint64_t offset = 0;
    while (offset < rawLength) {
        const tDecoded decoded = decodeOne(raw + offset, rawLength - offset);
        if (decoded.rawUsed == 0)
            return false;
        for (size_t i = 0; i < decoded.length; ++i) {
            if (*wanted == '\0' || *wanted != decoded.bytes[i])
                return false;
            ++wanted;
        }
        offset += decoded.rawUsed;
    }
    return *wanted == '\0';
}

bool usesDecimalComma()
{
    char formatted[numberCopySize];
    std::snprintf(formatted, sizeof formatted, "%.1f", 1.5);
    return formatted[1] == ',';
}

int32_t saturateToInt32(long long value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t truncateToInt32(double value)
{
    const double truncated = std::trunc(value);
    if (std::isnan(truncated))
        return 0;
    // Out of range saturates: a plain conversion would be undefined.
    if (truncated >= 2147483648.0)
        return INT32_MAX;
    if (truncated < -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(truncated);
}

} // namespace

const char* findJsonEnd(const char* text)
{
    if (*text == '{')
        return parseObjectToEnd(text, 0);
    if (*text == '[')
        return parseArrayToEnd(text, 0);
    return nullptr;
}

const char* findJsonMember(const char* text, const char* key)
{
    const char* p = skipWhitespace(text);
    if (*p != '{')
        return nullptr;
    p = skipWhitespace(p + 1);
    if (*p == '}')
        return nullptr;
    for (;;) {
        const char* keyStart = p;
        p = parseString(p);
        if (p == nullptr)
            return nullptr;
        const bool matches =
            decodedKeyEquals(keyStart + 1, static_cast<uint64_t>(p - 1 - (keyStart + 1)), key);
        p = skipWhitespace(p);
        if (*p != ':')
            return nullptr;
        p = skipWhitespace(p + 1);
        if (matches)
            return p;
        p = parseValue(p, 1);
        if (p == nullptr)
            return nullptr;
        p = skipWhitespace(p);
        if (*p != ',')
            return nullptr; // the object ends here, or is malformed
        p = skipWhitespace(p + 1);
    }
}

const char* readJsonString(const char* value, uint64_t* length)
{
    *length = 0;
    if (value == nullptr)
        return "";
    const char* start = skipWhitespace(value);
    const char* end = parseString(start);
    if (end == nullptr)
        return "";
    *length = static_cast<uint64_t>(end - 1 - (start + 1));
    return start + 1;
}

void unescapeJsonText(const char* raw, uint64_t rawLength, char* destination)
{
    uint64_t offset = 0;
    while (offset < rawLength) {
        const tDecoded decoded = decodeOne(raw + offset, rawLength - offset);
        if (decoded.rawUsed == 0)
            break;
        // Every escape gives fewer bytes than it uses, so the output never outgrows the input.
        std::memcpy(destination, decoded.bytes, decoded.length);
        destination += decoded.length;
        offset += decoded.rawUsed;
    }
    *destination = '\0';
}

int32_t readJsonInteger(const char* value)
{
    if (value == nullptr)
        return 0;
    const char* start = skipWhitespace(value);
    const tNumberForm number = parseNumber(start);
    if (number.end == nullptr)
        return 0;
    if (number.isPlainInteger) {
        // strtoll reads what "%i" reads (sign, base from the prefix) but defines overflow: it
        // saturates at 64 bits, and so the same 32-bit result follows on every platform.
        char* end = nullptr;
        const long long scanned = std::strtoll(start, &end, 0);
        if (end == start)
            return 0;
        return saturateToInt32(scanned);
    }
    double scanned = 0.0;
    if (!usesDecimalComma()) {
        if (std::sscanf(start, "%lg", &scanned) != 1)
            return 0;
        return truncateToInt32(scanned);
    }
    // The scan follows the locale, so the written '.' becomes the locale's ','.
    char copy[numberCopySize];
    size_t length = static_cast<size_t>(number.end - start);
    if (length > numberCopySize - 1)
        length = numberCopySize - 1;
    std::memcpy(copy, start, length);
    copy[length] = '\0';
    for (size_t i = 0; i < length && copy[i] != ','; ++i) {
        if (copy[i] == '.') {
            copy[i] = ',';
            break;
        }
    }
    if (std::sscanf(copy, "%lg", &scanned) != 1)
        return 0;
    return truncateToInt32(scanned);
}

} // namespace nQV7730TriggerRouter_14_1
