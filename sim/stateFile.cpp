// stateFile.cpp - the text forms of the chassis file and the state file: one record per line,
// fields separated by single spaces (chassis file: tabs), texts percent-encoded.
#include "simState.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace nQV7730Sim {

namespace {

// parseState compares the whole first line with these two, and the digit decides what may follow:
// "log" records only under 1, the closing "end" line with its checksum only under 2.
constexpr char stateHeader[] = "qv7730sim-state 2";
constexpr char legacyHeader[] = "qv7730sim-state 1"; // the log inside, no checksum
constexpr char chassisHeader[] =
    "# qv7730sim chassis, one a line: manufacturer<TAB>model<TAB>moduleId1<TAB>moduleId2\n";
constexpr char hexDigits[] = "0123456789ABCDEF";

// "%" alone is the empty text; space, '%', '*' (the wildcard) and bytes outside printable
// ASCII become %XX, so a field never holds a separator and never reads as the wildcard.
std::string encodeText(const std::string& text)
{
    if (text.empty())
        return "%";
    std::string encoded;
    for (const char c : text) {
        // Without the cast, a byte such as 0xE9 would be negative where char is signed, and its
        // shifted value would index hexDigits before its start.
        const auto byte = static_cast<unsigned char>(c);
        // "a b*" becomes "a%20b%2A". As '%' itself turns into "%25", a lone "%" can only mean the
        // empty text.
        if (byte <= 0x20 || byte >= 0x7F || byte == '%' || byte == '*') {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// Gives -1 for anything but a hex digit. Lower case is accepted although the encoders write upper
// case.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Clears *text first and fills it as it goes, so after a false return it may hold the part decoded
// before the error.
bool decodeText(const std::string& token, std::string* text)
{
    text->clear();
    if (token == "%")
        return true;
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '%') {
            *text += token[i];
            continue;
        }
        // Both digits must be there: in "%4" i + 2 is 2, the size, so it is refused, while "%41"
        // has size 3 and gives 4 * 16 + 1 = 65, 'A'.
        if (i + 2 >= token.size())
            return false;
        const int high = hexValue(token[i + 1]);
        const int low = hexValue(token[i + 2]);
        if (high < 0 || low < 0)
            return false;
        *text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// "-" stands for no bytes and cannot be mistaken for data, which is hex digits only: the bytes 5A
// and 01 become "5A01".
std::string encodeBytes(const std::string& bytes)
{
    if (bytes.empty())
        return "-";
    std::string encoded;
    for (const char c : bytes) {
        encoded += hexDigits[static_cast<unsigned char>(c) >> 4];
        encoded += hexDigits[static_cast<unsigned char>(c) & 0x0F];
    }
    return encoded;
}

bool decodeBytes(const std::string& token, std::string* bytes)
{
    bytes->clear();
    if (token == "-")
        return true;
    // An odd length has to be refused here, as the loop reads token[i + 1] without a check of its
    // own.
    if (token.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < token.size(); i += 2) {
        const int high = hexValue(token[i]);
        const int low = hexValue(token[i + 1]);
        if (high < 0 || low < 0)
            return false;
        *bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool parseInteger(const std::string& token, int64_t lowest, int64_t highest, int64_t* value)
{
    // Twenty characters are enough for the longest value, "-9223372036854775808".
    if (token.empty() || token.size() > 20)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(token.c_str(), &end, 10);
    // errno reports a number too large for long long, which strtoll would otherwise clip. The end
    // test refuses trailing text as in "12x", and a NUL inside the token, where strtoll stops.
    if (errno != 0 || end != token.c_str() + token.size() || parsed < lowest || parsed > highest)
        return false;
    *value = parsed;
    return true;
}

// The bounds must fit tNumber, since the range test is what keeps the cast from cutting the value:
// with a highest of 255, the text "300" is refused instead of becoming 44 in a uint8_t.
template <typename tNumber>
bool parseNumber(const std::string& token, int64_t lowest, int64_t highest, tNumber* value)
{
    int64_t parsed = 0;
    if (!parseInteger(token, lowest, highest, &parsed))
        return false;
    *value = static_cast<tNumber>(parsed);
    return true;
}

// Covers the whole of uint64_t, up to the 20 digits of 18446744073709551615, which parseInteger
// cannot. The first character must be a digit because strtoull accepts "-1" and wraps it to that
// maximum.
bool parseSequence(const std::string& token, uint64_t* value)
{
    if (token.empty() || token.size() > 20 || token[0] < '0' || token[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(token.c_str(), &end, 10);
    if (errno != 0 || end != token.c_str() + token.size())
        return false;
    *value = parsed;
    return true;
}

// "*" or a number in range.
bool parseWildcard(const std::string& token, int32_t highest, int32_t* value)
{
    if (token == "*") {
        *value = -1;
        return true;
    }
    // The lower bound of 0 leaves "*" as the one spelling of the wildcard; a written "-1" is
    // refused.
    return parseNumber(token, 0, highest, value);
}

std::string wildcardText(int32_t value) { return value < 0 ? "*" : std::to_string(value); }

// Returns at least one field, even for an empty line, so fields[0] exists. Neighbouring separators
// give an empty field: "a", two spaces and "b" make three fields, which the field counts of the
// record parsers then notice.
std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        fields.push_back(
            line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// Lines without their end; a CR before the LF (a file edited on Windows) is dropped.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // A final LF adds no empty line, so "a", LF, "b", LF gives two lines and an empty text gives
    // none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(std::move(line));
        start = end + 1;
    }
    return result;
}

// Reads five fields from first on without testing that they exist; the caller must have checked
// the count.
bool parseBridge(const std::vector<std::string>& fields, size_t first, tBridge* bridge)
{
    int32_t armed = 0;
    if (!parseNumber(fields[first], 0, 1, &armed) ||
        !parseNumber(fields[first + 1], 0, 255, &bridge->enabled) ||
        !parseNumber(fields[first + 2], 0, 255, &bridge->sourceHigher) ||
        !parseNumber(fields[first + 3], 0, 255, &bridge->modeOne) ||
        !parseNumber(fields[first + 4], 0, 255, &bridge->bothWays))
        return false;
    bridge->resetArmed = armed != 0;
    return true;
}

// Fifteen fields: the kind, two identifiers, two numbers and five for each bridge, starting at 5
// and 10. The count has to be tested first, as the operands after it index the fields.
bool parseChassisLine(const std::vector<std::string>& fields, tChassisState* chassis)
{
    return fields.size() == 15 && decodeText(fields[1], &chassis->moduleId1) &&
           decodeText(fields[2], &chassis->moduleId2) &&
           parseNumber(fields[3], 0, UINT32_MAX, &chassis->powerLosses) &&
           parseNumber(fields[4], 0, UINT32_MAX, &chassis->ownerProcess) &&
           parseBridge(fields, 5, &chassis->bridge[0]) &&
           parseBridge(fields, 10, &chassis->bridge[1]);
}

bool parseFaultLine(const std::vector<std::string>& fields, tFault* fault)
{
    if (fields.size() != 9)
        return false;
    // An identifier that really is "*" is written as "%2A", so it does not read as the wildcard.
    fault->anyChassis = fields[1] == "*" && fields[2] == "*";
    if (!fault->anyChassis &&
        (!decodeText(fields[1], &fault->moduleId1) || !decodeText(fields[2], &fault->moduleId2)))
        return false;
    int32_t powerLoss = 0;
    // The count of remaining calls starts at 1, the next matching call; a fault stored with 0 is
    // refused.
    if (!parseWildcard(fields[3], INT32_MAX, &fault->operation) ||
        !parseWildcard(fields[4], 255, &fault->address) ||
        !parseWildcard(fields[5], INT32_MAX, &fault->command) ||
        !parseNumber(fields[6], 1, UINT32_MAX, &fault->remaining) ||
        !parseNumber(fields[7], INT32_MIN, INT32_MAX, &fault->code) ||
        !parseNumber(fields[8], 0, 1, &powerLoss))
        return false;
    fault->powerLoss = powerLoss != 0;
    return true;
}

// Address and command accept INT32_MIN to UINT32_MAX, so signed and unsigned 32-bit arguments both
// keep their value: -1 and 4294967295 stay different entries.
bool parseLogLine(const std::vector<std::string>& fields, tLogEntry* entry)
{
    return fields.size() == 13 && parseSequence(fields[1], &entry->sequence) &&
           parseNumber(fields[2], 0, UINT32_MAX, &entry->process) &&
           decodeText(fields[3], &entry->key1) && decodeText(fields[4], &entry->key2) &&
           parseNumber(fields[5], INT32_MIN, INT32_MAX, &entry->operation) &&
           parseNumber(fields[6], INT32_MIN, UINT32_MAX, &entry->address) &&
           parseNumber(fields[7], INT32_MIN, UINT32_MAX, &entry->command) &&
           parseNumber(fields[8], 0, UINT32_MAX, &entry->pec) &&
           decodeBytes(fields[9], &entry->written) && decodeBytes(fields[10], &entry->read) &&
           parseNumber(fields[11], INT32_MIN, INT32_MAX, &entry->result) &&
           parseNumber(fields[12], 0, UINT32_MAX, &entry->flags);
}

// "log-files 1 500 4 120 1" means that file 1 is current, file 0 counts 500 bytes with 4 entries,
// and file 1 counts 120 bytes with 1 entry.
bool parseLogFilesLine(const std::vector<std::string>& fields, tLogFiles* files)
{
    return fields.size() == 6 && parseNumber(fields[1], 0, 1, &files->current) &&
           parseNumber(fields[2], 0, INT64_MAX, &files->bytes[0]) &&
           parseNumber(fields[3], 0, INT64_MAX, &files->entries[0]) &&
           parseNumber(fields[4], 0, INT64_MAX, &files->bytes[1]) &&
           parseNumber(fields[5], 0, INT64_MAX, &files->entries[1]);
}

// CRC-32 of the IEEE polynomial, reflected, as zlib computes it.
constexpr uint32_t crcPolynomial = 0xEDB88320u;

struct tCrcTable {
    uint32_t entry[256];
    constexpr tCrcTable() : entry()
    {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            // Runs the eight bit steps of one byte in advance. For 0x80, seven shifts leave 1 and
            // the eighth step gives 0 ^ crcPolynomial, so entry[128] is 0xEDB88320.
            uint32_t value = byte;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) != 0 ? (value >> 1) ^ crcPolynomial : value >> 1;
            entry[byte] = value;
        }
    }
};

constexpr tCrcTable crcTable;

// One table lookup a byte, with the register inverted before and after. The text "123456789" gives
// "CBF43926".
std::string checksumText(const char* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = crcTable.entry[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    std::string text(8, '0');
    // Fills from the right, lowest four bits first. Zeros on the left stay, so 0x1A becomes
    // "0000001A" and the text has eight digits whatever the value.
    for (int digit = 7; digit >= 0; --digit, crc >>= 4)
        text[static_cast<size_t>(digit)] = hexDigits[crc & 0x0F];
    return text;
}

// Each field brings its own leading space, so the bridges can follow the owner process directly.
// std::to_string turns the uint8_t masks into decimal numbers, where appending them as they are
// would add raw characters.
void appendBridge(std::string* text, const tBridge& bridge)
{
    *text += ' ' + std::to_string(bridge.resetArmed ? 1 : 0) + ' ' +
             std::to_string(bridge.enabled) + ' ' + std::to_string(bridge.sourceHigher) + ' ' +
             std::to_string(bridge.modeOne) + ' ' + std::to_string(bridge.bothWays);
}

} // namespace

std::vector<tChassisConfig> defaultChassis() { return {{"Quorvane", "7730", "sim", "1"}}; }

// The length counts bytes, not characters. An empty text passes, a null pointer does not.
bool isChassisText(const char* text)
{
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    return length <= maximumTextLength && std::strpbrk(text, "\t\r\n") == nullptr;
}

// Builds a separate list and hands it over at the end, so one bad line leaves *chassis as it was.
// A text without chassis lines is valid and gives an empty list.
bool parseChassisConfig(const std::string& text, std::vector<tChassisConfig>* chassis)
{
    std::vector<tChassisConfig> parsed;
    std::unordered_set<std::string> identifiers; // each call reads the list: no pair by pair
    for (const std::string& line : lines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != 4)
            return false;
        for (const std::string& field : fields)
            if (field.size() > maximumTextLength || field.find('\0') != std::string::npos)
                return false;
        // The NUL keeps the pair "a", "bc" apart from "ab", "c", which would otherwise both join
        // to "abc". The fields were tested for NUL above, so none can imitate the separator.
        if (!identifiers.insert(fields[2] + '\0' + fields[3]).second)
            return false; // two chassis answering to one pair of identifiers
        parsed.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    *chassis = std::move(parsed);
    return true;
}

// The texts go out unencoded and must have passed isChassisText: a tab would add a field and an LF
// would split the record.
std::string formatChassisConfig(const std::vector<tChassisConfig>& chassis)
{
    std::string text = chassisHeader;
    for (const tChassisConfig& entry : chassis)
        text += entry.manufacturer + '\t' + entry.model + '\t' + entry.moduleId1 + '\t' +
                entry.moduleId2 + '\n';
    return text;
}

// Checks the first line, then for the current version finds and verifies the "end" line, and only
// then reads records. A cut text is therefore reported as torn before a record is tried, while a
// record that does not parse in a text with a correct checksum makes it foreign.
tStateText parseState(const std::string& text, tSimState* state, std::vector<tLogEntry>* legacyLog)
{
    // A file created and not yet written, or cut inside its first line, was torn too.
    const std::string firstLine = std::string(stateHeader) + '\n';
    // The first line with its LF has 18 bytes. Any shorter beginning of it counts as torn, the
    // empty text included, since comparing zero characters gives equality.
    if (text.size() < firstLine.size() && firstLine.compare(0, text.size(), text) == 0)
        return tStateText::torn;
    const std::vector<std::string> all = lines(text);
    if (all.empty() || (all[0] != stateHeader && all[0] != legacyHeader))
        return tStateText::foreign;
    const bool legacy = all[0] == legacyHeader;
    size_t recordLines = all.size();
    if (!legacy) {
        // The first "end" line closes the text; what follows it is left over from a longer text
        // written before, whose cut was lost with its writer.
        size_t offset = 0;
        recordLines = 0;
        for (size_t i = 0; i < all.size() && recordLines == 0; ++i) {
            if (all[i].compare(0, 4, "end ") == 0) {
                // offset is where this line starts in text, so the checksum covers every byte
                // before "end ". An "end" line that was itself cut differs here as well.
                if (all[i] != "end " + checksumText(text.data(), offset))
                    return tStateText::torn;
                recordLines = i;
            }
            // Moves through the raw text, not by the length of all[i], from which lines() may have
            // dropped a CR.
            offset = text.find('\n', offset) + 1;
        }
        if (recordLines == 0)
            return tStateText::torn;
    }
    tSimState parsed;
    std::vector<tLogEntry> entries;
    bool hasNext = false;
    // Version 1 has no "log-files" record. Starting with true means it is not asked for there, and
    // one that turns up is refused.
    bool hasLogFiles = legacy;
    for (size_t i = 1; i < recordLines; ++i) {
        if (all[i].empty())
            continue;
        const std::vector<std::string> fields = split(all[i], ' ');
        const std::string& kind = fields[0];
        // A repeated "next" fails the hasNext test, matches none of the later kinds and ends at
        // the foreign return.
        if (kind == "next" && !hasNext && fields.size() == 2 &&
            parseSequence(fields[1], &parsed.nextSequence)) {
            hasNext = true;
            continue;
        }
        if (kind == "log-files" && !hasLogFiles && parseLogFilesLine(fields, &parsed.logFiles)) {
            hasLogFiles = true;
            continue;
        }
        tChassisState chassis;
        if (kind == "chassis" && parseChassisLine(fields, &chassis)) {
            parsed.chassis.push_back(std::move(chassis));
            continue;
        }
        tFault fault;
        if (kind == "fault" && parseFaultLine(fields, &fault)) {
            parsed.faults.push_back(std::move(fault));
            continue;
        }
        tLogEntry entry;
        if (legacy && kind == "log" && parseLogLine(fields, &entry)) {
            entries.push_back(std::move(entry));
            continue;
        }
        return tStateText::foreign;
    }
    // Both records are required: without them the defaults of tSimState would pass for stored
    // values, and sequence numbers would start at 1 again.
    if (!hasNext || !hasLogFiles)
        return tStateText::foreign;
    *state = std::move(parsed);
    if (legacy)
        *legacyLog = std::move(entries);
    return legacy ? tStateText::legacy : tStateText::complete;
}

// A default tSimState gives the header, "next 1", "log-files 0 0 0 0 0" and the "end" line. Field
// order and count must stay in step with the parse functions above.
std::string formatState(const tSimState& state)
{
    const tLogFiles& files = state.logFiles;
    std::string text = std::string(stateHeader) + "\nnext " + std::to_string(state.nextSequence) +
                       "\nlog-files " + std::to_string(files.current);
    for (int file = 0; file < 2; ++file)
        text += ' ' + std::to_string(files.bytes[file]) + ' ' + std::to_string(files.entries[file]);
    text += '\n';
    for (const tChassisState& chassis : state.chassis) {
        text += "chassis " + encodeText(chassis.moduleId1) + ' ' + encodeText(chassis.moduleId2) +
                ' ' + std::to_string(chassis.powerLosses) + ' ' +
                std::to_string(chassis.ownerProcess);
        for (const tBridge& bridge : chassis.bridge)
            appendBridge(&text, bridge);
        text += '\n';
    }
    for (const tFault& fault : state.faults)
        text +=
            "fault " +
            (fault.anyChassis ? std::string("* *")
                              : encodeText(fault.moduleId1) + ' ' + encodeText(fault.moduleId2)) +
            ' ' + wildcardText(fault.operation) + ' ' + wildcardText(fault.address) + ' ' +
            wildcardText(fault.command) + ' ' + std::to_string(fault.remaining) + ' ' +
            std::to_string(fault.code) + ' ' + (fault.powerLoss ? "1" : "0") + '\n';
    // The checksum includes the LF before "end", the same range that parseState recomputes.
    return text + "end " + checksumText(text.data(), text.size()) + '\n';
}

// Writes the thirteen fields in the order parseLogLine reads them. The encoders return neither an
// empty text nor a space, so the record splits back into the same number of fields.
std::string formatLogRecord(const tLogEntry& entry)
{
    return "log " + std::to_string(entry.sequence) + ' ' + std::to_string(entry.process) + ' ' +
           encodeText(entry.key1) + ' ' + encodeText(entry.key2) + ' ' +
           std::to_string(entry.operation) + ' ' + std::to_string(entry.address) + ' ' +
           std::to_string(entry.command) + ' ' + std::to_string(entry.pec) + ' ' +
           encodeBytes(entry.written) + ' ' + encodeBytes(entry.read) + ' ' +
           std::to_string(entry.result) + ' ' + std::to_string(entry.flags) + '\n';
}

bool parseLogRecords(const std::string& text, uint64_t count, std::vector<tLogEntry>* entries)
{
    // A last line that was cut could still parse, for instance with its flags "32" shortened to
    // "3"; the missing LF gives it away.
    if (!text.empty() && text.back() != '\n')
        return false;
    const std::vector<std::string> all = lines(text);
    // An empty text is valid for a count of 0.
    if (all.size() != count)
        return false;
    for (const std::string& line : all) {
        tLogEntry entry;
        if (!parseLogLine(split(line, ' '), &entry))
            return false;
        // Appends at once, so after a false return the records read before the bad one are already
        // in *entries.
        entries->push_back(std::move(entry));
    }
    return true;
}

} // namespace nQV7730Sim
