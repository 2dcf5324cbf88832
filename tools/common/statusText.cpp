// statusText.cpp - the code texts: the library's from qv7730tr_codes.h, which the build makes
// from qv7730tr.h; the simulation's from a table that repeats the words of qv7730sim.h.
#include "statusText.h"

#include "qv7730tr.h"
#include "qv7730tr_codes.h"
#include "sim/qv7730sim.h"

namespace nChassisRoute {

namespace {

// The constant's name is the text the header gives it.
#define QV7730TR_CODE_TEXT(name, meaning)                                                          \
    {                                                                                              \
        name, #name, meaning                                                                       \
    }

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

template <size_t count>
const tCodeText* find(const tCodeText (&table)[count], int32_t code)
{
    for (const tCodeText& entry : table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

std::string kindAndCode(int32_t code)
{
    return (code < 0 ? "error " : "warning ") + std::to_string(code);
}

// A warning's meaning may start with "warning: "; the line says so already.
std::string meaningOf(const tCodeText& entry)
{
    constexpr char warningPrefix[] = "warning: ";
    std::string meaning = entry.meaning;
    if (entry.code > 0 && meaning.compare(0, sizeof warningPrefix - 1, warningPrefix) == 0)
        return meaning.substr(sizeof warningPrefix - 1);
    return meaning;
}

} // namespace

std::vector<tCodeText> libraryCodes()
{
    std::vector<tCodeText> codes;
    for (int32_t index = 0; index < QV7730TR_CODE_COUNT; ++index) {
        const int32_t code = qv7730trCodeAt(index);
        if (code != QV7730TR_SUCCESS)
            codes.push_back({code, qv7730trCodeName(code), qv7730trCodeMeaning(code)});
    }
    return codes;
}

std::string describeLibraryStatus(int32_t code)
{
    if (code == 0)
        return std::string();
    if (const char* name = qv7730trCodeName(code))
        return kindAndCode(code) + ' ' + name + ": " +
               meaningOf({code, name, qv7730trCodeMeaning(code)});
    return kindAndCode(code) + ": a code of the system-module library, passed on unchanged "
                               "(qv7730tr.h does not list it)";
}

std::string describeSimulationStatus(int32_t code)
{
    if (code == 0)
        return std::string();
    if (const tCodeText* entry = find(simulationCodeTable, code))
        return "simulation " + kindAndCode(code) + ' ' + entry->name + ": " + meaningOf(*entry);
    return "simulation " + kindAndCode(code) + ": a code qv7730sim.h does not list";
}

} // namespace nChassisRoute
