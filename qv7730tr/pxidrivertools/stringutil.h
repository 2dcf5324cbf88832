// stringutil.h - text conversions: the ANSI code page to UTF-16, UTF-16 to UTF-8.
#pragma once

#include "qvvorn/status.h"

#include <string>

namespace nQV7730TriggerRouter_14_1 {

/// Replaces *output with text converted from the ANSI code page; a null text empties it.
/// Records -313325 for text the code page cannot map, -313328 for another failure (line 79),
/// -52000 when the output cannot grow (line 90). Does nothing when status holds an error.
void toWideString(const char* text, std::u16string* output, tStatusRecord* status);

/// Replaces *output with text converted to UTF-8; a null text gives the empty string.
/// Records -313325 for an unpaired surrogate, -313328 for another failure (line 165), -52000
/// when the output cannot grow (line 176). Does nothing when status holds an error.
void toUtf8String(const char16_t* text, std::string* output, tStatusRecord* status);

} // namespace nQV7730TriggerRouter_14_1
