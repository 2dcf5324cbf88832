// jsonDocuments.cpp - the documents of --json. The log's fields are read back from the lines the
// simulation decodes (sim/README.md gives their form); the view comes from its structured view.
#include "jsonDocuments.h"

#include "qv7730tr.h"
#include "qv7730tr_codes.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

namespace nChassisRoute {

namespace {

using tJson = nlohmann::ordered_json; // fields in the order written

constexpr int documentIndent = 2;
// Also the upper bound that viewDocument checks before it uses a segment number as an index.
constexpr int segmentCount = 3;
constexpr int linesPerSegment = 8;

// The operation names of the log, as sim/README.md lists them.
const char* const logOperations[] = {
    "QuickCommand", "SendByte",       "ReceiveByte",      "WriteByte", "ReadByte",   "WriteWord",
    "ReadWord",     "ProcessCall",    "BlockWrite",       "BlockRead", "AcquireBus", "ReleaseBus",
    "GetCount",     "GetInformation", "GetChassisEEPROM", "PowerLoss", "Reset"};

std::string document(const tJson& value)
{
    return value.dump(documentIndent, ' ', false, tJson::error_handler_t::replace);
}

// An undriven line and any value not listed here both read as "none".
const char* driverName(int32_t driver)
{
    switch (driver) {
    case qv7730simDriverModule: return "module";
    case qv7730simDriverBridge: return "bridge";
    case qv7730simDriverBothBridges: return "both-bridges";
    default: return "none";
    }
}

bool hasBit(uint32_t mask, int line) { return (mask >> line & 1u) != 0; }

// Index 0 is the bridge "1-2" and index 1 the bridge "2-3". Every line gets an entry, carried or
// not, so a reader can index by line number.
tJson bridgeJson(int index, const tQV7730SimBridgeState& bridge)
{
    const int lower = index + 1; // the bridge joins segments lower and lower + 1
    tJson lines = tJson::array();
    for (int line = 0; line < linesPerSegment; ++line) {
        const bool carried = hasBit(bridge.enabled, line);
        // "route" and "mode" start as null and are filled only for a carried line. Naming them
        // here keeps the fields and their order the same in each entry.
        tJson entry = {{"line", line},
                       {"carried", carried},
                       {"route", nullptr},
                       {"mode", nullptr},
                       {"bothWays", hasBit(bridge.bothWays, line)}};
        if (carried) {
            const bool up = hasBit(bridge.sourceHigher, line);
            const int from = up ? lower + 1 : lower;
            const int to = up ? lower : lower + 1;
            entry["route"] = std::to_string(from) + ':' + std::to_string(line) + '>' +
                             std::to_string(to) + ':' + std::to_string(line);
            entry["mode"] = hasBit(bridge.modeOne, line) ? 1 : 0;
        }
        lines.push_back(entry);
    }
    return {{"bridge", std::to_string(lower) + '-' + std::to_string(lower + 1)},
            {"resetArmed", bridge.resetArmed != 0},
            {"lines", lines}};
}

// "names operation details": the operation is the first known name after the names' "##".
void splitLogHead(const std::string& head, tJson* entry)
{
    // The search for the operation starts at the first "##", so a space or an operation name in
    // the manufacturer's part is not taken for the separator. For "Quorvane##7730##sim##1 ReadByte
    // addr 0x2A" the names end before ReadByte and the details are "addr 0x2A". Without "##" it
    // starts at the beginning, and when no known word follows, the entry stays as logEntry filled
    // it.
    const size_t names = head.find("##");
    for (size_t space = head.find(' ', names == std::string::npos ? 0 : names);
         space != std::string::npos; space = head.find(' ', space + 1)) {
        // For the last word end is npos, and the huge count then makes substr take the rest of the
        // text.
        const size_t end = head.find(' ', space + 1);
        const std::string word = head.substr(space + 1, end - (space + 1));
        for (const char* operation : logOperations) {
            if (word != operation)
                continue;
            (*entry)["names"] = head.substr(0, space);
            (*entry)["operation"] = word;
            (*entry)["details"] = end == std::string::npos ? "" : head.substr(end + 1);
            return;
        }
    }
}

// Never drops a line: one that does not have the expected shape becomes an entry with its "text"
// alone. The patterns are static so that they are built once and not for each line of a long log.
tJson logEntry(const std::string& line)
{
    // sequence "pid" process head "->" result [(meaning)] [[flags]]
    static const std::regex shape(
        R"(^([0-9]+) pid ([0-9]+) (.*) -> (-?[0-9]+)( \((.*)\))?( \[([a-z,-]+)\])?$)");
    static const std::regex address(R"((^| )addr 0x([0-9A-F]{2})( |$))");
    static const std::regex command(R"((^| )cmd 0x([0-9A-F]{2})( |$))");
    std::smatch parts;
    if (!std::regex_match(line, parts, shape))
        return {{"text", line}};
    tJson entry;
    entry["sequence"] = std::stoull(parts[1].str());
    entry["process"] = std::stoull(parts[2].str());
    // These three are set before the split for two reasons: they fix the order of the fields, and
    // they are the fallback when no operation is recognised, with the whole head as details.
    entry["names"] = nullptr;
    entry["operation"] = nullptr;
    entry["details"] = parts[3].str();
    splitLogHead(parts[3].str(), &entry);
    // A named copy is needed because the match results point into the searched string, which has
    // to live until they are read.
    const std::string details = entry["details"].get<std::string>();
    std::smatch number;
    // Group 2 holds the two hexadecimal digits, group 1 only the space before them. "addr 0x2A"
    // gives 42, and details without an address give null, not 0.
    entry["address"] = std::regex_search(details, number, address)
                           ? tJson(std::stoi(number[2].str(), nullptr, 16))
                           : tJson(nullptr);
    entry["command"] = std::regex_search(details, number, command)
                           ? tJson(std::stoi(number[2].str(), nullptr, 16))
                           : tJson(nullptr);
    entry["result"] = std::stol(parts[4].str());
    entry["meaning"] = parts[5].matched ? tJson(parts[6].str()) : tJson(nullptr);
    entry["flags"] = tJson::array();
    // Without a flags part the group is empty and the loop does not run, which leaves an empty
    // array. A part such as "[a,b]" gives two strings.
    std::istringstream flags(parts[8].str());
    for (std::string flag; std::getline(flags, flag, ',');)
        entry["flags"].push_back(flag);
    entry["text"] = line;
    return entry;
}

} // namespace

// Lists the codes in the order of qv7730trCodeAt and names the kind by the sign, the same rule the
// exit statuses follow.
std::string codesDocument()
{
    tJson codes = tJson::array();
    for (int32_t index = 0; index < QV7730TR_CODE_COUNT; ++index) {
        const int32_t code = qv7730trCodeAt(index);
        codes.push_back({{"code", code},
                         {"name", qv7730trCodeName(code)},
                         {"meaning", qv7730trCodeMeaning(code)},
                         {"kind", code == 0 ? "success" : (code < 0 ? "error" : "warning")}});
    }
    return document({{"codes", codes}});
}

std::string viewDocument(const std::string& diagram,
                         const tQV7730SimLineView (&lines)[qv7730simViewEntries],
                         const tQV7730SimDeviceState& state)
{
    constexpr char title[] = "chassis ";
    // Without a line break find returns npos and the whole diagram counts as the first line.
    const std::string first = diagram.substr(0, diagram.find('\n'));
    tJson segments = tJson::array();
    // All three segments are created first, so a segment without entries still appears with an
    // empty array and segment n sits at index n - 1.
    for (int segment = 1; segment <= segmentCount; ++segment)
        segments.push_back({{"segment", segment}, {"lines", tJson::array()}});
    for (const tQV7730SimLineView& line : lines) {
        // Guards the index below: segment 0, as in an entry that was never filled, would wrap to a
        // huge position.
        if (line.segment < 1 || line.segment > segmentCount)
            continue;
        segments[static_cast<size_t>(line.segment - 1)]["lines"].push_back(
            {{"line", line.line},
             {"driver", driverName(line.driver)},
             {"fromSegment",
              line.driver == qv7730simDriverBridge ? tJson(line.fromSegment) : tJson(nullptr)},
             {"mode", line.mode >= 0 ? tJson(line.mode) : tJson(nullptr)},
             {"bothBridges", (line.warnings & qv7730simWarningBothBridges) != 0},
             {"bothWays", (line.warnings & qv7730simWarningBothWays) != 0}});
    }
    // title has 9 bytes with its terminating zero, so 8 characters are compared and cut. "chassis
    // X" becomes "X", and a first line without that prefix is used whole.
    return document(
        {{"chassis",
          first.compare(0, sizeof title - 1, title) == 0 ? first.substr(sizeof title - 1) : first},
         {"segments", segments},
         {"bridges",
          tJson::array({bridgeJson(0, state.bridge[0]), bridgeJson(1, state.bridge[1])})},
         {"powerLosses", state.powerLosses}});
}

// Splits at line breaks and skips blank lines; the last line needs no break. For "a\n\nb" the
// starts are 0, 2 and 3, the second is empty, and two entries result. An empty log gives an empty
// array.
std::string logDocument(const std::string& log)
{
    tJson entries = tJson::array();
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        if (end > start)
            entries.push_back(logEntry(log.substr(start, end - start)));
        start = end + 1;
    }
    return document({{"entries", entries}});
}

} // namespace nChassisRoute
