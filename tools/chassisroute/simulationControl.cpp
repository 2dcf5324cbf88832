// simulationControl.cpp - binding the simulation's control functions by name, and reading its
// log text, which may grow between asking for its size and fetching it.
#include "simulationControl.h"

#include <vector>

namespace nChassisRoute {

namespace {

constexpr uint32_t firstLogBuffer = 64 * 1024;
constexpr int logAttempts = 4;

template <typename tFunction>
bool bindOne(const cLoadedLibrary& library, const char* name, tFunction* function,
             std::string* missing)
{
    *function = reinterpret_cast<tFunction>(library.symbol(name));
    if (*function == nullptr && missing->empty())
        *missing = name;
    return *function != nullptr;
}

} // namespace

bool cSimulationControl::loadFile(const std::string& path, std::string* error)
{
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
    bindOne(library, "QV7730Sim_GetView", &getViewFunction, &missing);
    bindOne(library, "QV7730Sim_GetDeviceState", &getDeviceStateFunction, &missing);
    bindOne(library, "QV7730Sim_PowerLoss", &powerLossFunction, &missing);
    bindOne(library, "QV7730Sim_ReadLog", &readLogFunction, &missing);
    bindOne(library, "QV7730Sim_ClearLog", &clearLogFunction, &missing);
    if (!missing.empty()) {
        *error = library.path() + " is not the simulated system module: it has no " + missing;
        return false;
    }
    bound = true;
    return true;
}

int32_t cSimulationControl::getView(const std::string& moduleId1, const std::string& moduleId2,
                                    tQV7730SimLineView (&view)[qv7730simViewEntries]) const
{
    return getViewFunction(moduleId1.c_str(), moduleId2.c_str(), view, qv7730simViewEntries);
}

int32_t cSimulationControl::getDeviceState(const std::string& moduleId1,
                                           const std::string& moduleId2,
                                           tQV7730SimDeviceState* state) const
{
    return getDeviceStateFunction(moduleId1.c_str(), moduleId2.c_str(), state);
}

int32_t cSimulationControl::powerLoss(const std::string& moduleId1,
                                      const std::string& moduleId2) const
{
    return powerLossFunction(moduleId1.c_str(), moduleId2.c_str());
}

int32_t cSimulationControl::readLog(std::string* text) const
{
    std::vector<char> buffer(firstLogBuffer);
    int32_t result = qv7730simErrorBufferTooSmall;
    for (int attempt = 0; attempt < logAttempts && result == qv7730simErrorBufferTooSmall;
         ++attempt) {
        uint32_t needed = 0;
        result = readLogFunction(buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
        if (result == qv7730simErrorBufferTooSmall)
            buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
    }
    if (result == qv7730simSuccess)
        text->assign(buffer.data());
    return result;
}

int32_t cSimulationControl::clearLog() const { return clearLogFunction(); }

} // namespace nChassisRoute
