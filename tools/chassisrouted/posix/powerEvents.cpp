// powerEvents.cpp (Linux) - logind's PrepareForSleep(false) through sd-bus, which honours
// DBUS_SYSTEM_BUS_ADDRESS. The match names logind's bus name, so the bus delivers the signal
// of its owner only.
#include "powerEvents.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace nChassisRouted {

namespace {

constexpr auto reconnectPause = std::chrono::seconds(10);
constexpr uint64_t waitMicroseconds = 200000; // how soon the thread sees that it must end

} // namespace

// onResume is set before the thread starts and is called on that thread. stopping is atomic
// because the destructor sets it while the thread reads it.
struct cPowerEvents::tImpl {
    std::function<void()> onResume;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Called from within sd_bus_process in run, so a slow onResume holds up the loop and the
    // destructor.
    static int onSignal(sd_bus_message* message, void* data, sd_bus_error*)
    {
        // An int and not a bool: sd-bus stores a D-Bus boolean in an int. The signal carries true
        // before the sleep and false after the resume, and only false counts here.
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) >= 0 && !starting)
            static_cast<tImpl*>(data)->onResume();
        return 0;
    }

    // Sleeps in steps of 100 ms, so that the destructor need not wait out the ten seconds.
    void pause()
    {
        const auto until = std::chrono::steady_clock::now() + reconnectPause;
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    void run()
    {
        // True while an outage has been reported, so that repeated failed attempts print one line
        // and the return of the bus prints one more.
        bool told = false;
        while (!stopping) {
            sd_bus* bus = nullptr;
            int result = sd_bus_open_system(&bus);
            // The match is given no slot, so it lives and dies with this connection; each new
            // connection has to add it again.
            if (result >= 0)
                result = sd_bus_match_signal(
                    bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                    "org.freedesktop.login1.Manager", "PrepareForSleep", &tImpl::onSignal, this);
            if (result < 0) {
                if (!told)
                    std::fprintf(stderr,
                                 "chassisrouted: no system bus (%s): power resumes are not "
                                 "noticed; trying again every %lld s\n",
                                 std::strerror(-result),
                                 static_cast<long long>(reconnectPause.count()));
                told = true;
                sd_bus_flush_close_unref(bus);
                pause();
                continue;
            }
            if (told)
                std::fprintf(stderr, "chassisrouted: the system bus is back: power resumes are "
                                     "noticed again\n");
            told = false;
            while (!stopping) {
                result = sd_bus_process(bus, nullptr);
                if (result < 0)
                    break; // the bus went away: connect again
                // A result above 0 means that something was handled and more may be queued, so the
                // loop waits only on 0. The wait ends after 200 ms at the latest, to look at
                // stopping.
                if (result == 0 && sd_bus_wait(bus, waitMicroseconds) < 0)
                    break;
            }
            sd_bus_flush_close_unref(bus);
            // The loss counts as reported, so a failed reconnect stays quiet and a successful one
            // says that the bus is back.
            if (!stopping) {
                std::fprintf(stderr, "chassisrouted: lost the system bus; trying again\n");
                told = true;
                pause();
            }
        }
    }
};

cPowerEvents::cPowerEvents(std::function<void()> onResume) : impl(std::make_unique<tImpl>())
{
    impl->onResume = std::move(onResume);
    // Started last, since run reads impl and onResume at once.
    impl->thread = std::thread([this] { impl->run(); });
}

cPowerEvents::~cPowerEvents()
{
    // Set before the join, which would otherwise never return. The object must not be destroyed
    // from within onResume, as the thread would then join itself.
    impl->stopping = true;
    impl->thread.join();
}

} // namespace nChassisRouted
