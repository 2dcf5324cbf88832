// routeDiagram.cpp - segments as rows from top (1) to bottom (3), the bridges between them, one
// column per trigger line: a line carried from segment 1 to 2 points down, from 2 to 1 up.
#include "routeDiagram.h"

#include <cstdio>

namespace nChassisRoute {

namespace {

// With these two counts the highest index segmentRow reads is (3 - 1) * 8 + 7 = 23, so a view must
// hold at least 24 entries.
constexpr int segmentCount = 3;
constexpr int lineCount = 8;
constexpr size_t labelWidth = 12;
// The widest cell is an arrow with both marks, "^*!", which leaves one space before the next
// column. A new mark needs a wider cell.
constexpr size_t cellWidth = 4;

const char legend[] =
    "segments: . not driven  M driven by a module  1-3 carried from that segment  X both "
    "bridges\n"
    "bridges:  v carries down (1>2, 2>3)  ^ carries up  * mode 1  ! asked both ways\n";

bool hasBit(uint8_t mask, int line) { return (mask >> line & 1) != 0; }

// A cell must not be longer than cellWidth: the subtraction is unsigned and would wrap to a huge
// padding count.
void addCell(std::string* row, const std::string& cell)
{
    *row += cell;
    row->append(cellWidth - cell.size(), ' ');
}

// Drops the padding addCell put after the last cell, so rows carry no trailing blanks.
std::string finished(std::string row)
{
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row + '\n';
}

// The text must fit in labelWidth, as the unsigned subtraction would wrap otherwise; the longest
// label here, "bridge 1-2", has 10 characters.
std::string label(const std::string& text)
{
    return text + std::string(labelWidth - text.size(), ' ');
}

std::string segmentRow(int segment, const tQV7730SimLineView (&view)[qv7730simViewEntries])
{
    std::string row = label("segment " + std::to_string(segment));
    for (int line = 0; line < lineCount; ++line) {
        const tQV7730SimLineView& entry = view[(segment - 1) * lineCount + line];
        switch (entry.driver) {
        case qv7730simDriverModule: addCell(&row, "M"); break;
        case qv7730simDriverBridge: addCell(&row, std::to_string(entry.fromSegment)); break;
        case qv7730simDriverBothBridges: addCell(&row, "X"); break;
        // A driver value without a case of its own is drawn as not driven too.
        default: addCell(&row, ".");
        }
    }
    return finished(row);
}

// Bridge indexes start at 0 and segments at 1, so bridge 0 is "1-2" and bridge 1 is "2-3".
std::string bridgeName(int bridge)
{
    return std::to_string(bridge + 1) + '-' + std::to_string(bridge + 2);
}

std::string bridgeRow(int bridge, const tQV7730SimBridgeState& state)
{
    std::string row = label("bridge " + bridgeName(bridge));
    for (int line = 0; line < lineCount; ++line) {
        // The other masks are looked at for an enabled line only; their bits on a disabled line do
        // not show in the row.
        if (!hasBit(state.enabled, line)) {
            addCell(&row, ".");
            continue;
        }
        // The marks add up in a fixed order: enabled, sourceHigher and modeOne set, bothWays
        // clear, gives "^*".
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
                     const tQV7730SimDeviceState& state)
{
    std::string text;
    for (const tQV7730SimLineView& entry : view)
        if ((entry.warnings & qv7730simWarningBothBridges) != 0)
            text += "warning: segment " + std::to_string(entry.segment) + " line " +
                    std::to_string(entry.line) + " is driven by both bridges at once\n";
    for (int bridge = 0; bridge < 2; ++bridge) {
        const tQV7730SimBridgeState& bridgeState = state.bridge[bridge];
        for (int line = 0; line < lineCount; ++line) {
            if (!hasBit(bridgeState.bothWays, line))
                continue;
            // The direction in effect is the one sourceHigher holds: for bridge 0, a set bit reads
            // "only 2>1", a clear one "only 1>2".
            const bool up = hasBit(bridgeState.sourceHigher, line);
            const std::string lower = std::to_string(bridge + 1);
            const std::string higher = std::to_string(bridge + 2);
            text += "warning: bridge " + bridgeName(bridge) + " line " + std::to_string(line) +
                    " was asked to carry the line both ways; only " +
                    (up ? higher + ">" + lower : lower + ">" + higher) + " is in effect\n";
        }
        if (bridgeState.resetArmed != 0)
            text += "note: bridge " + bridgeName(bridge) +
                    " has a reset armed (0x0400 written, 0x0004 not yet)\n";
    }
    return text;
}

} // namespace

std::string formatDiagram(const std::string& chassisName,
                          const tQV7730SimLineView (&view)[qv7730simViewEntries],
                          const tQV7730SimDeviceState& state)
{
    // The name is escaped first, so a line feed or escape character in it cannot break the title
    // line or steer the terminal.
    std::string text = "chassis " + printable(chassisName) + '\n';
    std::string header = label("line");
    for (int line = 0; line < lineCount; ++line)
        addCell(&header, std::to_string(line));
    text += finished(header);
    for (int segment = 1; segment <= segmentCount; ++segment) {
        text += segmentRow(segment, view);
        // A bridge row follows each segment but the last: after segment 1 comes bridge[0], after
        // segment 2 bridge[1].
        if (segment < segmentCount)
            text += bridgeRow(segment - 1, state.bridge[segment - 1]);
    }
    return text + legend + warnings(view, state);
}

std::string printable(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and count as a control
        // character; the cast keeps UTF-8 text as it is.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            result += c;
            continue;
        }
        char code[8];
        // The escape takes four characters and a NUL, so it fits the buffer: byte 0x1B becomes
        // \x1B.
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        result += code;
    }
    return result;
}

} // namespace nChassisRoute
