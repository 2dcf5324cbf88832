// journal.cpp - journal records with length and CRC, the torn-tail rule, durable rewrite.
#include "journal.h"

#include "serviceLimits.h"
#include <boost/crc.hpp>

namespace nChassisRouted {

namespace {

constexpr size_t firstHeadSize = 8;    // length, CRC
constexpr size_t checkedHeadSize = 12; // length and kind, CRC, the head's own CRC
// The top bit of the length marks a record with a checked head; the first version never set
// it (its records are at most largestRecord long), and reads a checked record as damage.
constexpr uint32_t checkedKind = 0x80000000u;
// A record holds one change: never empty, and anything larger is garbage read as a length.
using nLimits::largestRecord;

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

/// The offset of the first whole record of either kind that starts after offset, or 0.
size_t wholeRecordAfter(const std::string& bytes, size_t offset)
{
    // Bounded by the file: only a first-version record that looks cut off gets here, once.
    for (size_t at = offset + 1; at + firstHeadSize < bytes.size(); ++at) {
        const uint32_t first = readLowFirst(bytes, at);
        const bool checked = (first & checkedKind) != 0;
        const size_t headSize = checked ? checkedHeadSize : firstHeadSize;
        const uint32_t length = first & ~checkedKind;
        if (length == 0 || length > largestRecord || bytes.size() - at < headSize ||
            bytes.size() - at - headSize < length)
            continue;
        if (checked && crc32(bytes.data() + at, 8) != readLowFirst(bytes, at + 8))
            continue;
        if (crc32(bytes.data() + at + headSize, length) == readLowFirst(bytes, at + 4))
            return at;
    }
    return 0;
}

/// "2027-01-01T03:04:05.678Z" as "20270101T030405678Z", a part of a file name.
std::string tornStamp(const std::string& utc)
{
    std::string stamp;
    for (const char c : utc)
        if (c != '-' && c != ':' && c != '.')
            stamp.push_back(c);
    return stamp;
}

} // namespace

uint32_t crc32(const void* data, size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

std::string encodeRecord(std::string_view payload)
{
    std::string record;
    encodeRecordInto(payload, &record);
    return record;
}

void encodeRecordInto(std::string_view payload, std::string* record)
{
    record->clear();
    record->reserve(checkedHeadSize + payload.size());
    putLowFirst(record, static_cast<uint32_t>(payload.size()) | checkedKind);
    putLowFirst(record, crc32(payload.data(), payload.size()));
    putLowFirst(record, crc32(record->data(), 8));
    record->append(payload.data(), payload.size());
}

std::string encodeFirstVersionRecord(std::string_view payload)
{
    std::string record;
    putLowFirst(&record, static_cast<uint32_t>(payload.size()));
    putLowFirst(&record, crc32(payload.data(), payload.size()));
    record.append(payload.data(), payload.size());
    return record;
}

bool decodeJournal(const std::string& bytes, tJournalContent* content, std::string* error)
{
    *content = tJournalContent{};
    size_t offset = 0;
    size_t number = 1;
    const auto torn = [content] {
        content->tornTail = true;
        return true;
    };
    const auto damage = [&](const std::string& what) {
        content->damagedRecord = number;
        content->damagedOffset = offset;
        *error = "record " + std::to_string(number) + " at offset " + std::to_string(offset) +
                 ": " + what;
        return false;
    };
    while (offset < bytes.size()) {
        const size_t remaining = bytes.size() - offset;
        const bool zerosToTheEnd = bytes.find_first_not_of('\0', offset) == std::string::npos;
        if (remaining < 4 || zerosToTheEnd)
            return torn(); // a head the disk never finished, or room it never filled
        const uint32_t first = readLowFirst(bytes, offset);
        size_t headSize = firstHeadSize;
        uint32_t length = first;
        if ((first & checkedKind) != 0) {
            headSize = checkedHeadSize;
            length = first & ~checkedKind;
            if (remaining < checkedHeadSize)
                return torn();
            // A whole head whose check fails was not cut by a crash: a cut leaves a prefix.
            if (crc32(bytes.data() + offset, 8) != readLowFirst(bytes, offset + 8))
                return damage("the check of its head does not match its length and CRC");
            if (length == 0 || length > largestRecord)
                return damage("its length " + std::to_string(length) + " cannot be a record's");
        } else {
            if (remaining < firstHeadSize)
                return torn();
            if (length == 0 || length > largestRecord)
                return damage("its length " + std::to_string(length) + " cannot be a record's");
        }
        const size_t end = offset + headSize + length;
        if (end > bytes.size()) {
            // A checked head is sure of its length: the record was cut off while written. A
            // first-version length may be damaged itself: torn only when nothing whole follows.
            const size_t whole = headSize == checkedHeadSize ? 0 : wholeRecordAfter(bytes, offset);
            if (whole == 0)
                return torn();
            return damage("its length " + std::to_string(length) +
                          " runs past the end of the file, and a whole record follows at offset " +
                          std::to_string(whole));
        }
        const uint32_t expected = readLowFirst(bytes, offset + 4);
        const uint32_t actual = crc32(bytes.data() + offset + headSize, length);
        if (actual != expected) {
            if (end == bytes.size() &&
                (headSize == checkedHeadSize || wholeRecordAfter(bytes, offset) == 0))
                return torn();
            return damage("its CRC does not match its content, and " +
                          std::to_string(bytes.size() - end) + " bytes follow it");
        }
        content->payloads.push_back(bytes.substr(offset + headSize, length));
        content->offsets.push_back(offset);
        offset = end;
        content->validSize = end;
        ++number;
    }
    return true;
}

tJournalRead readJournal(const std::string& path)
{
    tJournalRead read;
    read.fault = tJournalFault{path, 0, 0, {}};
    tJournalFault* fault = &read.fault;
    std::string bytes;
    bool missing = false;
    std::string reason;
    if (!osReadRegularFile(path, &bytes, &missing, &reason) && !missing) {
        fault->message = path + ": " + reason;
        return read;
    }
    tJournalContent content;
    if (!decodeJournal(bytes, &content, &reason)) {
        fault->record = content.damagedRecord;
        fault->offset = content.damagedOffset;
        fault->message = path + ": " + reason;
        read.bytes = std::move(bytes);
        return read;
    }
    if (content.tornTail) {
        // The dropped bytes are kept, so that what the reader took for a torn write can
        // still be looked at.
        const std::string kept = path + ".torn-" + tornStamp(osUtcNow());
        const std::string tail = bytes.substr(content.validSize);
        if (!osCreateFile(kept, tail, &reason) ||
            !osTruncateFile(path, content.validSize, &reason)) {
            fault->record = content.payloads.size() + 1;
            fault->offset = content.validSize;
            fault->message = path + ": cannot drop its torn last record: " + reason;
            return read;
        }
        read.note = path + ": a torn last record (" + std::to_string(tail.size()) +
                    " bytes at offset " + std::to_string(content.validSize) +
                    ") was dropped and kept in " + kept;
    }
    read.ok = true;
    read.size = content.validSize;
    read.offsets = std::move(content.offsets);
    read.payloads = std::move(content.payloads);
    return read;
}

bool cJournal::load(const std::string& journalPath, std::vector<std::string>* payloads,
                    tJournalFault* fault, std::string* note)
{
    tJournalRead read = readJournal(journalPath);
    use(journalPath, read);
    *fault = std::move(read.fault);
    *note = std::move(read.note);
    if (!read.ok)
        return false;
    *payloads = std::move(read.payloads);
    return true;
}

void cJournal::use(const std::string& journalPath, const tJournalRead& read)
{
    path = journalPath;
    file.close();
    rewriteNeeded = false;
    offsets = read.ok ? read.offsets : std::vector<uint64_t>();
    goodSize = read.ok ? read.size : 0;
    appended = read.ok && !read.payloads.empty() ? read.payloads.size() - 1 : 0;
}

bool cJournal::append(std::string_view payload, std::string* error)
{
    if (rewriteNeeded) {
        *error = "an earlier write of the journal failed; it must be written anew";
        return false;
    }
    if (!file.isOpen() && !file.open(path, error))
        return false;
    encodeRecordInto(payload, &encoded);
    if (!file.append(encoded, error)) {
        // Part of the record, or all of it unflushed, may be in the file: the descriptor is
        // not trusted again, and the file is cut back to its last good size at once, so that
        // a refused change never comes back at a restart.
        file.close();
        rewriteNeeded = true;
        std::string reason;
        if (!osTruncateFile(path, goodSize, &reason))
            *error +=
                "; cutting it back to " + std::to_string(goodSize) + " bytes failed: " + reason;
        return false;
    }
    goodSize += encoded.size();
    ++appended;
    return true;
}

bool cJournal::rewrite(const std::vector<std::string>& payloads, std::string* error)
{
    std::string bytes;
    for (const std::string& payload : payloads)
        bytes += encodeRecord(payload);
    file.close();
    if (!osReplaceFile(path, bytes, false, error)) {
        // It may have failed after the rename (flushing the folder): written anew once more
        // before anything is appended.
        rewriteNeeded = true;
        return false;
    }
    goodSize = bytes.size();
    rewriteNeeded = false;
    appended = payloads.empty() ? 0 : payloads.size() - 1;
    return true;
}

} // namespace nChassisRouted
