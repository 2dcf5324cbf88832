// status.cpp - the status record's writers.
#include "qvvorn/status.h"

#include <cstring>

namespace nQV7730TriggerRouter_14_1 {

namespace {

constexpr size_t componentField = sizeof(tStatusRecord::component);
constexpr size_t fileField = sizeof(tStatusRecord::file);
constexpr size_t shortenedHalf = 49; // a long path keeps 49 characters on each side of ".."

// Copies until the text's NUL or the field is full, zero-fills the rest, ends with NUL.
void copyField(char* field, size_t fieldSize, const char* text)
{
    size_t copied = 0;
    while (copied < fieldSize && text[copied] != '\0') {
        field[copied] = text[copied];
        ++copied;
    }
    std::memset(field + copied, 0, fieldSize - copied);
    field[fieldSize - 1] = '\0';
}

} // namespace

tStatusRecord makeStatusRecord()
{
    tStatusRecord status{};
    status.size = statusRecordSize;
    return status;
}

void recordStatus(tStatusRecord* status, int32_t code, const char* component, const char* file,
                  uint32_t line)
{
    status->code = code;
    if (status->size < statusRecordSize)
        return;
    copyField(status->component, componentField, component);
    copyField(status->file, fileField, file);
    const size_t pathLength = std::strlen(file);
    if (pathLength >= fileField) {
        std::memcpy(status->file + shortenedHalf, "..", 2);
        std::memcpy(status->file + shortenedHalf + 2, file + pathLength - shortenedHalf,
                    shortenedHalf);
        status->file[fileField - 1] = '\0';
    }
    status->line = line;
    status->reserved = 0;
}

void clearStatus(tStatusRecord* status)
{
    status->code = 0;
    if (status->size < statusRecordSize)
        return;
    status->component[0] = '\0';
    status->file[0] = '\0';
    status->line = 0;
    status->reserved = 0;
}

} // namespace nQV7730TriggerRouter_14_1
