// fuzzSupport.h - what the fuzz targets share: a failed check that names itself and aborts,
// inputs copied into exact-size buffers, a reader that turns input bytes into operations, and
// the lines the library handed to the debugger output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

/// Prints what to standard error and aborts when holds is false, so libFuzzer keeps the input.
void fuzzRequire(bool holds, const char* what);

/// The bytes with a NUL after them in a block of exactly size + 1 bytes: a read past the
/// terminator is a heap overflow that AddressSanitizer reports.
std::unique_ptr<char[]> exactText(const void* data, size_t size);

/// Reads operations from the input; past its end every read gives 0 or an empty text.
class cInputReader {
public:
    cInputReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool atEnd() const { return offset >= size; }
    uint8_t byte();
    uint32_t word();       // four bytes, low byte first
    uint64_t doubleWord(); // eight bytes, low byte first
    /// A length byte, then that many bytes, cut at the first NUL (the library sees C texts).
    std::string text();
    /// The bytes left, cut at the first NUL.
    std::string rest();

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

/// Every line handed to the debugger output since the last clearDebugLines, in order. The fuzz
/// build links this sink in place of the standard-error writer of the POSIX layer.
const std::vector<std::string>& debugLines();
void clearDebugLines();

} // namespace nQV7730TriggerRouter_14_1
