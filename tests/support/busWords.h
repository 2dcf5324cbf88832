// busWords.h - the bridge writes the router is documented to make, for tests to compare
// with what reached the bus. Header-only, so any test program can use it.
#pragma once

#include "support/cRecordingSysModWrapper.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace nQV7730TriggerRouter_14_1 {

using tRouteKey = std::tuple<int, int, int>; // source segment, line, destination segment
using tRoutes = std::map<tRouteKey, int>;    // remembered routes in key order, with their mode

/// The four control writes that reset both bridges.
inline std::vector<tBusWrite> resetWrites()
{
    return {{0x5A, 0x66, 0x0400, 0},
            {0x5A, 0x76, 0x0400, 0},
            {0x5A, 0x66, 0x0004, 0},
            {0x5A, 0x76, 0x0004, 0}};
}

/// Direction, mode and enable words of one route.
inline std::vector<tBusWrite> routeWrites(int from, int line, int to, int mode)
{
    const uint8_t command = from <= 2 && to <= 2 ? 0x68 : 0x78;
    const uint16_t lineBits = static_cast<uint16_t>(line * 8);
    return {{0x5A, command, static_cast<uint16_t>(lineBits + (from < to ? 3 : 2)), 0},
            {0x5A, command, static_cast<uint16_t>(lineBits + (mode == 1 ? 7 : 6)), 0},
            {0x5A, command, static_cast<uint16_t>(lineBits + 1), 0}};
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
