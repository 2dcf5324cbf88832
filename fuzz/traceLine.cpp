// traceLine.cpp - fuzz target for the trace facility: lines with any file, line number, line
// end and message compared with the documented layout (51-character prefix, message cut so
// the line end fits, at most 511 characters), the level threshold, debugPrintf and the console
// destination's bounded writes and option text.
#include "qvvorn/trace.h"
#include "support/fuzzSupport.h"

#include <cstring>
#include <string>

using namespace nQV7730TriggerRouter_14_1;

namespace {

constexpr size_t longestLine = 511;

std::string rightAligned(const std::string& text, size_t width)
{
    if (text.size() >= width)
        return text.substr(text.size() - width);
    return std::string(width - text.size(), ' ') + text;
}

std::string lastFourDigits(uint32_t line)
{
    std::string digits = std::to_string(line % 10000);
    return std::string(4 - digits.size(), '0') + digits;
}

// The documented line: prefix and message cut to 511 minus the line end, then the line end; a
// line end of 511 characters or more is all there is, cut to 511.
std::string expectedLine(const std::string& file, uint32_t line, const std::string& lineEnd,
                         const std::string& message)
{
    if (lineEnd.size() >= longestLine)
        return lineEnd.substr(0, longestLine);
    const std::string text = "[" + rightAligned("qv7730tr", 10) + "|" + rightAligned(file, 32) +
                             "|" + lastFourDigits(line) + "] " + message;
    return text.substr(0, longestLine - lineEnd.size()) + lineEnd;
}

void requireOneLine(const std::string& expected, const char* what)
{
    const std::vector<std::string>& lines = debugLines();
    fuzzRequire(lines.size() == 1 && lines[0] == expected, what);
    clearDebugLines();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cInputReader input(data, size);
    const uint8_t choice = input.byte();
    const uint32_t line = input.word();
    const std::string file = input.text();
    // Line ends up to 765 characters, so that the ones of 511 and more are reached.
    std::string lineEnd = input.text();
    for (int copies = choice % 3; copies > 0; --copies)
        lineEnd += lineEnd;
    const uint32_t count = input.word();
    const size_t optionSize = input.byte() % 24;
    const std::string message = input.rest();

    const std::unique_ptr<char[]> fileText = exactText(file.data(), file.size());
    const std::unique_ptr<char[]> lineEndText = exactText(lineEnd.data(), lineEnd.size());
    const std::unique_ptr<char[]> messageText = exactText(message.data(), message.size());
    const tTraceLocation location = {fileText.get(), line, lineEndText.get()};
    clearDebugLines();

    // The threshold: 0x1000 and above are written, lower levels are dropped.
    const int32_t level = (choice & 0x80) != 0 ? 0x1000 - 1 - (choice & 0x7F) : 0x1000 + choice;
    trace(level, &location, "%s", messageText.get());
    if (level < 0x1000)
        fuzzRequire(debugLines().empty(), "a level below 0x1000 writes nothing");
    else
        requireOneLine(expectedLine(file, line, lineEnd, message), "the trace line as documented");

    // A message without conversions is its own format, copied without printf; the text holds
    // no '%', so passing it as the format is safe.
    if (message.find('%') == std::string::npos) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
        trace(0x4000, &location, messageText.get());
#pragma GCC diagnostic pop
        requireOneLine(expectedLine(file, line, lineEnd, message), "a plain format as documented");
    }

    debugPrintf("%s", messageText.get());
    requireOneLine(message.substr(0, longestLine), "debugPrintf cuts at 511 characters");

    nQVVORN000::tConsoleTraceDestination& destination = nQVVORN000::staticConsoleDestination();
    destination.writeAtMost(messageText.get(), count);
    requireOneLine(message.substr(0, count < longestLine ? count : longestLine),
                   "writeAtMost writes at most count characters");
    destination.write(messageText.get());
    requireOneLine(message.substr(0, longestLine), "write writes the text");

    const std::unique_ptr<char[]> option(new char[optionSize == 0 ? 1 : optionSize]);
    uint32_t needed = 0;
    char* const stop = destination.optionText(optionSize == 0 ? nullptr : option.get(),
                                              static_cast<uint32_t>(optionSize), &needed);
    fuzzRequire(needed == 20, "the option text needs 20 bytes");
    if (optionSize != 0) {
        const std::string expected = std::string(" --destination vorn").substr(0, optionSize - 1);
        fuzzRequire(expected == option.get(), "the option text is cut to its buffer");
        fuzzRequire(stop == option.get() + (optionSize < 20 ? optionSize : 20),
                    "the option text stops where copying did");
    }
    return 0;
}
