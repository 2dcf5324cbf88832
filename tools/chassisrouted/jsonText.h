// jsonText.h - JSON text written straight into a string, for what every change writes (its
// answer, its event, its journal record): no document is built and nothing is parsed. Callers
// write an object's keys in sorted order, the order nlohmann's objects dump them in, so that
// the service's JSON looks the same whichever way it was made.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nChassisRouted {

/// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(std::string_view text);

class cJsonText {
public:
    /// room: bytes set aside up front, enough for most answers.
    explicit cJsonText(size_t room = 512) { out.resize(room); }

    cJsonText& beginObject() { return begin('{'); }
    cJsonText& endObject() { return end('}'); }
    cJsonText& beginArray() { return begin('['); }
    cJsonText& endArray() { return end(']'); }

    /// The key of the next value: a literal of plain ASCII without quotes or backslashes.
    template <size_t size>
    cJsonText& key(const char (&name)[size])
    {
        separate();
        char* at = room(size + 2);
        *at++ = '"';
        std::memcpy(at, name, size - 1);
        at += size - 1;
        *at++ = '"';
        *at++ = ':';
        used = static_cast<size_t>(at - out.data());
        afterKey = true;
        return *this;
    }

    /// A JSON string with the escapes nlohmann writes (\" \\ \b \f \n \r \t and \u00XX for
    /// other control characters); text that is not UTF-8 is written as nlohmann's replacing
    /// serializer writes it.
    cJsonText& string(const char* value, size_t size);
    cJsonText& string(const std::string& value) { return string(value.data(), value.size()); }
    cJsonText& string(const char* value) { return string(value, std::strlen(value)); }

    cJsonText& number(int64_t value)
    {
        separate();
        char* at = room(24);
        used = static_cast<size_t>(std::to_chars(at, at + 24, value).ptr - out.data());
        return *this;
    }

    cJsonText& boolean(bool value) { return raw(value ? "true" : "false"); }
    cJsonText& null() { return raw("null"); }

    /// A value written already as JSON text.
    cJsonText& raw(const char* json, size_t size)
    {
        separate();
        std::memcpy(room(size), json, size);
        used += size;
        return *this;
    }
    cJsonText& raw(std::string_view json) { return raw(json.data(), json.size()); }
    cJsonText& raw(const char* json) { return raw(json, std::strlen(json)); }

    /// The text written; nothing is written after it.
    std::string& text()
    {
        out.resize(used);
        return out;
    }
    /// The text written so far.
    std::string_view view() const { return std::string_view(out.data(), used); }
    /// Starts again, keeping the room.
    void clear()
    {
        used = 0;
        empty = 1;
        depth = 0;
        afterKey = false;
    }

private:
    /// Where the next bytes go, with room for at least more of them.
    char* room(size_t more)
    {
        if (used + more > out.size())
            grow(more);
        return &out[used];
    }
    void grow(size_t more);
    void put(char c)
    {
        *room(1) = c;
        ++used;
    }
    void separate()
    {
        if (afterKey) {
            afterKey = false;
            return;
        }
        const uint64_t bit = uint64_t{1} << depth;
        if ((empty & bit) == 0)
            put(',');
        empty &= ~bit;
    }
    cJsonText& begin(char bracket)
    {
        separate();
        put(bracket);
        ++depth;
        empty |= uint64_t{1} << depth;
        return *this;
    }
    cJsonText& end(char bracket)
    {
        put(bracket);
        --depth;
        return *this;
    }

    std::string out; // its first used bytes are the text
    size_t used = 0;
    uint64_t empty = 1; // bit d: nothing written yet at depth d
    unsigned depth = 0; // at most 63
    bool afterKey = false;
};

} // namespace nChassisRouted
