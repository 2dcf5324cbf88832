// libraryLookup.cpp - the library answers a failed opening with a code only; this repeats its
// lookup (registry value, loading, the four functions) to say which step failed and where.
#include "libraryLookup.h"

#include "toolos.h"

#include "qv7730tr.h"

namespace nChassisRoute {

namespace {

constexpr char separator[] = "##";

// The functions the library binds in every system-module library.
const char* const systemModuleFunctions[] = {
    "PXISA_SystemModule_SMBusOperation", "PXISA_SystemModule_GetCount",
    "PXISA_SystemModule_GetInformation", "PXISA_SystemModule_GetChassisEEPROM"};

// The codes an opening leaves when the system-module library is not found, not loaded or not
// bound, or its key cannot be named.
bool comesFromTheLookup(int32_t code)
{
    switch (code) {
    case QV7730TR_ERROR_DEVICE:
    case QV7730TR_ERROR_INVALID_PARAMETER:
    case QV7730TR_ERROR_NOT_FOUND:
    case QV7730TR_ERROR_LIBRARY_VALUE_NOT_TEXT:
    case QV7730TR_ERROR_UNTRANSLATABLE_TEXT:
    case QV7730TR_ERROR_TEXT_CONVERSION: return true;
    default: return false;
    }
}

} // namespace

bool splitChassisName(const std::string& name, std::string (&fields)[4])
{
    size_t start = 0;
    for (int field = 0; field < 3; ++field) {
        const size_t end = name.find(separator, start);
        if (end == std::string::npos)
            return false;
        fields[field] = name.substr(start, end - start);
        start = end + 2;
    }
    fields[3] = name.substr(start);
    return true;
}

std::string systemModuleLookupNote(const std::string& chassisName, int32_t code, bool* notFound)
{
    bool ignored = false;
    bool& failed = notFound != nullptr ? *notFound : ignored;
    failed = true;
    if (!comesFromTheLookup(code))
        return std::string();
    std::string fields[4];
    if (!splitChassisName(chassisName, fields))
        return "a chassis name is manufacturer##model##moduleId1##moduleId2, and this one has "
               "fewer than three \"##\"";
    const tRegisteredLibrary found = osFindRegisteredLibrary(fields[0], fields[1]);
    if (!found.failure.empty())
        return "looked for the system-module library in " + found.where + ", which " +
               found.failure;
    cLoadedLibrary library;
    std::string reason;
    if (!library.loadRegistered(fields[0], fields[1], &reason))
        return reason;
    for (const char* function : systemModuleFunctions)
        if (library.symbol(function) == nullptr)
            return "the system-module library " + found.path + ", named by " + found.where +
                   ", has no function " + function;
    failed = false;
    return "the system-module library is " + found.path + ", named by " + found.where +
           "; it loads and has the four functions";
}

} // namespace nChassisRoute
