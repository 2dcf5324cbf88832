// jsonText.cpp - JSON strings; text that is not UTF-8 goes through nlohmann's serializer, so
// that both ways of writing agree on it too.
#include "jsonText.h"

#include <nlohmann/json.hpp>

namespace nChassisRouted {

namespace {

// The kinds are separate bits, so that string() can collect those of a whole text in one byte.
constexpr unsigned char escaped = 1; // a control character, '"' or '\\'
constexpr unsigned char beyondAscii = 2;

struct tByteKinds {
    unsigned char kind[256];
};

constexpr tByteKinds byteKinds()
{
    tByteKinds table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table.kind[byte] =
            byte < 0x20 || byte == '"' || byte == '\\' ? escaped : (byte >= 0x80 ? beyondAscii : 0);
    return table;
}

constexpr tByteKinds kinds = byteKinds();

} // namespace

// out.size() is the room, not the length of the text. At least doubling keeps repeated growth
// cheap: with 500 of 512 bytes used, 20 more make it 1024. Growing may move the text, so pointers
// from an earlier room() no longer hold.
void cJsonText::grow(size_t more) { out.resize(std::max(out.size() * 2, used + more)); }

cJsonText& cJsonText::string(const char* value, size_t size)
{
    separate();
    // Most texts are printable ASCII without quotes: copied whole.
    unsigned char found = 0;
    for (size_t i = 0; i < size; ++i)
        found |= kinds.kind[static_cast<unsigned char>(value[i])];
    const bool plain = (found & escaped) == 0;
    const bool ascii = (found & beyondAscii) == 0;
    if (!ascii && !isUtf8(std::string_view(value, size))) {
        const std::string replaced =
            nlohmann::json(std::string(value, size))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::memcpy(room(replaced.size()), replaced.data(), replaced.size());
        used += replaced.size();
        return *this;
    }
    if (plain) {
        char* at = room(size + 2);
        *at++ = '"';
        std::memcpy(at, value, size);
        at[size] = '"';
        used += size + 2;
        return *this;
    }
    static const char hex[] = "0123456789abcdef";
    char* at = room(6 * size + 2); // \u00XX at most for each byte
    *at++ = '"';
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            *at++ = static_cast<char>(byte);
            continue;
        }
        *at++ = '\\';
        switch (byte) {
        case '"': *at++ = '"'; break;
        case '\\': *at++ = '\\'; break;
        case '\b': *at++ = 'b'; break;
        case '\f': *at++ = 'f'; break;
        case '\n': *at++ = 'n'; break;
        case '\r': *at++ = 'r'; break;
        case '\t': *at++ = 't'; break;
        default:
            *at++ = 'u';
            *at++ = '0';
            *at++ = '0';
            *at++ = hex[byte >> 4];
            *at++ = hex[byte & 15];
        }
    }
    *at++ = '"';
    used = static_cast<size_t>(at - out.data());
    return *this;
}

bool isUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t point = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            point = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            point = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            point = byte & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace nChassisRouted
