// simulationControl.cpp - binding the simulation's control functions by name, and reading its
// texts, which may grow between asking for their size and fetching them.
#include "simulationControl.h"

#include <vector>

namespace nChassisRoute {

namespace {

// Finds the simulation's control functions in a loaded library by name and forwards calls to them.
// Either load method must succeed before any other call, because the forwarding methods use the
// bound pointers without testing them. Their int32_t results are the simulation's own codes,
// passed on unchanged. The two calls that return text share fetchText, which retries with a larger
// buffer.
constexpr uint32_t firstTextBuffer = 64 * 1024;
constexpr int textAttempts = 4;

template <typename tFunction>
bool bindOne(const cLoadedLibrary& library, const char* name, tFunction* function,
             std::string* missing)
{
    *function = reinterpret_cast<tFunction>(library.symbol(name));
    // Keeps the first name that was not found; later failures do not overwrite it, so the error
    // names one function.
    if (*function == nullptr && missing->empty())
        *missing = name;
    return *function != nullptr;
}

// Calls fetch(buffer, size, needed) with a buffer grown to what it asks for.
template <typename tFetch>
int32_t fetchText(tFetch fetch, std::string* text)
{
    std::vector<char> buffer(firstTextBuffer);
    int32_t result = qv7730simErrorBufferTooSmall;
    // The text can grow between two calls, so one retry may not be enough, and the limit keeps the
    // loop finite.
    for (int attempt = 0; attempt < textAttempts && result == qv7730simErrorBufferTooSmall;
         ++attempt) {
        uint32_t needed = 0;
        result = fetch(buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
        // Starting from 65536 bytes, a needed size of 70000 gives a buffer of 70000; a reported
        // size no larger than the current one doubles it to 131072, so each retry has more room.
        if (result == qv7730simErrorBufferTooSmall)
            buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
    }
    // The text is taken up to its terminating zero, not the full buffer. On any other result *text
    // keeps its old content.
    if (result == qv7730simSuccess)
        text->assign(buffer.data());
    return result;
}

} // namespace

bool cSimulationControl::loadFile(const std::string& path, std::string* error)
{
    // Binding runs only after the library has loaded, and both must succeed.
    return library.loadFile(path, error) && bind(error);
}

bool cSimulationControl::loadRegistered(const std::string& manufacturer, const std::string& model,
                                        std::string* error)
{
    return library.loadRegistered(manufacturer, model, error) && bind(error);
}

bool cSimulationControl::bind(std::string* error)
{
    std::string missing;
    bindOne(library, "QV7730Sim_FormatView", &formatViewFunction, &missing);
    bindOne(library, "QV7730Sim_GetView", &viewFunction, &missing);
    bindOne(library, "QV7730Sim_GetDeviceState", &deviceStateFunction, &missing);
    bindOne(library, "QV7730Sim_PowerLoss", &powerLossFunction, &missing);
    bindOne(library, "QV7730Sim_ReadLog", &readLogFunction, &missing);
    bindOne(library, "QV7730Sim_ClearLog", &clearLogFunction, &missing);
    // All six functions are required; bound becomes true only when none is missing.
    if (!missing.empty()) {
        *error = library.path() + " is not the simulated system module: it has no " + missing;
        return false;
    }
    bound = true;
    return true;
}

int32_t cSimulationControl::formatView(const std::string& moduleId1, const std::string& moduleId2,
                                       std::string* text) const
{
    return fetchText(
        [&](char* buffer, uint32_t size, uint32_t* needed) {
            return formatViewFunction(moduleId1.c_str(), moduleId2.c_str(), buffer, size, needed);
        },
        text);
}

// The reference to an array of fixed size lets the compiler reject a buffer of another length, so
// the count passed on matches the storage.
int32_t cSimulationControl::view(const std::string& moduleId1, const std::string& moduleId2,
                                 tQV7730SimLineView (&lines)[qv7730simViewEntries]) const
{
    return viewFunction(moduleId1.c_str(), moduleId2.c_str(), lines, qv7730simViewEntries);
}

int32_t cSimulationControl::deviceState(const std::string& moduleId1, const std::string& moduleId2,
                                        tQV7730SimDeviceState* state) const
{
    return deviceStateFunction(moduleId1.c_str(), moduleId2.c_str(), state);
}

int32_t cSimulationControl::powerLoss(const std::string& moduleId1,
                                      const std::string& moduleId2) const
{
    return powerLossFunction(moduleId1.c_str(), moduleId2.c_str());
}

int32_t cSimulationControl::readLog(std::string* text) const
{
    // The function already has the buffer, size, needed form fetchText expects, so it needs no
    // lambda to add module ids.
    return fetchText(readLogFunction, text);
}

int32_t cSimulationControl::clearLog() const { return clearLogFunction(); }

} // namespace nChassisRoute
