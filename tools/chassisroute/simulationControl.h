// simulationControl.h - the simulated chassis's own control functions (sim/qv7730sim.h),
// reached by loading the simulation library itself: route diagram and view, device state,
// transaction log and power loss.
#pragma once

#include "toolos.h"

#include "sim/qv7730sim.h"

#include <cstdint>
#include <string>

namespace nChassisRoute {

class cSimulationControl {
public:
    /// Loads the simulation from path and binds its control functions. False with the reason
    /// in *error, also when the library is not the simulation.
    bool loadFile(const std::string& path, std::string* error);

    /// The same for the library registered for manufacturer and model.
    bool loadRegistered(const std::string& manufacturer, const std::string& model,
                        std::string* error);

    bool isLoaded() const { return bound; }

    /// Each returns the simulation's code (qv7730sim.h).
    int32_t formatView(const std::string& moduleId1, const std::string& moduleId2,
                       std::string* text) const;
    int32_t view(const std::string& moduleId1, const std::string& moduleId2,
                 tQV7730SimLineView (&lines)[qv7730simViewEntries]) const;
    int32_t deviceState(const std::string& moduleId1, const std::string& moduleId2,
                        tQV7730SimDeviceState* state) const;
    int32_t powerLoss(const std::string& moduleId1, const std::string& moduleId2) const;
    int32_t readLog(std::string* text) const;
    int32_t clearLog() const;

private:
    bool bind(std::string* error);

    cLoadedLibrary library;
    bool bound = false;
    decltype(&QV7730Sim_FormatView) formatViewFunction = nullptr;
    decltype(&QV7730Sim_GetView) viewFunction = nullptr;
    decltype(&QV7730Sim_GetDeviceState) deviceStateFunction = nullptr;
    decltype(&QV7730Sim_PowerLoss) powerLossFunction = nullptr;
    decltype(&QV7730Sim_ReadLog) readLogFunction = nullptr;
    decltype(&QV7730Sim_ClearLog) clearLogFunction = nullptr;
};

} // namespace nChassisRoute
