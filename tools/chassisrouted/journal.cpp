// journal.cpp - journal records with length and CRC, the torn-tail rule, durable rewrite.
#include "journal.h"

namespace nChassisRouted {

namespace {

// The CRC covers the payload only, not the length, so decodeJournal has to judge a length by its
// range and by the bytes left.
constexpr size_t recordHeaderSize = 8;
// A record holds one change: never empty, and anything larger is garbage read as a length.
constexpr uint32_t largestRecord = 1u << 20;

// The caller makes sure that four bytes follow offset. The step through unsigned char keeps a byte
// of 0x80 or more from spreading its sign over the higher bits. Bytes 05 01 00 00 read as 5 + 256
// = 261.
uint32_t readLowFirst(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

void putLowFirst(std::string* bytes, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// The tables of CRC-32 taken four bytes at a time: entries[0] is the byte-wise table,
/// entries[k] the same after k more zero bytes.
struct tCrcTables {
    uint32_t entries[4][256];
};

constexpr tCrcTables crcTables()
{
    tCrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        tables.entries[0][i] = value;
    }
    // A separate loop, since each step looks up entries[0] at any index and so needs that table
    // complete. k counts upward because table k is made from table k - 1.
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 4; ++k)
            tables.entries[k][i] = (tables.entries[k - 1][i] >> 8) ^
                                   tables.entries[0][tables.entries[k - 1][i] & 0xFF];
    return tables;
}

constexpr tCrcTables crc = crcTables();

} // namespace

uint32_t crc32(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t value = 0xFFFFFFFFu;
    // Four bytes per step, low byte first whatever the machine's order; then the rest.
    for (; size >= 4; size -= 4, bytes += 4) {
        value ^= static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        // The lowest byte came first and has three more bytes behind it in this step, so it takes
        // entries[3]; the highest has none behind it and takes entries[0].
        value = crc.entries[3][value & 0xFF] ^ crc.entries[2][(value >> 8) & 0xFF] ^
                crc.entries[1][(value >> 16) & 0xFF] ^ crc.entries[0][value >> 24];
    }
    for (; size > 0; --size, ++bytes)
        value = crc.entries[0][(value ^ *bytes) & 0xFF] ^ (value >> 8);
    return value ^ 0xFFFFFFFFu;
}

std::string encodeRecord(std::string_view payload)
{
    std::string record;
    encodeRecordInto(payload, &record);
    return record;
}

// The payload must not be a view into *record, which is emptied before the payload is read. It
// must hold 1 to 1048576 bytes, as decodeJournal takes no other length for a record.
void encodeRecordInto(std::string_view payload, std::string* record)
{
    record->clear();
    record->reserve(recordHeaderSize + payload.size());
    putLowFirst(record, static_cast<uint32_t>(payload.size()));
    putLowFirst(record, crc32(payload.data(), payload.size()));
    record->append(payload.data(), payload.size());
}

// Walks from header to header; validSize moves only past a record that passed every check. With
// payloads of 5 and 3 bytes the records end at 13 and 24: a file of 20 bytes yields the first
// record, tornTail and validSize 13. On false, content still holds the records before the damage.
bool decodeJournal(const std::string& bytes, tJournalContent* content, std::string* error)
{
    *content = tJournalContent{};
    size_t offset = 0;
    size_t number = 1;
    while (offset < bytes.size()) {
        const std::string where =
            "record " + std::to_string(number) + " at offset " + std::to_string(offset) + ": ";
        if (bytes.size() - offset < recordHeaderSize) {
            content->tornTail = true;
            return true;
        }
        const uint32_t length = readLowFirst(bytes, offset);
        const uint32_t expected = readLowFirst(bytes, offset + 4);
        // Looked at only after the length has passed the range check below, so a garbage length
        // never decides where a record ends.
        const size_t end = offset + recordHeaderSize + length;
        if (length == 0 || length > largestRecord) {
            // Zeros where a header should be are a write the disk never finished; any other
            // length no record can have is damage, and nothing after it can be read.
            if (bytes.find_first_not_of('\0', offset) == std::string::npos) {
                content->tornTail = true;
                return true;
            }
            *error = where + "its length " + std::to_string(length) + " cannot be a record's";
            return false;
        }
        // Must come before the CRC, which would otherwise read past the end of bytes.
        if (end > bytes.size()) {
            content->tornTail = true; // cut off while written
            return true;
        }
        const uint32_t actual = crc32(bytes.data() + offset + recordHeaderSize, length);
        if (actual != expected) {
            // Only a record that ends exactly where the file ends can be an unfinished write; with
            // bytes behind it, the write had been followed by another, so this is damage.
            if (end == bytes.size()) {
                content->tornTail = true;
                return true;
            }
            *error = where + "its CRC does not match its content, and " +
                     std::to_string(bytes.size() - end) + " bytes follow it";
            return false;
        }
        content->payloads.push_back(bytes.substr(offset + recordHeaderSize, length));
        offset = end;
        content->validSize = end;
        ++number;
    }
    return true;
}

// On failure *payloads is left untouched, but path already names the new journal and the append
// file is closed.
bool cJournal::load(const std::string& journalPath, std::vector<std::string>* payloads,
                    std::string* error)
{
    path = journalPath;
    file.close();
    appended = 0;
    std::string bytes;
    bool missing = false;
    std::string reason;
    if (!osReadFile(path, &bytes, &missing, &reason) && !missing) {
        *error = path + ": " + reason;
        return false;
    }
    tJournalContent content;
    if (!decodeJournal(bytes, &content, &reason)) {
        *error = path + ": " + reason;
        return false;
    }
    // The tail has to be gone before the load counts as good. Otherwise the next append would land
    // behind the torn bytes, and the following load would see a bad record with data after it and
    // refuse the whole journal.
    if (content.tornTail && !osTruncateFile(path, content.validSize, &reason)) {
        *error = path + ": cannot drop its torn last record: " + reason;
        return false;
    }
    *payloads = std::move(content.payloads);
    return true;
}

bool cJournal::append(std::string_view payload, std::string* error)
{
    // The file is opened by the first append after a load or rewrite, both of which close it.
    if (!file.isOpen() && !file.open(path, error))
        return false;
    encodeRecordInto(payload, &encoded);
    if (!file.append(encoded, error))
        return false;
    // Counts only records whose append succeeded.
    ++appended;
    return true;
}

bool cJournal::rewrite(const std::vector<std::string>& payloads, std::string* error)
{
    std::string bytes;
    for (const std::string& payload : payloads)
        bytes += encodeRecord(payload);
    // Closed before the replacement so that no later append goes to the old file through a handle
    // still open on it; the next append opens path anew. If the replacement fails, appended keeps
    // its count.
    file.close();
    if (!osReplaceFile(path, bytes, false, error))
        return false;
    appended = 0;
    return true;
}

} // namespace nChassisRouted
