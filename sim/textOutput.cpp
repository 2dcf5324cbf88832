// textOutput.cpp - log lines ("12 pid 345 sim##1 WriteWord addr 0x5A cmd 0x68 data 0x0003
// -> 0 (bridge 1-2 line 0 source segment 1)") and the route diagram: segments as rows from top (1)
// to bottom (3), the bridges between them, one column per trigger line. Texts of outside origin
// are escaped so that every entry stays one line.
#include "textOutput.h"

#include "cBridgeDevice.h"
#include "qv7730sim.h"

#include <cstdio>

namespace nQV7730Sim {

namespace {

// Turns log entries and chassis states into plain text. For a log entry, the line is joined from
// left to right: number, process and keys, then the operation name, the details that fit the
// operation, the result, the decoded bridge write and the flags. For a chassis, the bridge states
// are copied and a bridge device fills a table of what drives each line; segment rows come from
// that table, bridge rows from the copies, and the warnings from both. Nothing is kept between
// calls, so the helpers only pass strings along.
struct tOperationName {
    int32_t operation;
    const char* name;
};

const tOperationName operationNames[] = {
    {0, "QuickCommand"},
    {1, "SendByte"},
    {2, "ReceiveByte"},
    {3, "WriteByte"},
    {4, "ReadByte"},
    {5, "WriteWord"},
    {6, "ReadWord"},
    {7, "ProcessCall"},
    {8, "BlockWrite"},
    {9, "BlockRead"},
    {10, "AcquireBus"},
    {11, "ReleaseBus"},
    {qv7730simOperationGetCount, "GetCount"},
    {qv7730simOperationGetInformation, "GetInformation"},
    {qv7730simOperationGetChassisEeprom, "GetChassisEEPROM"},
    {qv7730simOperationPowerLoss, "PowerLoss"},
    {qv7730simOperationReset, "Reset"},
};

// The position in this list is the bit number in the flags, so the order must not change. Flags
// 0x21 have bits 0 and 5 set and print as " [unknown-word,fault]"; bits past the end of the list
// are not printed.
const char* const flagNames[] = {"unknown-word", "unsupported", "no-device",  "no-chassis",
                                 "invalid",      "fault",       "power-loss", "bus-busy"};

// Operations 0 to 9 carry an address. AcquireBus (10) and ReleaseBus (11) lie above this limit and
// so print without details.
constexpr int32_t lastSmBusOperation = 9;
// The answers to attributes 200 to 202 are printed as quoted text, those to other attributes as a
// number.
constexpr int32_t firstTextAttribute = 200;
constexpr int32_t lastTextAttribute = 202;

// The digit count is a minimum: 0x5A with 4 digits gives "0x005A", and a larger value takes the
// digits it needs. The longest result, 16 digits after "0x", fits the buffer with its terminator.
std::string hex(uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Control characters, backslash and DEL as \xNN; other bytes (UTF-8 included) as they are.
std::string escaped(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        // A plain char may be signed. Without this cast the bytes of UTF-8 letters would be
        // negative, fall below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so that a line feed, printed as \x0A, differs from the
        // same four characters in the source text, printed as \x5Cx0A.
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            result += code;
        } else {
            result += c;
        }
    }
    return result;
}

// One byte as 0xNN, two as a word (low byte first), more as hex bytes.
std::string dataText(const std::string& bytes)
{
    if (bytes.size() == 1)
        return hex(static_cast<unsigned char>(bytes[0]), 2);
    // The bytes 03 00 give 0x0003. Both go through unsigned char first, since a negative char
    // would set the upper bits of the word.
    if (bytes.size() == 2)
        return hex(static_cast<unsigned char>(bytes[0]) |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8,
                   4);
    std::string text;
    for (const char c : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        // The space goes before every pair but the first, so three bytes read "01 02 03". Empty
        // input gives empty text.
        text += text.empty() ? "" : " ";
        text += pair;
    }
    return text;
}

// Reads up to four bytes, lowest first. Missing bytes count as zero and those after the fourth are
// ignored: 2A 01 gives 0x012A, which is 298.
uint32_t number32(const std::string& bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// A code that is not in the table still gets a readable name, such as "Operation77".
std::string operationName(int32_t operation)
{
    for (const tOperationName& known : operationNames)
        if (known.operation == operation)
            return known.name;
    return "Operation" + std::to_string(operation);
}

// Each piece begins with its own space, so an operation without details adds nothing to the line.
std::string details(const tLogEntry& entry)
{
    std::string text;
    if (entry.operation >= 0 && entry.operation <= lastSmBusOperation) {
        text += " addr " + hex(static_cast<uint64_t>(entry.address), 2);
        // QuickCommand, SendByte and ReceiveByte (0 to 2) have no command byte, so the command
        // field is left out for them.
        if (entry.operation >= 3)
            text += " cmd " + hex(static_cast<uint64_t>(entry.command), 2);
        if (entry.pec != 0)
            text += " pec";
        if (!entry.written.empty())
            text += " data " + dataText(entry.written);
        // Written and read data are tested separately because a ProcessCall can have both.
        if (!entry.read.empty())
            text += " read " + dataText(entry.read);
        return text;
    }
    // A count without an answer fails this test and the next one lets it leave with empty text.
    if (entry.operation == qv7730simOperationGetCount && !entry.read.empty())
        return " count " + std::to_string(number32(entry.read));
    if (entry.operation != qv7730simOperationGetInformation)
        return text;
    text += " attribute " + std::to_string(entry.command);
    // Without an answer only the attribute number is shown, not a value of 0 that was never read.
    if (entry.read.empty())
        return text;
    if (entry.command >= firstTextAttribute && entry.command <= lastTextAttribute)
        return text + " \"" + escaped(entry.read) + "\"";
    return text + " value " + std::to_string(number32(entry.read));
}

// Explains a write in words only where it took effect as a bridge command: a WriteWord with
// exactly two data bytes, a result that is not negative, and the address of the bridge device.
std::string meaning(const tLogEntry& entry)
{
    // Bit 0 of the address, the read/write bit of SMBus, is masked out before the comparison.
    if (entry.operation != 5 || entry.written.size() != 2 || entry.result < 0 ||
        (entry.address & 0xFE) != bridgeDeviceAddress)
        return std::string();
    const auto word = static_cast<uint16_t>(static_cast<unsigned char>(entry.written[0]) |
                                            static_cast<unsigned char>(entry.written[1]) << 8);
    const std::string described =
        cBridgeDevice::describeWrite(static_cast<uint8_t>(entry.command), word);
    return described.empty() ? std::string() : " (" + described + ")";
}

std::string flagsText(uint32_t flags)
{
    std::string text;
    for (size_t bit = 0; bit < sizeof flagNames / sizeof flagNames[0]; ++bit)
        if ((flags >> bit & 1) != 0)
            text += (text.empty() ? " [" : ",") + std::string(flagNames[bit]);
    // The closing bracket is added only if a flag opened one.
    return text.empty() ? text : text + "]";
}

// Labels and cells are padded by an unsigned subtraction, so a text must never be longer than its
// width. The longest label, "bridge 1-2", has 10 characters; the longest cell, such as "v*!", has
// 3 and keeps one space before the next column.
constexpr size_t labelWidth = 12;
constexpr size_t cellWidth = 4;

// The signs explained here are the ones that segmentRow and bridgeRow write; a change there needs
// one here.
const char legend[] =
    "segments: . not driven  M driven by a module  1-3 carried from that segment  X both "
    "bridges\n"
    "bridges:  v carries down (1>2, 2>3)  ^ carries up  * mode 1  ! asked both ways\n";

bool hasBit(uint8_t mask, int line) { return (mask >> line & 1) != 0; }

void addCell(std::string* row, const std::string& cell)
{
    *row += cell;
    row->append(cellWidth - cell.size(), ' ');
}

// Removes the padding after the last cell, so no row ends in spaces.
std::string finished(std::string row)
{
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row + '\n';
}

std::string label(const std::string& text)
{
    return text + std::string(labelWidth - text.size(), ' ');
}

// Bridges are counted from 0, segments from 1: bridge 0 is "1-2" and bridge 1 is "2-3".
std::string bridgeName(int bridge)
{
    return std::to_string(bridge + 1) + '-' + std::to_string(bridge + 2);
}

// What drives each line of the segment.
std::string segmentRow(int segment, const tQV7730SimLineView (&view)[qv7730simViewEntries])
{
    std::string row = label("segment " + std::to_string(segment));
    for (int line = 0; line < lineCount; ++line) {
        const tQV7730SimLineView& entry = view[(segment - 1) * lineCount + line];
        switch (entry.driver) {
        case qv7730simDriverModule: addCell(&row, "M"); break;
        case qv7730simDriverBridge: addCell(&row, std::to_string(entry.fromSegment)); break;
        case qv7730simDriverBothBridges: addCell(&row, "X"); break;
        default: addCell(&row, ".");
        }
    }
    return finished(row);
}

// What the bridge carries on each line: down from its lower segment or up, its mode, and
// whether it was asked both ways.
std::string bridgeRow(int bridge, const tBridge& state)
{
    std::string row = label("bridge " + bridgeName(bridge));
    for (int line = 0; line < lineCount; ++line) {
        // Direction and mode bits of a line that is not enabled are not shown.
        if (!hasBit(state.enabled, line)) {
            addCell(&row, ".");
            continue;
        }
        // The arrow comes first and the marks follow, so a line carried up in mode 1 and asked
        // both ways is "^*!".
        std::string cell = hasBit(state.sourceHigher, line) ? "^" : "v";
        if (hasBit(state.modeOne, line))
            cell += '*';
        if (hasBit(state.bothWays, line))
            cell += '!';
        addCell(&row, cell);
    }
    return finished(row);
}

std::string warnings(const tQV7730SimLineView (&view)[qv7730simViewEntries],
                     const tBridge (&bridges)[bridgeCount])
{
    std::string text;
    for (const tQV7730SimLineView& entry : view)
        if ((entry.warnings & qv7730simWarningBothBridges) != 0)
            text += "warning: segment " + std::to_string(entry.segment) + " line " +
                    std::to_string(entry.line) + " is driven by both bridges at once\n";
    for (int bridge = 0; bridge < bridgeCount; ++bridge) {
        for (int line = 0; line < lineCount; ++line) {
            if (!hasBit(bridges[bridge].bothWays, line))
                continue;
            // The direction bit tells which request is in effect. For bridge 0 with the bit set,
            // from is 2 and to is 1, and the text ends "only 2>1 is in effect".
            const bool up = hasBit(bridges[bridge].sourceHigher, line);
            const int from = up ? bridge + 2 : bridge + 1;
            const int to = up ? bridge + 1 : bridge + 2;
            text += "warning: bridge " + bridgeName(bridge) + " line " + std::to_string(line) +
                    " was asked to carry the line both ways; only " + std::to_string(from) + ">" +
                    std::to_string(to) + " is in effect\n";
        }
        // Tested once for each bridge, outside the loop over lines, because an armed reset
        // concerns the whole bridge.
        if (bridges[bridge].resetArmed)
            text += "note: bridge " + bridgeName(bridge) +
                    " has a reset armed (0x0400 written, 0x0004 not yet)\n";
    }
    return text;
}

} // namespace

std::string formatLogEntry(const tLogEntry& entry)
{
    return std::to_string(entry.sequence) + " pid " + std::to_string(entry.process) + ' ' +
           escaped(entry.key1) + "##" + escaped(entry.key2) + ' ' + operationName(entry.operation) +
           details(entry) + " -> " + std::to_string(entry.result) + meaning(entry) +
           flagsText(entry.flags) + '\n';
}

std::string formatView(const tChassisConfig& config, const tChassisState& chassis)
{
    // Local copies keep the caller's chassis unchanged, and the rows and warnings below use the
    // same copies.
    tBridge bridges[bridgeCount] = {chassis.bridge[0], chassis.bridge[1]};
    tQV7730SimLineView view[qv7730simViewEntries];
    // The table is uninitialised until this call, so it must come before any row or warning is
    // made.
    cBridgeDevice(bridges).fillView(view);

    std::string text = "chassis " + escaped(config.manufacturer) + "##" + escaped(config.model) +
                       "##" + escaped(config.moduleId1) + "##" + escaped(config.moduleId2) + '\n';
    std::string header = label("line");
    for (int line = 0; line < lineCount; ++line)
        addCell(&header, std::to_string(line));
    text += finished(header);
    for (int segment = 1; segment <= segmentCount; ++segment) {
        text += segmentRow(segment, view);
        // The bridge below segment n has index n - 1. The last segment has no bridge below it.
        if (segment < segmentCount)
            text += bridgeRow(segment - 1, bridges[segment - 1]);
    }
    return text + legend + warnings(view, bridges);
}

} // namespace nQV7730Sim
