// chassisOwnerLogTest.cpp - the log lines of one chassis over a fake library: what each names,
// what the bridges were sent, and the priority its outcome gets.
#include "chassisOwner.h"
#include "fakeLibrary.h"
#include "logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace nChassisRouted {
namespace {

#if defined(_WIN32)
const std::string info, warning, error; // no journald: no prefixes
#else
// Journald reads a leading "<n>" as the syslog level: 6 is info, 4 warning, 3 error. On Windows
// the three are empty, so the same expected texts hold there without a prefix.
const std::string info = "<6>", warning = "<4>", error = "<3>";
#endif

// Drives a real cChassisOwner over the fake library and compares the text that reached the
// logger's sink. The owners are locals of the test bodies, so they are gone before the library,
// feed, pool and logger they refer to.
class cChassisOwnerLogTest : public testing::Test {
protected:
    cChassisOwnerLogTest()
    {
        tLoggerSettings logSettings;
        logSettings.priorities = true;
        // The sink ignores its priority argument: with priorities on, the level stands in the line
        // itself, where the expected texts check it.
        log = std::make_unique<cLogger>(
            [this](tLogPriority, const std::string& line) {
                std::lock_guard<std::mutex> guard(linesLock);
                lines.push_back(line);
            },
            logSettings);
    }
    void TearDown() override { std::remove(path.c_str()); }

    std::unique_ptr<cChassisOwner> makeOwner(const std::string& journal)
    {
        // The third value is the number of records after which the journal is written anew. At
        // 1000 no test here reaches it.
        tOwnerSettings settings{2, std::chrono::milliseconds(1), 1000, nullptr};
        settings.log = log.get();
        auto owner = std::make_unique<cChassisOwner>("Q##7730##sim##1", journal, library, feed,
                                                     pool, settings);
        std::string reason;
        std::string note;
        // A journal that does not exist yet has to load without an error, since the tests start
        // with no file. This is EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(owner->loadJournal(&reason, &note)) << reason;
        return owner;
    }
    static tChangeBody route(const char* client, int32_t from, int32_t to, int32_t line)
    {
        tChangeBody body;
        body.client = client;
        body.route = tRouteValues{from, line, to, line};
        return body;
    }
    std::vector<std::string> written()
    {
        // Flushed before linesLock is taken: the sink needs that lock to deliver a line, so
        // flushing under it could wait for ever.
        log->flush();
        std::lock_guard<std::mutex> guard(linesLock);
        // Leaves the list empty, so each call returns only what was logged since the one before.
        return std::exchange(lines, {});
    }

    const std::string path = testing::TempDir() + "chassisrouted-log-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid()) + ".journal";
    const std::string chassis = "chassis=\"Q##7730##sim##1\"";
    cFakeLibrary library;
    cChangeFeed feed{16, 1};
    cJobPool pool{1};
    std::mutex linesLock;
    std::vector<std::string> lines;
    // Declared last and so destroyed first, while the lines and linesLock its sink uses still
    // exist.
    std::unique_ptr<cLogger> log;
};

TEST_F(cChassisOwnerLogTest, EachOutcomeItsLineAndPriority)
{
    auto owner = makeOwner(path);
    owner->change(tEndpoint::set, route("alice", 1, 2, 5));
    owner->change(tEndpoint::set, route("bob", 3, 2, 5));   // refused before any bus traffic
    owner->change(tEndpoint::set, route("alice", 2, 2, 2)); // values the library refuses
    tChangeBody reserve;
    reserve.client = "bob";
    reserve.segment = 3;
    reserve.line = 6;
    owner->change(tEndpoint::reserve, reserve);
    owner->resume("power resume");
    // The whole list is compared, so an extra line fails too, such as one for the opening that the
    // first change brings about. A refusal by the owner's own rules names no calls; one by the
    // library shows the call and its code. Both are warnings.
    EXPECT_EQ(written(),
              (std::vector<std::string>{
                  info + "set " + chassis +
                      " client=\"alice\" route=1:5>2:5 sent=SetRoute(1:5>2:5 mode 0):0 code=0",
                  warning + "refused set " + chassis +
                      " client=\"bob\" route=3:5>2:5: conflict: segment 2 line 5 is driven "
                      "already by route 1:5>2:5 of alice",
                  warning + "set " + chassis +
                      " client=\"alice\" route=2:2>2:2 sent=SetRoute(2:2>2:2 mode 0):-313065 "
                      "code=-313065 (QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT)",
                  info + "reserve " + chassis + " client=\"bob\" line=3:6 sent=nothing code=0",
                  info + "resume " + chassis +
                      " reason=\"power resume\" sent=NotifyPowerResumeEvent():0 attempts=1 code=0",
              }));

    // A failed bus write is an error; the line says what was sent and its code.
    library.fail(-8);
    owner->change(tEndpoint::set, route("alice", 1, 2, 6));
    const std::vector<std::string> failed = written();
    ASSERT_EQ(failed.size(), 1u);
    // rfind with position 0 finds the text only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(
        failed[0].rfind(error + "set " + chassis +
                            " client=\"alice\" route=1:6>2:6 sent=SetRoute(1:6>2:6 mode 0):-8",
                        0),
        0u)
        << failed[0];
    EXPECT_NE(failed[0].find(" code=-8 (QV7730TR_ERROR_BUS_FAILURE)"), std::string::npos)
        << failed[0];
}

TEST_F(cChassisOwnerLogTest, AChangeOfStepsNamesItsStepsAndItsUndo)
{
    auto owner = makeOwner(path);
    tChangeBody body;
    body.client = "alice";
    tStep set;
    set.route = tRouteValues{1, 5, 3, 5};
    tStep reserve;
    reserve.kind = tStep::tKind::reserve;
    reserve.segment = 3;
    reserve.line = 5;
    body.steps = {set, reserve};
    // The set 1:5>3 takes two calls, 1:5>2:5 and 2:5>3:5, and the second one fails. The undo
    // clears both parts in reverse order, the failed one included, and the reserve step is never
    // reached.
    library.fail(-8, 2);
    owner->change(tEndpoint::chassisChanges, body);
    // Steps count from 0, so this one is logged as step=1. The valid step 0 is not sent either.
    body.steps[1].segment = 4; // refused by the rules, before any call
    owner->change(tEndpoint::chassisChanges, body);
    EXPECT_EQ(written(),
              (std::vector<std::string>{
                  error + "changes " + chassis +
                      " client=\"alice\" steps=set 1:5>3,reserve 3:5 sent=SetRoute(1:5>2:5 mode "
                      "0):0,SetRoute(2:5>3:5 mode 0):-8,ClearRoute(2:5>3:5):0,ClearRoute(1:5>2:5):0"
                      " undone code=-8 (QV7730TR_ERROR_BUS_FAILURE)",
                  warning + "refused changes " + chassis +
                      " client=\"alice\" step=1: bad_request: step 1 (reserve 4:5): a "
                      "reservation names a segment 1 to 3 and a line 0 to 7",
              }));
}

TEST_F(cChassisOwnerLogTest, FailedOpeningAndAChangeTheJournalDidNotTake)
{
    library.openCode = -52006;
    auto failing = makeOwner(path);
    failing->change(tEndpoint::set, route("alice", 1, 2, 5));
    std::vector<std::string> logged = written();
    // One change gives two lines: the failed opening as an error, then the refusal of the change
    // as a warning.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].rfind(
                  error + "failed " + chassis + " code=-52006 (QV7730TR_ERROR_NOT_FOUND) at ", 0),
              0u)
        << logged[0];
    EXPECT_EQ(logged[1].rfind(
                  warning + "refused " + chassis + " client=\"alice\": the chassis failed at ", 0),
              0u)
        << logged[1];

    // A journal in a folder that does not exist takes no record: the change is answered 503.
    library.openCode = 0;
    // Loading passes here although the folder is missing; only writing the record fails.
    auto unjournalled =
        makeOwner(testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/x.journal");
    EXPECT_EQ(unjournalled->change(tEndpoint::set, route("alice", 1, 2, 5)).status, 503u);
    logged = written();
    ASSERT_EQ(logged.size(), 1u);
    // An error and not a "refused" warning, because the library had already been called when the
    // journal failed.
    EXPECT_EQ(logged[0].rfind(error + "set " + chassis + " client=\"alice\" route=1:5>2:5 ", 0), 0u)
        << logged[0];
    EXPECT_NE(logged[0].find(" unavailable: the change reached the library but not the journal: "),
              std::string::npos)
        << logged[0];
}

} // namespace
} // namespace nChassisRouted
