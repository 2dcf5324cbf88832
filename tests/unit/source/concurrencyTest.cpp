// concurrencyTest.cpp - threads setting and clearing routes on one chassis and on several
// through the exports: no request is torn apart on the bus and no route is lost.
#include "qv7730tr.h"

#include "support/busWords.h"
#include "support/cRecordingSysModWrapper.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace nQV7730TriggerRouter_14_1;

namespace {

// Eight threads set and clear random routes on four chassis through the exports while a ninth
// opens and closes other chassis. Two threads share a chassis but not a line, so a thread's own
// record says how its lines must end up. After the joins, the test replays the writes recorded for
// a chassis, checks that the words of a request stand together, and compares the end state with
// the merged records. A power resume then has to write the remembered routes.
constexpr int chassisCount = 4;
constexpr int threadsPerChassis = 2; // each owns four of the eight lines
constexpr int requestsPerThread = 1500;

using tKey = std::tuple<int, int, int>; // from, line, to

// The words of the last request on each (bridge command, line): a route's three or a clear's one.
using tLineState = std::map<std::pair<int, int>, std::vector<tBusWrite>>;

// Filled by one thread without a lock and read after that thread is joined. The two maps differ on
// purpose: remembered keeps both directions of a line apart, while lastWords is overwritten by
// whichever request last used the same command and line.
struct tThreadResult {
    std::map<tKey, int> remembered; // key -> mode
    tLineState lastWords;
};

const std::array<std::pair<int, int>, 4> directions = {{{1, 2}, {2, 1}, {2, 3}, {3, 2}}};

} // namespace

TEST(Concurrency, RequestsOnOneAndOnSeveralChassisStayWholeAndNothingIsLost)
{
    cRecordingWrapperFactory factory;
    ASSERT_EQ(ChassisRoute_Initialize(), 0);
    std::vector<uint64_t> handles(chassisCount);
    for (int c = 0; c < chassisCount; ++c)
        ASSERT_EQ(ChassisRoute_OpenChassis(("chassis" + std::to_string(c)).c_str(), &handles[c]),
                  0);

    // Sized before the first thread starts, because the threads keep references into it and a
    // reallocation would leave these dangling.
    std::vector<tThreadResult> results(chassisCount * threadsPerChassis);
    std::vector<std::thread> threads;
    for (int t = 0; t < chassisCount * threadsPerChassis; ++t) {
        threads.emplace_back([t, &handles, &results] {
            const uint64_t handle = handles[t / threadsPerChassis];
            const int firstLine = (t % threadsPerChassis) * 4;
            // A fixed seed per thread repeats its requests from run to run; the interleaving of
            // the threads still varies.
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            tThreadResult& result = results[t];
            for (int i = 0; i < requestsPerThread; ++i) {
                const int line = firstLine + static_cast<int>(random() % 4);
                const auto direction = directions[random() % 4];
                const tKey key{direction.first, line, direction.second};
                // About a third of the requests are clears, many of them for routes that are not
                // set. Those must succeed and reach the bus too, or the count of requests below
                // would not match.
                if (random() % 3 == 0) {
                    ASSERT_EQ(ChassisRoute_ClearRoute(handle, direction.first, line,
                                                      direction.second, line),
                              0);
                    result.remembered.erase(key);
                    const auto cleared = clearWrites(direction.first, line, direction.second);
                    result.lastWords[{cleared[0].command, line}] = cleared;
                    continue;
                }
                const int mode = line <= 3 ? static_cast<int>(random() % 2) : 0;
                ASSERT_EQ(ChassisRoute_SetRoute(handle, direction.first, line, direction.second,
                                                line, mode),
                          0);
                result.remembered[key] = mode;
                const auto words = routeWrites(direction.first, line, direction.second, mode);
                result.lastWords[{words[0].command, line}] = words;
            }
        });
    }
    // Meanwhile other chassis come and go under the manager's lock.
    std::thread churn([] {
        // Five names take turns, and each is closed before it comes round again, so no opening
        // here meets a name still in use.
        for (int i = 0; i < 300; ++i) {
            uint64_t handle = 0;
            const std::string name = "churn" + std::to_string(i % 5);
            ASSERT_EQ(ChassisRoute_OpenChassis(name.c_str(), &handle), 0);
            ChassisRoute_CloseChassis(handle);
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    churn.join();

    for (int c = 0; c < chassisCount; ++c) {
        // Replay the bus log: every set is three contiguous words of one line, a direction, a
        // mode and the enable, and every clear one disable word.
        const std::vector<tBusWrite> writes =
            factory.wrapperFor("chassis" + std::to_string(c))->writes();
        tLineState state;
        size_t sets = 0;
        size_t clears = 0;
        // The log begins with the words written by the opening, which belong to no request.
        for (size_t i = resetWrites().size(); i < writes.size(); ++i) {
            const int line = lineOfWord(writes[i].data);
            const uint16_t subCommand = subCommandOfWord(writes[i].data);
            if (subCommand == subCommandDisable) {
                state[{writes[i].command, line}] = {writes[i]};
                ++clears;
                continue;
            }
            ASSERT_TRUE(subCommand == subCommandSourceHigher || subCommand == subCommandSourceLower)
                << "torn request at " << i;
            // Checked before the two following words are read, as a set cut off at the end of the
            // log would be read out of bounds.
            ASSERT_LT(i + 2, writes.size());
            const uint16_t mode = writes[i + 1].data;
            ASSERT_TRUE(mode == routeWord(line, subCommandModeZero) ||
                        mode == routeWord(line, subCommandModeOne))
                << "torn request at " << i;
            ASSERT_EQ(writes[i + 2].data, routeWord(line, subCommandEnable));
            ASSERT_EQ(writes[i + 1].command, writes[i].command);
            ASSERT_EQ(writes[i + 2].command, writes[i].command);
            state[{writes[i].command, line}] = {writes[i], writes[i + 1], writes[i + 2]};
            ++sets;
            // Together with the loop's own step this moves three words on: a set at index 8 is
            // followed by a request at 11.
            i += 2;
        }
        EXPECT_EQ(sets + clears, static_cast<size_t>(threadsPerChassis * requestsPerThread));

        std::map<tKey, int> expectedRoutes;
        tLineState expectedState;
        for (int t = c * threadsPerChassis; t < (c + 1) * threadsPerChassis; ++t) {
            // insert keeps an existing entry, which loses nothing here because the two threads'
            // lines, and so their keys, are disjoint.
            expectedRoutes.insert(results[t].remembered.begin(), results[t].remembered.end());
            expectedState.insert(results[t].lastWords.begin(), results[t].lastWords.end());
        }
        EXPECT_EQ(state, expectedState) << "chassis " << c;

        // The remembered routes, with their latest modes, are what a resume programs.
        auto bus = factory.wrapperFor("chassis" + std::to_string(c));
        // Drops the words of the requests so that the log holds what the resume writes and nothing
        // else.
        bus->clearWrites();
        ASSERT_EQ(ChassisRoute_NotifyPowerResumeEvent(handles[c]), 0);
        EXPECT_EQ(bus->writes(), restoreWrites(expectedRoutes)) << "chassis " << c;
    }
    ChassisRoute_Finalize();
}
