// powerEvents.h - notices the end of a sleep: logind's PrepareForSleep(false) on the system
// bus (Linux, through sd-bus), PBT_APMRESUMEAUTOMATIC (Windows: a hidden window, or the
// service manager's power event in service mode). posix/ and win32/ implement it.
#pragma once

#include <functional>
#include <memory>

namespace nChassisRouted {

class cPowerEvents {
public:
    /// Calls onResume, on a thread of its own, after each resume. A missing system bus is not
    /// fatal: it says so on standard error once and tries again.
    explicit cPowerEvents(std::function<void()> onResume);
    ~cPowerEvents();
    cPowerEvents(const cPowerEvents&) = delete;
    cPowerEvents& operator=(const cPowerEvents&) = delete;

private:
    struct tImpl;
    std::unique_ptr<tImpl> impl;
};

} // namespace nChassisRouted
