// jsonReference.h - the JSON escaping and unescaping rules written out plainly, as the
// references the reader and writer targets compare the library with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nQV7730TriggerRouter_14_1 {

/// text as the writer escapes it: \b \t \n \f \r \" \\, other bytes below 0x20 and 0x7F as
/// \u with four lowercase hex digits, every other byte unchanged.
std::string referenceEscape(const std::string& text);

/// Decodes raw[0, length) the way the reader unescapes: the two-character escapes, \u as UTF-8,
/// surrogate pairs joined (results above 0x1FFFFF refused), stopping at an escape it cannot
/// decode, at a decoded zero byte and at the end. Stores the bytes in *decoded and returns the
/// raw bytes used, so a whole decoding returns length.
size_t referenceUnescape(const char* raw, size_t length, std::string* decoded);

} // namespace nQV7730TriggerRouter_14_1
