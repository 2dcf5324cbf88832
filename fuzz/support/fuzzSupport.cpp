// fuzzSupport.cpp - the shared pieces of the fuzz targets, and the debugger-output sink that
// stands in for the POSIX layer's standard-error writer, so that traces neither flood the
// fuzzer's output nor go unchecked.
#include "support/fuzzSupport.h"

#include "platform/qvplatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nQV7730TriggerRouter_14_1 {

namespace {

std::vector<std::string>& sinkLines()
{
    static std::vector<std::string> lines;
    return lines;
}

} // namespace

void fuzzRequire(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

std::unique_ptr<char[]> exactText(const void* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size != 0)
        std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

uint8_t cInputReader::byte() { return atEnd() ? 0 : data[offset++]; }

uint32_t cInputReader::word()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
}

uint64_t cInputReader::doubleWord()
{
    const uint64_t low = word();
    return low | static_cast<uint64_t>(word()) << 32;
}

std::string cInputReader::text()
{
    size_t length = byte();
    if (length > size - offset)
        length = size - offset;
    std::string taken(reinterpret_cast<const char*>(data + offset), length);
    offset += length;
    return taken.substr(0, taken.find('\0'));
}

std::string cInputReader::rest()
{
    if (atEnd())
        return std::string();
    std::string taken(reinterpret_cast<const char*>(data + offset), size - offset);
    offset = size;
    return taken.substr(0, taken.find('\0'));
}

const std::vector<std::string>& debugLines() { return sinkLines(); }

void clearDebugLines() { sinkLines().clear(); }

void osOutputDebugString(const char* line) { sinkLines().emplace_back(line); }

void cDebugOutputBurst::write(const char* line)
{
    (void)channel; // the sink has one way of writing
    osOutputDebugString(line);
}

} // namespace nQV7730TriggerRouter_14_1
