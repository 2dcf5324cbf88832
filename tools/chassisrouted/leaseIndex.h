// leaseIndex.h - what leases need beyond one chassis: the index from a lease's id to the chassis
// that holds it (a request names a lease by its id alone), new ids, and deadlines as wall-clock
// UTC text and back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace nChassisRouted {

/// Milliseconds since 1970-01-01 UTC, now.
int64_t utcMilliseconds();

/// "2027-01-01T06:00:00.000Z" for milliseconds since 1970-01-01 UTC.
std::string utcText(int64_t milliseconds);

/// The milliseconds of a time utcText wrote; false for any other text.
bool readUtcText(const std::string& text, int64_t* milliseconds);

/// "l-" and 16 random lowercase hex digits from the system's random source; empty when it fails.
std::string newLeaseId();

/// Lease id to chassis name, for every lease of every chassis the service holds; any thread.
class cLeaseIndex {
public:
    /// False when the id is known already (on another chassis, or a new id that repeats one).
    bool add(const std::string& id, const std::string& chassis);
    void remove(const std::string& id);
    /// The chassis holding the lease; false when none does.
    bool find(const std::string& id, std::string* chassis) const;

private:
    mutable std::mutex lock; // guards chassisOf
    std::map<std::string, std::string> chassisOf;
};

} // namespace nChassisRouted
