// cSessionMapManagerTest.cpp - the set of held session handles: the lowest free one across
// every level of its bitmap (one word, two levels, three levels), against a model.
#include "source/cSessionMapManager.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace nQV7730TriggerRouter_14_1;

// Held in order past 64 (a second level) and 4,096 (a third), every handle is the next; freed
// ones anywhere below come back lowest first.
TEST(HandleSet, HandsOutTheLowestFreeAcrossLevels)
{
    tHandleSet handles;
    for (uint64_t handle = 0; handle < 5000; ++handle) {
        ASSERT_EQ(handles.lowestFree(), handle);
        handles.hold(handle);
    }
    EXPECT_EQ(handles.lowestFree(), 5000u);
    for (const uint64_t freed : {4999u, 4096u, 4095u, 64u, 63u, 0u})
        handles.release(freed);
    for (const uint64_t expected : {0u, 63u, 64u, 4095u, 4096u, 4999u, 5000u}) {
        EXPECT_EQ(handles.lowestFree(), expected);
        handles.hold(expected);
    }
}

// Random holds of the lowest free handle and releases of held ones, against a model: the held
// handles, the released ones below the highest ever held, and the one above it.
TEST(HandleSet, AgreesWithAModelThroughRandomHoldsAndReleases)
{
    tHandleSet handles;
    std::set<uint64_t> held;
    std::set<uint64_t> released;
    uint64_t neverHeld = 0;
    std::mt19937 random(7730);
    for (int step = 0; step < 30000; ++step) {
        // Mostly holding at first, so that the set grows past two levels, then balanced.
        const bool release = !held.empty() && random() % 100 < (step < 10000 ? 20u : 50u);
        if (release) {
            auto victim = held.lower_bound(random() % (*held.rbegin() + 1));
            if (victim == held.end())
                victim = held.begin();
            handles.release(*victim);
            released.insert(*victim);
            held.erase(victim);
            continue;
        }
        const uint64_t expected = released.empty() ? neverHeld : *released.begin();
        const uint64_t lowest = handles.lowestFree();
        ASSERT_EQ(lowest, expected) << "step " << step;
        handles.hold(lowest);
        held.insert(lowest);
        if (released.erase(lowest) == 0)
            ++neverHeld;
    }
    EXPECT_GT(held.size(), 64u);
}
