// busWords.h - the reference model of the router's bridge writes, written once for every test
// that needs many words: the reset, the three words of a route, the word that clears one and a
// restore. Tests of the encoding itself assert the documented words as literals instead.
// Header-only, so any test program can use it.
#pragma once

#include "support/cRecordingSysModWrapper.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

using tRouteKey = std::tuple<int, int, int>; // source segment, line, destination segment
using tRoutes = std::map<tRouteKey, int>;    // remembered routes in key order, with their mode

constexpr uint8_t bridgeDeviceAddress = 0x5A;

/// Sub-commands, the low three bits of a route word; the line is the three bits above them.
enum tSubCommand : uint16_t {
    subCommandDisable = 0,
    subCommandEnable = 1,
    subCommandSourceHigher = 2, // the source is the bridge's higher-numbered segment
    subCommandSourceLower = 3,
    subCommandModeZero = 6,
    subCommandModeOne = 7,
};

inline uint16_t routeWord(int line, uint16_t subCommand)
{
    return static_cast<uint16_t>(line * 8 + subCommand);
}
inline int lineOfWord(uint16_t word) { return word >> 3; }
inline uint16_t subCommandOfWord(uint16_t word) { return word & 7; }

/// The route register of the bridge between two neighbouring segments: 0x68 joins 1 and 2,
/// 0x78 joins 2 and 3.
inline uint8_t routeCommand(int from, int to) { return from <= 2 && to <= 2 ? 0x68 : 0x78; }

/// The four control writes that reset both bridges.
inline std::vector<tBusWrite> resetWrites()
{
    return {{bridgeDeviceAddress, 0x66, 0x0400, 0},
            {bridgeDeviceAddress, 0x76, 0x0400, 0},
            {bridgeDeviceAddress, 0x66, 0x0004, 0},
            {bridgeDeviceAddress, 0x76, 0x0004, 0}};
}

/// Direction, mode and enable words of one route.
inline std::vector<tBusWrite> routeWrites(int from, int line, int to, int mode)
{
    const uint8_t command = routeCommand(from, to);
    const uint16_t direction = from < to ? subCommandSourceLower : subCommandSourceHigher;
    return {{bridgeDeviceAddress, command, routeWord(line, direction), 0},
            {bridgeDeviceAddress, command,
             routeWord(line, mode == 1 ? subCommandModeOne : subCommandModeZero), 0},
            {bridgeDeviceAddress, command, routeWord(line, subCommandEnable), 0}};
}

/// The one write that disables a route's line on its bridge.
inline std::vector<tBusWrite> clearWrites(int from, int line, int to)
{
    return {{bridgeDeviceAddress, routeCommand(from, to), routeWord(line, subCommandDisable), 0}};
}

/// What a resume writes for these remembered routes.
inline std::vector<tBusWrite> restoreWrites(const tRoutes& routes)
{
    std::vector<tBusWrite> writes = resetWrites();
    for (const auto& route : routes) {
        const auto words = routeWrites(std::get<0>(route.first), std::get<1>(route.first),
                                       std::get<2>(route.first), route.second);
        writes.insert(writes.end(), words.begin(), words.end());
    }
    return writes;
}

} // namespace nQV7730TriggerRouter_14_1
