// utf8Path.cpp - fuzz target for decodeUtf8Path and the path buffer: each path in an
// exact-size buffer, decoded and compared unit for unit with a reference decoder written from
// the rules, with the buffer's growth (127, then 1.5 times) and terminator checked.
#include "qvdynlib/dynload.h"
#include "support/fuzzSupport.h"

#include <cstring>
#include <string>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// The documented decoding. A sequence cut off by the terminator is the library's own choice:
// its lead byte stands for itself and decoding goes on with the next byte.
std::u16string referenceDecode(const char* path)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(path);
    std::u16string units;
    size_t i = 0;
    while (bytes[i] != 0) {
        const unsigned lead = bytes[i];
        size_t length = 1;
        unsigned codePoint = lead;
        if (lead >= 0xC0 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4;
            codePoint = lead & 0x07;
        }
        size_t present = 1;
        while (present < length && bytes[i + present] != 0)
            ++present;
        if (present < length) {
            length = 1;
            codePoint = lead;
        }
        for (size_t k = 1; k < length; ++k)
            codePoint = codePoint * 64 + (bytes[i + k] & 0x3F);
        if (codePoint > 0xFFFF) {
            units += static_cast<char16_t>((0xD800 + ((codePoint - 0x10000) >> 10)) & 0xFFFF);
            units += static_cast<char16_t>((0xDC00 + (codePoint & 0x3FF)) & 0xFFFF);
        } else {
            units += static_cast<char16_t>(codePoint);
        }
        i += length;
    }
    return units;
}

// The capacity after appending count units one by one to a buffer of capacity units.
uint64_t grownCapacity(uint64_t capacity, uint64_t length, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t needed = length + i + 1;
        if (needed <= capacity && capacity != 0)
            continue;
        uint64_t next = needed < 127 ? 127 : needed;
        if (capacity + capacity / 2 > next)
            next = capacity + capacity / 2;
        capacity = next;
    }
    return capacity;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the status: clear, holding a warning, or holding an error. The
    // rest is one or two paths, split at the first NUL, appended one after the other.
    static const int32_t startCodes[] = {0, 52011, -52000};
    const int32_t startCode = startCodes[data[0] % 3];
    const auto* rest = reinterpret_cast<const char*>(data + 1);
    const size_t restSize = size - 1;
    const void* split = std::memchr(rest, 0, restSize);
    const size_t firstSize =
        split != nullptr ? static_cast<size_t>(static_cast<const char*>(split) - rest) : restSize;
    const std::unique_ptr<char[]> first = exactText(rest, firstSize);
    const size_t secondOffset = split != nullptr ? firstSize + 1 : restSize;
    const std::unique_ptr<char[]> second = exactText(rest + secondOffset, restSize - secondOffset);

    tJsonStatus status = makeJsonStatus();
    status.code = startCode;
    cPathBuffer buffer;
    std::u16string expected;
    uint64_t capacity = 0;
    for (const char* path : {first.get(), second.get()}) {
        decodeUtf8Path(path, &buffer, &status);
        const std::u16string decoded = referenceDecode(path);
        if (startCode >= 0) {
            capacity = grownCapacity(capacity, expected.size(), decoded.size());
            expected += decoded;
        }
        fuzzRequire(status.code == startCode && status.json == nullptr, "decoding records nothing");
        fuzzRequire(buffer.length() == expected.size(), "the buffer holds every decoded unit");
        fuzzRequire(buffer.capacity() == capacity, "the buffer grows to 127, then by half");
        const char16_t* units = buffer.units();
        fuzzRequire(units != nullptr && units[expected.size()] == 0,
                    "a NUL unit follows the last unit");
        fuzzRequire(std::memcmp(units, expected.data(), expected.size() * sizeof(char16_t)) == 0,
                    "the units are the reference decoding");
    }
    return 0;
}
