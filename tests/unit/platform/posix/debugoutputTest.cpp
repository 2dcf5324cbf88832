// debugoutputTest.cpp - standard error that nobody reads: a pipe or socket that is full never
// holds up a request, the flags of descriptor 2 stay as the host set them, and the lines that
// go out are whole, after a count of the ones dropped or cut; many threads writing into slow
// pipes and stream sockets; and the choice of output by QV7730TR_DEBUG_OUTPUT.
#if !defined(_WIN32)

#include "qv7730tr.h"

#include "platform/qvplatform.h"
#include "support/cRecordingSysModWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char routeLine[] =
    "[  qv7730tr|      source\\cSmBusTriggerRouter|0301] Restoring Route: \n";

enum class tChannel { pipe, socket };

// Standard error moved to one end of a fresh pipe or socket pair, filled until it takes no
// more; put back on destruction.
class cFullStandardError {
public:
    explicit cFullStandardError(tChannel channel)
    {
        int ends[2] = {-1, -1};
        const bool made = channel == tChannel::pipe
                              ? pipe(ends) == 0
                              : socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0;
        if (!made)
            return;
        reader = ends[0];
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        // Filled through a description of the test's own, so that descriptor 2 stays blocking.
        const int filler =
            channel == tChannel::pipe
                ? open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK)
                : dup(ends[1]);
        if (channel == tChannel::socket)
            fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        const std::vector<char> block(4096, 'x');
        for (int i = 0; i < 100000 && ::write(filler, block.data(), block.size()) > 0; ++i) {
        }
        for (int i = 0; i < 100000 && ::write(filler, block.data(), 1) > 0; ++i) {
        }
        close(filler);
        if (channel == tChannel::socket)
            fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        ready = saved >= 0;
    }
    ~cFullStandardError()
    {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        if (reader >= 0)
            close(reader);
    }
    cFullStandardError(const cFullStandardError&) = delete;
    cFullStandardError& operator=(const cFullStandardError&) = delete;

    bool isReady() const { return ready; }

    // Puts standard error back and drains the channel, so that a writer blocked in it goes on
    // (and writes what follows to the real standard error).
    void release()
    {
        if (saved >= 0)
            dup2(saved, STDERR_FILENO);
        drain();
    }

    // Reads until nothing more comes within a short wait; the text without the filling.
    std::string drain()
    {
        std::string text;
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);
        char buffer[4096];
        for (int idle = 0; idle < 20;) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<size_t>(got));
                idle = 0;
                continue;
            }
            ++idle;
            usleep(1000);
        }
        return text.substr(std::min(text.find_first_not_of('x'), text.size()));
    }

private:
    int reader = -1;
    int saved = -1;
    bool ready = false;
};

class DebugOutputNeverBlocks : public testing::TestWithParam<tChannel> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ChassisRoute_Initialize(), 0);
        ASSERT_EQ(ChassisRoute_OpenChassis("Maker##7730##a##b", &session), 0);
        for (int line = 0; line < 8; ++line)
            ASSERT_EQ(ChassisRoute_SetRoute(session, 1, line, 2, line, 0), 0);
    }
    void TearDown() override { ChassisRoute_Finalize(); }

    nQV7730TriggerRouter_14_1::cRecordingWrapperFactory factory;
    uint64_t session = 0;
};

} // namespace

TEST_P(DebugOutputNeverBlocks, ResumesCompleteAndTheLinesThatGoOutAreWhole)
{
    cFullStandardError standardError(GetParam());
    ASSERT_TRUE(standardError.isReady());
    const int flagsBefore = fcntl(STDERR_FILENO, F_GETFL);
    // 2,000 resumes of 8 routes write 16,000 lines into a channel that takes none of them.
    auto resumes = std::async(std::launch::async, [this] {
        int failures = 0;
        for (int resume = 0; resume < 2000; ++resume)
            failures += ChassisRoute_NotifyPowerResumeEvent(session) != 0;
        return failures;
    });
    const bool finished = resumes.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished)
        standardError.release(); // frees the blocked writer, so that the test can end
    ASSERT_TRUE(finished) << "a resume blocked on the full standard error";
    EXPECT_EQ(resumes.get(), 0);
    EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL), flagsBefore);

    // With room again, the next resume's lines go out whole, after the count of those dropped.
    standardError.drain();
    ASSERT_EQ(ChassisRoute_NotifyPowerResumeEvent(session), 0);
    const std::string text = standardError.drain();
    std::string expected;
    for (int line = 0; line < 8; ++line)
        expected += routeLine;
    const std::string note =
        "qv7730tr: 16000 debug output lines dropped: standard error was full\n";
    EXPECT_EQ(text, note + expected);
}

INSTANTIATE_TEST_SUITE_P(Channels, DebugOutputNeverBlocks,
                         testing::Values(tChannel::pipe, tChannel::socket),
                         [](const testing::TestParamInfo<tChannel>& info) {
                             return info.param == tChannel::pipe ? "Pipe" : "Socket";
                         });

namespace {

using nQV7730TriggerRouter_14_1::osOutputDebugString;

enum class tStream { pipe, tcp, unixStream };

constexpr int writerThreads = 8;
constexpr int linesPerThread = 7500; // 60,000 lines in all

// The two ends of a channel with small buffers: a 4 KiB pipe, or a loopback TCP connection or
// an AF_UNIX stream pair with send and receive buffers of a few KiB.
struct tChannelEnds {
    int reader = -1;
    int writer = -1;
};

void shrinkBuffer(int socket, int option)
{
    const int size = 2048;
    setsockopt(socket, SOL_SOCKET, option, &size, sizeof size);
}

bool openTcp(tChannelEnds* channel)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    shrinkBuffer(listener, SO_RCVBUF); // the accepted end inherits it
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* const generic = reinterpret_cast<sockaddr*>(&address);
    bool made = bind(listener, generic, sizeof address) == 0 && listen(listener, 1) == 0 &&
                getsockname(listener, generic, &length) == 0;
    if (made) {
        channel->writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        shrinkBuffer(channel->writer, SO_SNDBUF);
        made = connect(channel->writer, generic, sizeof address) == 0 &&
               (channel->reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
    }
    close(listener);
    return made;
}

bool openChannel(tStream stream, tChannelEnds* channel)
{
    int ends[2] = {-1, -1};
    switch (stream) {
    case tStream::pipe:
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        channel->reader = ends[0];
        channel->writer = ends[1];
        return true;
    case tStream::unixStream:
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        channel->reader = ends[0];
        channel->writer = ends[1];
        shrinkBuffer(channel->writer, SO_SNDBUF);
        shrinkBuffer(channel->reader, SO_RCVBUF);
        return true;
    case tStream::tcp: return openTcp(channel);
    }
    return false;
}

// Bytes still on their way from the writer to the reader.
int bytesInFlight(tStream stream, const tChannelEnds& channel)
{
    int unread = 0;
    int unsent = 0;
    ioctl(channel.reader, FIONREAD, &unread);
    if (stream != tStream::pipe)
        ioctl(channel.writer, TIOCOUTQ, &unsent);
    return unread + unsent;
}

// Reads a few dozen bytes at a time with a short pause between, and after each of the first
// four 16 KiB stops for longer than a line may wait, until the end of the stream.
std::string readSlowly(int reader)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t nextStall = 16384;
    char piece[61];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = read(reader, piece, sizeof piece);
        if (got == 0)
            break;
        if (got > 0)
            text.append(piece, static_cast<size_t>(got));
        const bool stall = text.size() >= nextStall && nextStall <= 4 * 16384;
        if (stall)
            nextStall += 16384;
        usleep(stall ? 150000 : 20);
    }
    return text;
}

// What a reader made of the stream: whole trace lines, the reports' counts, the lines that are
// a cut trace line, and the lines that are none of these.
struct tReading {
    uint64_t wholeLines = 0;
    uint64_t reportedDropped = 0;
    uint64_t reportedCut = 0;
    uint64_t cutLinesSeen = 0;
    std::vector<std::string> malformed;
};

tReading readLines(const std::string& text, uint64_t written)
{
    static const std::regex report("qv7730tr: ([0-9]+) debug output lines dropped(?:, ([0-9]+) "
                                   "cut short)?: standard error was full");
    const std::string whole(routeLine, sizeof routeLine - 2); // without its line feed
    const std::string reportStart = "qv7730tr: ";
    tReading reading;
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    if (!text.empty() && text.back() != '\n')
        reading.malformed.push_back("unfinished at the end: " + lines.back());
    // A cut line, or a cut report, ends where the next report starts its fresh line.
    const auto startsLikeReport = [&](const std::string& line) {
        const size_t shared = std::min(line.size(), reportStart.size());
        return !line.empty() && line.find('[') == std::string::npos &&
               line.compare(0, shared, reportStart, 0, shared) == 0;
    };
    const auto reportFollows = [&](size_t index) {
        return index + 1 < lines.size() && startsLikeReport(lines[index + 1]);
    };
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        std::smatch counts;
        if (line == whole) {
            ++reading.wholeLines;
        } else if (std::regex_match(line, counts, report)) {
            const uint64_t dropped = std::stoull(counts[1].str());
            const uint64_t cut = counts[2].matched ? std::stoull(counts[2].str()) : 0;
            if (dropped > written || cut > written)
                reading.malformed.push_back(line);
            reading.reportedDropped += dropped;
            reading.reportedCut += cut;
        } else if (!line.empty() && whole.compare(0, line.size(), line) == 0 &&
                   reportFollows(index)) {
            ++reading.cutLinesSeen;
        } else if (startsLikeReport(line) && reportFollows(index)) {
            // a report cut short: its counts come again in the next one
        } else {
            reading.malformed.push_back(line);
        }
    }
    return reading;
}

class DebugOutputConcurrency : public testing::TestWithParam<tStream> {};

} // namespace

// Eight threads write 60,000 lines into a channel whose reader is slow: every line the reader
// gets is whole (a line a stream socket took in part is finished, or cut and reported), every
// report's count is one that was lost, and the counts and the lines received add up.
TEST_P(DebugOutputConcurrency, EveryLineArrivesWholeOrIsCounted)
{
    tChannelEnds channel;
    ASSERT_TRUE(openChannel(GetParam(), &channel));
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(channel.writer, STDERR_FILENO), STDERR_FILENO);
    auto received = std::async(std::launch::async, readSlowly, channel.reader);

    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int thread = 0; thread < writerThreads; ++thread)
        writers.emplace_back([&go] {
            while (!go.load())
                std::this_thread::yield();
            // Paced, so that the reader's stalls find lines half written.
            for (int line = 0; line < linesPerThread; ++line) {
                osOutputDebugString(routeLine);
                usleep(10);
            }
        });
    go = true;
    for (std::thread& writer : writers)
        writer.join();
    // Once the reader has caught up, one more line carries the last report.
    for (int wait = 0; wait < 5000 && bytesInFlight(GetParam(), channel) != 0; ++wait)
        usleep(1000);
    osOutputDebugString(routeLine);
    const uint64_t written = writerThreads * linesPerThread + 1;

    dup2(saved, STDERR_FILENO);
    close(saved);
    close(channel.writer);
    const std::string text = received.get();
    close(channel.reader);

    const tReading reading = readLines(text, written);
    EXPECT_TRUE(reading.malformed.empty())
        << reading.malformed.size() << " malformed lines, the first: " << reading.malformed[0];
    EXPECT_EQ(reading.wholeLines + reading.reportedDropped + reading.reportedCut, written)
        << reading.wholeLines << " whole, " << reading.reportedDropped << " dropped, "
        << reading.reportedCut << " cut";
    EXPECT_EQ(reading.cutLinesSeen, reading.reportedCut);
    EXPECT_GT(reading.wholeLines, 0U);
    EXPECT_GT(reading.reportedDropped, 0U); // the reader was slow enough to lose lines
}

INSTANTIATE_TEST_SUITE_P(Channels, DebugOutputConcurrency,
                         testing::Values(tStream::pipe, tStream::tcp, tStream::unixStream),
                         [](const testing::TestParamInfo<tStream>& info) {
                             switch (info.param) {
                             case tStream::pipe: return "Pipe";
                             case tStream::tcp: return "Tcp";
                             case tStream::unixStream: return "UnixStream";
                             }
                             return "";
                         });

namespace {

// What QV7730TR_DEBUG_OUTPUT names; "@" stands for a fresh folder of the test's own.
enum class tPrepared { nothing, existingFile, fifo, fullFifo };

struct tOutputCase {
    const char* name;
    const char* setting; // null: not set
    tPrepared prepared;  // what the test puts at @/out before the first line
    const char* onStandardError;
    const char* inFile; // what @/out holds afterwards (a FIFO: what its reader gets); null: none
};

constexpr char emptyNote[] = "qv7730tr: QV7730TR_DEBUG_OUTPUT is empty: the debug output goes to "
                             "standard error\nfirst line\nsecond line\n";
constexpr char folderNote[] =
    "qv7730tr: QV7730TR_DEBUG_OUTPUT names a file that cannot be "
    "opened (Is a directory): the debug output goes to standard error\nfirst line\nsecond line\n";
constexpr char missingNote[] =
    "qv7730tr: QV7730TR_DEBUG_OUTPUT names a file that cannot be opened (No such file or "
    "directory): the debug output goes to standard error\nfirst line\nsecond line\n";
constexpr char fifoNote[] =
    "qv7730tr: QV7730TR_DEBUG_OUTPUT names a file that cannot be opened (No such device or "
    "address): the debug output goes to standard error\nfirst line\nsecond line\n";
constexpr char twoLines[] = "first line\nsecond line\n";

const tOutputCase outputCases[] = {
    {"Unset", nullptr, tPrepared::nothing, twoLines, nullptr},
    {"Stderr", "stderr", tPrepared::nothing, twoLines, nullptr},
    {"None", "none", tPrepared::nothing, "", nullptr},
    {"NewFile", "@/out", tPrepared::nothing, "", twoLines},
    {"ExistingFileAppended", "@/out", tPrepared::existingFile, "",
     "kept\nfirst line\nsecond line\n"},
    {"Empty", "", tPrepared::nothing, emptyNote, nullptr},
    {"Folder", "@", tPrepared::nothing, folderNote, nullptr},
    {"MissingFolder", "@/missing/out", tPrepared::nothing, missingNote, nullptr},
    // Opening a FIFO for writing waits for a reader, unless it does not wait at all.
    {"FifoWithoutReader", "@/out", tPrepared::fifo, fifoNote, nullptr},
    // A full FIFO drops the first line; emptied, it gets the count before the second.
    {"FullFifo", "@/out", tPrepared::fullFifo, "",
     "qv7730tr: 1 debug output lines dropped: the debug output file was full\nsecond line\n"},
};

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What a non-blocking reader can read now.
std::string readWaiting(int reader)
{
    std::string text;
    char piece[4096];
    for (ssize_t got; (got = read(reader, piece, sizeof piece)) > 0;)
        text.append(piece, static_cast<size_t>(got));
    return text;
}

// A reader for the FIFO at path, which is filled until it takes no more.
int fillFifo(const std::string& path)
{
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    fcntl(filler, F_SETPIPE_SZ, 4096);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && ::write(filler, block.data(), block.size()) > 0; ++i) {
    }
    for (int i = 0; i < 4096 && ::write(filler, block.data(), 1) > 0; ++i) {
    }
    close(filler);
    return reader;
}

// Runs in a fresh process, whose first lines these are: writes two lines, the second after the
// setting is gone (it is read once), and returns 0 when both went where they should.
int runOutputCase(const tOutputCase& outputCase)
{
    alarm(10); // an open or a write that waits ends the process, and the case fails
    umask(0);
    char folderTemplate[] = "/tmp/qv7730tr-output-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate) != nullptr ? folderTemplate : "";
    const std::string out = folder + "/out";
    if (outputCase.prepared == tPrepared::existingFile) {
        std::ofstream(out) << "kept\n";
        chmod(out.c_str(), 0644);
    }
    if (outputCase.prepared == tPrepared::fifo || outputCase.prepared == tPrepared::fullFifo)
        mkfifo(out.c_str(), 0600);
    const int fifoReader = outputCase.prepared == tPrepared::fullFifo ? fillFifo(out) : -1;
    if (outputCase.setting != nullptr) {
        std::string setting = outputCase.setting;
        if (setting[0] == '@')
            setting.replace(0, 1, folder);
        setenv("QV7730TR_DEBUG_OUTPUT", setting.c_str(), 1);
    }
    const std::string captured = folder + "/stderr";
    const int capture = open(captured.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int saved = dup(STDERR_FILENO);
    dup2(capture, STDERR_FILENO);
    osOutputDebugString("first line\n");
    unsetenv("QV7730TR_DEBUG_OUTPUT");
    if (fifoReader >= 0)
        readWaiting(fifoReader);
    osOutputDebugString("second line\n");
    dup2(saved, STDERR_FILENO);

    std::string failures;
    const std::string onStandardError = fileText(captured);
    if (onStandardError != outputCase.onStandardError)
        failures += "standard error: [" + onStandardError + "]\n";
    struct stat file;
    const bool fileMade =
        outputCase.prepared == tPrepared::nothing && stat(out.c_str(), &file) == 0;
    if (outputCase.inFile == nullptr && fileMade)
        failures += "a file was made\n";
    if (outputCase.inFile != nullptr) {
        const std::string inFile = fifoReader >= 0 ? readWaiting(fifoReader) : fileText(out);
        if (inFile != outputCase.inFile)
            failures += "file: [" + inFile + "]\n";
    }
    if (outputCase.inFile != nullptr && stat(out.c_str(), &file) == 0 &&
        (file.st_mode & 0777) != (outputCase.prepared == tPrepared::existingFile ? 0644U : 0600U))
        failures += "file mode " + std::to_string(file.st_mode & 0777) + "\n";
    std::fputs(failures.c_str(), stderr);
    unlink(captured.c_str());
    unlink(out.c_str());
    rmdir((folder + "/missing").c_str());
    rmdir(folder.c_str());
    return failures.empty() ? 0 : 1;
}

void PrintTo(const tOutputCase& outputCase, std::ostream* out) { *out << outputCase.name; }

class DebugOutputSetting : public testing::TestWithParam<tOutputCase> {};

} // namespace

// Each case in a process of its own, started afresh: the setting is read at the first line.
TEST_P(DebugOutputSetting, LinesGoWhereItSays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(runOutputCase(GetParam())), testing::ExitedWithCode(0), "^$");
}

INSTANTIATE_TEST_SUITE_P(Settings, DebugOutputSetting, testing::ValuesIn(outputCases),
                         [](const testing::TestParamInfo<tOutputCase>& info) {
                             return std::string(info.param.name);
                         });

#endif
