// jsonreader.h - a small validating reader that works in place on a NUL-terminated JSON text,
// never reading past its end, and allocates nothing.
#pragma once

#include <cstdint>

namespace nQV7730TriggerRouter_14_1 {

/// JSON's whitespace: space, tab, line feed, carriage return.
inline bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// The matching closing bracket of the container the text begins with ('{' or '[', no
/// leading whitespace), or null when it is malformed, ends first or nests deeper than 512
/// levels. Bytes after the bracket are not looked at.
const char* findJsonEnd(const char* text);

/// The first byte of the value of the outermost object's first member whose decoded key
/// (escapes resolved, \u as UTF-8) equals key byte for byte, or null when there is none or
/// the text is malformed before it. Leading whitespace is skipped; nested members never match.
const char* findJsonMember(const char* text, const char* key);

/// The raw (still escaped) content of a string value and its raw length; for a null value or
/// one that is not a string, an empty text and length 0.
const char* readJsonString(const char* value, uint64_t* length);

/// Copies at most rawLength raw bytes into destination with escapes resolved (\u as UTF-8,
/// surrogate pairs joined), stopping at the first escape it cannot decode, at a decoded zero
/// byte and at the end of the raw bytes; always writes a terminating NUL. The output is never
/// longer than the raw bytes, so destination needs rawLength + 1 bytes.
void unescapeJsonText(const char* raw, uint64_t rawLength, char* destination);

/// The number value: a plain integer as "%i" scans it, any other number as "%lg" scans it in
/// the current locale, truncated toward zero; both saturate outside 32 bits, alike on every
/// platform. 0 for a null
/// value, a non-number or a failed scan.
int32_t readJsonInteger(const char* value);

} // namespace nQV7730TriggerRouter_14_1
