// journal.h - the state journal of one chassis: records that each carry their length and a
// CRC, appended and flushed before the change they describe is answered, and compacted by
// writing a new file and renaming it over the old one. A record's head carries a check of its
// own, so that damage to a length is never taken for a write the service did not finish.
#pragma once

#include "serviceos.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nChassisRouted {

/// CRC-32 (IEEE 802.3, reflected, as zlib computes it): Boost.CRC's crc_32_type.
uint32_t crc32(const void* data, size_t size);

/// One record on disk, as written: the length with its top bit set (4 bytes, low first), the
/// CRC-32 of the payload (4 bytes), the CRC-32 of those 8 bytes (4 bytes), then the payload.
std::string encodeRecord(std::string_view payload);
/// The same into *record, which keeps its room.
void encodeRecordInto(std::string_view payload, std::string* record);
/// A record as the first version wrote it, still read: length (top bit clear), CRC-32 of the
/// payload, the payload.
std::string encodeFirstVersionRecord(std::string_view payload);

/// What reading a journal found.
struct tJournalContent {
    std::vector<std::string> payloads; // every whole record, in order
    uint64_t validSize = 0;            // bytes up to the end of the last whole record
    bool tornTail = false;             // the last record was cut off or garbled: dropped
    std::vector<uint64_t> offsets;     // of each whole record
    size_t damagedRecord = 0;          // damage: its record's number, from 1; 0 for none
    uint64_t damagedOffset = 0;        // ... and its offset
};

/// Splits the bytes of a journal into records. A record cut off at the end of the file, the
/// last record's payload garbled, or zeros up to the end are a torn tail (the service died
/// writing it and never answered it). Anything else is damage: false, *error names the record
/// (its number, from 1, and its offset) and what is wrong. A head whose check fails is damage
/// wherever it is; a first-version record that looks cut off is torn only when no whole record
/// starts anywhere after it.
bool decodeJournal(const std::string& bytes, tJournalContent* content, std::string* error);

/// Why a journal could not be read: the file, and the record and offset when the fault is in
/// its bytes (record 0 when the file itself could not be read).
struct tJournalFault {
    std::string file;
    size_t record = 0;
    uint64_t offset = 0;
    std::string message; // "FILE: record N at offset O: what", or "FILE: why"
};

/// What reading a journal's file found.
struct tJournalRead {
    bool ok = false;                   // false: fault says why
    std::vector<std::string> payloads; // every whole record, in order
    std::vector<uint64_t> offsets;     // ... and where each starts
    uint64_t size = 0;                 // bytes up to the end of the last whole record
    tJournalFault fault;
    std::string note;  // what was done to a torn tail; empty when nothing
    std::string bytes; // when the records do not decode: the file as read
};

/// Reads the journal at path; a missing file reads as empty. The file is opened without
/// following a link and read only when it is a regular file. A torn tail is copied to
/// PATH.torn-TIME beside it, then cut off the file; note then says so. Not ok for damage or a
/// file that cannot be read, and the file is left as it is.
tJournalRead readJournal(const std::string& path);

class cJournal {
public:
    /// Reads the journal at path as readJournal does, and appends after what it read.
    /// False with *fault for damage or a file that cannot be read.
    bool load(const std::string& path, std::vector<std::string>* payloads, tJournalFault* fault,
              std::string* note);

    /// Appends to the journal at path after what readJournal read from it (nothing, when it
    /// was not ok).
    void use(const std::string& path, const tJournalRead& read);

    /// Appends one record and flushes it to disk. A failed append is cut off the file at once
    /// where that works, the descriptor is closed, and needsRewrite() holds until the next
    /// rewrite: nothing is appended after bytes that may not be on the disk.
    bool append(std::string_view payload, std::string* error);

    /// An append failed since the last rewrite: the next record must go through rewrite.
    bool needsRewrite() const { return rewriteNeeded; }

    /// Replaces the journal by these records: a new file, flushed, renamed over the old one,
    /// the folder flushed; then appends go to the new file.
    bool rewrite(const std::vector<std::string>& payloads, std::string* error);

    /// Records after the header: those the file held when it was read or rewritten, and
    /// those appended since.
    size_t appendedSinceRewrite() const { return appended; }

    /// The offset of a record the last load read (its number from 1); past the last one, the
    /// end of what was read.
    uint64_t recordOffset(size_t number) const
    {
        return number >= 1 && number <= offsets.size() ? offsets[number - 1] : goodSize;
    }

private:
    std::string path;
    cAppendFile file;
    size_t appended = 0;
    std::vector<uint64_t> offsets; // of the records the last load read
    uint64_t goodSize = 0;         // the file's size up to its last whole, flushed record
    bool rewriteNeeded = false;    // an append failed: its bytes may still be in the file
    std::string encoded;           // the record being appended
};

} // namespace nChassisRouted
