// journal.h - the state journal of one chassis: records that each carry their length and a
// CRC, appended and flushed before the change they describe is answered, and compacted by
// writing a new file and renaming it over the old one.
#pragma once

#include "serviceos.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nChassisRouted {

/// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
uint32_t crc32(const void* data, size_t size);

/// One record on disk: length (4 bytes, low first), CRC-32 of the payload (4 bytes, low first),
/// then the payload.
std::string encodeRecord(std::string_view payload);
/// The same into *record, which keeps its room.
void encodeRecordInto(std::string_view payload, std::string* record);

/// What reading a journal found.
struct tJournalContent {
    std::vector<std::string> payloads; // every whole record, in order
    uint64_t validSize = 0;            // bytes up to the end of the last whole record
    bool tornTail = false;             // the last record was cut off or garbled: dropped
};

/// Splits the bytes of a journal into records. A record cut off at the end of the file, or the
/// last record garbled, is a torn tail (the service died writing it and never answered it).
/// A bad record with anything after it is damage: false, and *error names the record (its
/// number, from 1, and its offset) and what is wrong.
bool decodeJournal(const std::string& bytes, tJournalContent* content, std::string* error);

class cJournal {
public:
    /// Reads the journal at path; a missing file reads as empty. A torn tail is cut off the
    /// file. False with "FILE: record N at offset O: what" in *error for damage, and the file
    /// is left as it is.
    bool load(const std::string& path, std::vector<std::string>* payloads, std::string* error);

    /// Appends one record and flushes it to disk.
    bool append(std::string_view payload, std::string* error);

    /// Replaces the journal by these records: a new file, flushed, renamed over the old one,
    /// the folder flushed; then appends go to the new file.
    bool rewrite(const std::vector<std::string>& payloads, std::string* error);

    /// Records appended since the last load or rewrite.
    size_t appendedSinceRewrite() const { return appended; }

private:
    std::string path;
    cAppendFile file;
    size_t appended = 0;
    std::string encoded; // the record being appended
};

} // namespace nChassisRouted
