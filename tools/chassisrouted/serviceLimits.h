// serviceLimits.h - every number that bounds the service, in one place, each with the README's
// words. The settings structs take their defaults from here; the configuration file may change
// those marked "configurable" (decodeLimits).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nChassisRouted::nLimits {

// Requests.
constexpr size_t bodyBytes = size_t{64} * 1024;         // "request bodies 64 KiB"
constexpr size_t headBytes = size_t{16} * 1024;         // "heads 16 KiB"
constexpr std::chrono::milliseconds requestTime{10000}; // "10 s from a request's first byte to
                                                        // its end"
constexpr std::chrono::milliseconds idleTime{60000};    // "60 s idle on a kept-alive connection"
constexpr std::chrono::milliseconds writeTime{30000};   // "30 s per write"
constexpr std::chrono::milliseconds refusalDrainTime{1000}; // reading after a refusal
// At the end, answers still being made get this long to be written.
constexpr std::chrono::milliseconds stopGrace{2000};
// A peer's user name is looked up again after this long, so that a renamed user shows soon.
constexpr std::chrono::milliseconds userNameMemory{10000};
constexpr size_t longestClientName = 64;   // "a client name: 1 to 64 bytes of UTF-8"
constexpr size_t longestChassisName = 255; // "a chassis name must be 1 to 255 bytes of UTF-8"

// Connections: "each listener has limits of its own, so that nothing on one can use up the
// other". All configurable.
constexpr size_t tcpConnections = 128;       // "TCP: 128 connections"
constexpr size_t waitingTcpConnections = 16; // "At most 16 of them may be waiting, i.e. not
                                             // yet have shown the token"
constexpr std::chrono::milliseconds waitingTime{5000}; // "a waiting one that sends no byte for
                                                       // 5 s is closed"
constexpr size_t localConnections = 128;               // "Unix socket: 128 connections"
constexpr size_t localConnectionsPerUid = 32;          // "at most 32 per peer uid"

// Event streams.
constexpr size_t eventStreams = 16;                   // "at most 16 streams"; configurable
constexpr size_t largestStreamBacklog = 1 << 20;      // bytes an event stream may owe its
                                                      // reader before it is closed
constexpr std::chrono::milliseconds heartbeat{15000}; // ": heartbeat every 15 s"
constexpr std::chrono::milliseconds eventRetry{2000}; // the stream's "retry:", also the
                                                      // page's pause before reopening
constexpr size_t changeHistory = 1024;                // "a ring of 1024 events"; configurable

// Chassis.
constexpr size_t chassis = 1024;     // "At most 1,024 chassis open or opening"; configurable
constexpr size_t failedChassis = 64; // "Failed chassis that a client's request named count
                                     // apart, at most 64"; configurable
constexpr std::chrono::milliseconds holdTime{20000}; // held requests "get `unavailable` after
                                                     // 20 s"
constexpr std::chrono::milliseconds reloadWatch{50}; // how often a reload looks for held requests
                                                     // whose time is up
constexpr int restoreAttempts = 3;                   // a failed restore is tried this often
constexpr std::chrono::milliseconds restorePause{1000}; // between two attempts
constexpr size_t compactAfter = 1000;        // journal records after the header before a rewrite
constexpr uint32_t largestRecord = 1u << 20; // bytes of one journal record

// Leases.
constexpr std::chrono::milliseconds leaseClockCheck{60000}; // "a lease's timer waits at most a
                                                            // minute": a clock set is seen
constexpr std::chrono::milliseconds leaseExpiryRetry{1000}; // a lapsed lease whose end the
                                                            // journal refused is tried again

// The log.
constexpr size_t logQueueLines = 4096;                   // lines waiting to be written, at most
constexpr std::chrono::milliseconds logFoldWindow{1000}; // one line of a client's refusals per
                                                         // window
constexpr size_t logFoldedClients = 4096;                // clients whose refusals are folded

} // namespace nChassisRouted::nLimits

namespace nChassisRouted {

/// The limits a station may set in the configuration file's "limits" object; the rest are
/// fixed. Read at the start only: a SIGHUP keeps those the service started with.
struct tConfiguredLimits {
    size_t tcpConnections = nLimits::tcpConnections;
    size_t waitingTcpConnections = nLimits::waitingTcpConnections;
    size_t localConnections = nLimits::localConnections;
    size_t localConnectionsPerUid = nLimits::localConnectionsPerUid;
    size_t eventStreams = nLimits::eventStreams;
    size_t changeHistory = nLimits::changeHistory;
    size_t chassis = nLimits::chassis;
    size_t failedChassis = nLimits::failedChassis;
};

/// Reads the "limits" object of a configuration file's text (its other fields are read by
/// decodeConfiguration); the defaults when there is none. False with the reason in *error for
/// an unknown key, a value that is not a whole number or one outside its range.
bool decodeLimits(const std::string& text, tConfiguredLimits* limits, std::string* error);

} // namespace nChassisRouted
