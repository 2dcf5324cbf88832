// jsonReference.cpp - the reference escaping and unescaping of the fuzz targets, written from
// the documented tables, not from the library's code.
#include "support/jsonReference.h"

#include <cstdio>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Gives the digit's value 0 to 15 in either case, or -1, which unicodeEscape takes as a malformed
// escape.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "\uXXXX" at raw[at], where at + 6 <= length has been checked.
bool unicodeEscape(const char* raw, size_t at, uint32_t* unit)
{
    if (raw[at] != '\\' || raw[at + 1] != 'u')
        return false;
    // *unit is written only after all four digits pass, so a failed call leaves it unchanged.
    uint32_t value = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigit(raw[i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    *unit = value;
    return true;
}

// Picks the shortest form by range, with six bits in each continuation byte: 0x20AC gives E2 82
// AC. The four-byte form holds 21 bits, so codePoint must not exceed 0x1FFFFF.
void appendUtf8(uint32_t codePoint, std::string* out)
{
    if (codePoint < 0x80) {
        *out += static_cast<char>(codePoint);
        return;
    }
    if (codePoint < 0x800) {
        *out += static_cast<char>(0xC0 + (codePoint >> 6));
        *out += static_cast<char>(0x80 + (codePoint & 0x3F));
        return;
    }
    if (codePoint < 0x10000) {
        *out += static_cast<char>(0xE0 + (codePoint >> 12));
        *out += static_cast<char>(0x80 + ((codePoint >> 6) & 0x3F));
        *out += static_cast<char>(0x80 + (codePoint & 0x3F));
        return;
    }
    *out += static_cast<char>(0xF0 + (codePoint >> 18));
    *out += static_cast<char>(0x80 + ((codePoint >> 12) & 0x3F));
    *out += static_cast<char>(0x80 + ((codePoint >> 6) & 0x3F));
    *out += static_cast<char>(0x80 + (codePoint & 0x3F));
}

} // namespace

std::string referenceEscape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for below
        // 0x20; as unsigned they are copied unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (byte) {
        // Here continue moves on to the next character of the loop, so the raw byte is not
        // appended as well.
        case 0x08: out += "\\b"; continue;
        case 0x09: out += "\\t"; continue;
        case 0x0A: out += "\\n"; continue;
        case 0x0C: out += "\\f"; continue;
        case 0x0D: out += "\\r"; continue;
        case 0x22: out += "\\\""; continue;
        case 0x5C: out += "\\\\"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            // Six characters and the terminator take 7 of the 8 bytes.
            char unit[8];
            std::snprintf(unit, sizeof unit, "\\u%04x", byte);
            out += unit;
            continue;
        }
        out += c;
    }
    return out;
}

size_t referenceUnescape(const char* raw, size_t length, std::string* decoded)
{
    // The two arrays run in parallel: 'n' at index 5 yields 0x0A at index 5.
    static const char simpleEscapes[] = "\"/\\bfnrt";
    static const char simpleBytes[] = "\x22\x2F\x5C\x08\x0C\x0A\x0D\x09";
    decoded->clear();
    size_t at = 0;
    while (at < length) {
        if (raw[at] == '\0')
            return at;
        if (raw[at] != '\\') {
            *decoded += raw[at++];
            continue;
        }
        if (at + 2 > length)
            return at;
        bool simple = false;
        // Stops at 8 so that the terminator of simpleEscapes never matches a zero byte after a
        // backslash.
        for (int i = 0; i < 8; ++i) {
            if (raw[at + 1] == simpleEscapes[i]) {
                *decoded += simpleBytes[i];
                simple = true;
            }
        }
        if (simple) {
            at += 2;
            continue;
        }
        uint32_t first = 0;
        // The length test comes first because unicodeEscape reads six bytes unchecked.
        if (at + 6 > length || !unicodeEscape(raw, at, &first))
            return at;
        uint32_t codePoint = first;
        size_t used = 6;
        if (first >= 0xD800 && first <= 0xDFFF) {
            uint32_t second = 0;
            if (at + 12 > length || !unicodeEscape(raw, at + 6, &second))
                return at;
            // D83D with DE00 gives 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600. The added 0x10000
            // keeps the unsigned difference from wrapping when second is below 0xDC00.
            codePoint = 0x10000 + (first - 0xD800) * 1024 + ((second + 0x10000 - 0xDC00) % 0x10000);
            if (codePoint > 0x1FFFFF)
                return at;
            used = 12;
        }
        if (codePoint == 0)
            return at;
        appendUtf8(codePoint, decoded);
        // Advances only after a successful decoding, so an early return gives the offset of the
        // refused escape's backslash.
        at += used;
    }
    return at;
}

} // namespace nQV7730TriggerRouter_14_1
