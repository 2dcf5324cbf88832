// statusText.cpp - the code tables. Values come from the headers themselves; the names and
// meanings repeat the headers' own words, and a test compares them with qv7730tr.h.
#include "statusText.h"

#include "qv7730tr.h"
#include "sim/qv7730sim.h"

namespace nChassisRoute {

namespace {

// The constant's name is the text the header gives it.
#define QV7730TR_CODE_TEXT(name, meaning)                                                          \
    {                                                                                              \
        name, #name, meaning                                                                       \
    }

// Keeps the library's codes apart from the simulation's, because the two sets overlap: -52006 is
// QV7730TR_ERROR_NOT_FOUND here and qv7730simErrorNoChassis in the table below. Success has no
// entry; describeLibraryStatus answers for 0 before it searches. The test
// CodesAgreeWithThePublicHeader expects the wording and the order of qv7730tr.h, so a code added
// there needs its entry at the same place here.
const tCodeText libraryCodeTable[] = {
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_CHASSIS_IN_USE,
                       "the chassis name is open in another session"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_EMPTY_CHASSIS_NAME, "the chassis name is empty (or null)"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_LINE_OUT_OF_RANGE, "a trigger line number is above 7"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_LINES_DIFFER, "source and destination lines differ"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_SEGMENT_OUT_OF_RANGE, "a segment number is outside 1 to 3"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT,
                       "segments are equal or not neighbours"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_INVALID_MODE, "the route mode is neither 0 nor 1"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_INVALID_SESSION,
                       "the handle names no open session (or the library is not initialised)"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_NULL_HANDLE_POINTER,
                       "the place for the session handle is null"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_MODE_NOT_ON_LINE, "mode 1 requested on a line above 3"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_NOT_INITIALIZED,
                       "OpenChassis before Initialize or after Finalize"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_NOT_BOUND,
                       "the chassis's system-module library was never bound: its opening failed"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_LIBRARY_VALUE_NOT_TEXT,
                       "the registry value \"Library\" is not a string type"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_BUS_FAILURE,
                       "a bridge write failed on the bus (-52022, -52020, -52018, -52010, -52009, "
                       "-52008 or -52006 from the system-module library)"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_UNTRANSLATABLE_TEXT,
                       "a text holds characters that cannot be converted"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_TEXT_CONVERSION, "a text conversion failed otherwise"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_MEMORY_FULL, "memory exhausted"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_NOT_SUPPORTED, "the system reports an unsupported request"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_DEVICE, "a registry access failed, or an information request "
                                              "used a selector of the wrong kind"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_INVALID_PARAMETER,
                       "a malformed chassis name, or the system-module library or one of its "
                       "functions cannot be loaded"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_NOT_FOUND, "nothing found: no system module counted, or a "
                                                 "missing registry key or value"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_TIMEOUT, "the system reports a time-out"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_INTERNAL, "the system reports an internal error"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_ACCESS_DENIED, "the system denies access"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_NOT_READY, "the system reports a device not ready"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_END_OF_FILE, "the system reports the end of a file"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_ALREADY_EXISTS, "the system reports an existing object"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_BUFFER_TOO_SMALL, "the system reports a buffer too small"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_DEVICE_REMOVED, "the system reports a removed device"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_SYSTEM_639, "the system reports its error 639"),
    QV7730TR_CODE_TEXT(QV7730TR_ERROR_BUSY, "the system reports a busy resource"),
    QV7730TR_CODE_TEXT(QV7730TR_WARNING_IO_PENDING, "warning: the system reports pending I/O"),
};

// Searched by describeSimulationStatus alone. The names are those of the constants in qv7730sim.h,
// since the macro turns its first argument into text; renaming a constant there changes what a
// user reads.
const tCodeText simulationCodeTable[] = {
    QV7730TR_CODE_TEXT(qv7730simErrorMemory, "memory exhausted"),
    QV7730TR_CODE_TEXT(qv7730simErrorInvalidArgument,
                       "null pointer, value out of range, bad counts"),
    QV7730TR_CODE_TEXT(qv7730simErrorNoChassis, "no configured chassis has these identifiers"),
    QV7730TR_CODE_TEXT(qv7730simErrorStateFolder,
                       "the state folder cannot be used: I/O or a malformed file"),
    QV7730TR_CODE_TEXT(qv7730simErrorNotOwner, "release by a process that does not hold the bus"),
    QV7730TR_CODE_TEXT(qv7730simErrorNoDevice, "no device answers at the address"),
    QV7730TR_CODE_TEXT(qv7730simErrorBufferTooSmall, "the caller's buffer cannot hold the result"),
    QV7730TR_CODE_TEXT(qv7730simErrorUnsupported, "the device refuses the transaction or the word"),
    QV7730TR_CODE_TEXT(qv7730simErrorBusBusy, "another process holds the bus"),
};

#undef QV7730TR_CODE_TEXT

// Takes the table as a reference to an array, so its length is deduced and the loop cannot run
// past the end. The result points into the static table and stays valid for the whole run; null
// means the code is not listed, which both callers answer with a text of their own.
template <size_t count>
const tCodeText* find(const tCodeText (&table)[count], int32_t code)
{
    for (const tCodeText& entry : table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// The sign decides the word: -8 gives "error -8" and 52011 gives "warning 52011". Callers must
// deal with 0 first, since it would come out as "warning 0".
std::string kindAndCode(int32_t code)
{
    return (code < 0 ? "error " : "warning ") + std::to_string(code);
}

// A warning's meaning may start with "warning: "; the line says so already.
std::string meaningOf(const tCodeText& entry)
{
    // sizeof counts the terminating null too, so the prefix is sizeof warningPrefix - 1, that is 9
    // characters, both for the comparison and for the cut.
    constexpr char warningPrefix[] = "warning: ";
    const std::string meaning = entry.meaning;
    // For 52011 the table says "warning: the system reports pending I/O"; without this cut the
    // line would read "warning 52011 QV7730TR_WARNING_IO_PENDING: warning: ...". Error codes keep
    // their meaning untouched, and a meaning shorter than the prefix simply does not match.
    if (entry.code > 0 && meaning.compare(0, sizeof warningPrefix - 1, warningPrefix) == 0)
        return meaning.substr(sizeof warningPrefix - 1);
    return meaning;
}

} // namespace

// Hands out the table itself, not a copy, so the caller must not free it. count is written without
// a check and must not be null.
const tCodeText* libraryCodes(size_t* count)
{
    *count = sizeof libraryCodeTable / sizeof libraryCodeTable[0];
    return libraryCodeTable;
}

// Turns a code into one line without a line end, in one of three forms: nothing for 0, kind,
// number, name and meaning for a listed code, and kind and number with a remark for the rest.
std::string describeLibraryStatus(int32_t code)
{
    if (code == 0)
        return std::string();
    if (const tCodeText* entry = find(libraryCodeTable, code))
        return kindAndCode(code) + ' ' + entry->name + ": " + meaningOf(*entry);
    // An unlisted code still shows its number, so that it can be looked up elsewhere: -52099
    // starts "error -52099: a code of the system-module library".
    return kindAndCode(code) + ": a code of the system-module library, passed on unchanged "
                               "(qv7730tr.h does not list it)";
}

// Works like describeLibraryStatus on the other table. The leading "simulation" tells the reader
// which of the two meanings of a shared number applies.
std::string describeSimulationStatus(int32_t code)
{
    if (code == 0)
        return std::string();
    if (const tCodeText* entry = find(simulationCodeTable, code))
        return "simulation " + kindAndCode(code) + ' ' + entry->name + ": " + meaningOf(*entry);
    return "simulation " + kindAndCode(code) + ": a code qv7730sim.h does not list";
}

} // namespace nChassisRoute
