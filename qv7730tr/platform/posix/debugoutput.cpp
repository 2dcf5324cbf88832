// debugoutput.cpp (POSIX) - the debugger output: standard error, or what QV7730TR_DEBUG_OUTPUT
// names (nothing, or a file), chosen once at the first line. Lines from several threads never
// interleave, a full pipe or socket holds up the caller for at most 100 ms a line, and a line
// goes out whole or is dropped or cut, which the next line that goes out reports. The flags of
// descriptor 2, which the host shares, stay untouched.
#include "platform/qvplatform.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// written: all of it; partial: a first part (the count says how much); wouldBlock: nothing,
// and the channel is full.
enum class tOutcome { written, partial, wouldBlock, unsupported, failed };

struct tWrite {
    tOutcome outcome;
    size_t count; // bytes that went out
};

constexpr int noOutput = -1;                      // QV7730TR_DEBUG_OUTPUT=none
constexpr long finishLineNanoseconds = 100000000; // the longest wait for the rest of a line

// Lines dropped and lines cut since the last report; constant-initialised.
std::atomic<uint64_t> droppedLines{0};
std::atomic<uint64_t> cutLines{0};

tWrite outcomeOf(ssize_t written, size_t length)
{
    if (written == static_cast<ssize_t>(length))
        return {tOutcome::written, length};
    if (written > 0)
        return {tOutcome::partial, static_cast<size_t>(written)};
    if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
        return {tOutcome::wouldBlock, 0};
    // No such call, or a file that cannot write without waiting (a regular file, a terminal).
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ESPIPE)
        return {tOutcome::unsupported, 0};
    return {tOutcome::failed, 0};
}

// One write that never waits, when the kernel offers it for what the descriptor is (pipes,
// sockets and character devices on current kernels).
tWrite writeWithoutWaiting(int descriptor, const char* text, size_t length)
{
    iovec piece{const_cast<char*>(text), length};
    ssize_t written;
    do {
        written = pwritev2(descriptor, &piece, 1, -1, RWF_NOWAIT);
    } while (written < 0 && errno == EINTR);
    return outcomeOf(written, length);
}

// A blocking write of the whole text: for regular files and terminals, which a stalled reader
// cannot hold up. A signal or a full device may split it.
tWrite writeWhole(int descriptor, const char* text, size_t length)
{
    size_t done = 0;
    while (done != length) {
        const ssize_t written = ::write(descriptor, text + done, length - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return {tOutcome::failed, done};
        done += static_cast<size_t>(written);
    }
    return {tOutcome::written, length};
}

// Lines and reports go out under outputLock, so that a line started on a stream socket is
// finished before any other begins. It is released while waiting for room; only a terminal
// held by flow control, which every writer waits for anyway, is waited for with it held.
std::mutex outputLock;
bool lineOpen = false; // guarded by outputLock: a started line is being finished, unlocked
bool lineCut = false;  // guarded by outputLock: a line went out in part, unended

// Where the kernel has no waitless write for pipes: a non-blocking file description of our own
// for the pipe behind descriptor 2, opened through /proc and kept while descriptor 2 names the
// same pipe. (A file named by QV7730TR_DEBUG_OUTPUT is non-blocking already.)
int ownPipe = -1;        // guarded by outputLock
dev_t ownPipeDevice = 0; // guarded by outputLock
ino_t ownPipeInode = 0;  // guarded by outputLock

tWrite writeToPipe(int descriptor, const struct stat& pipe, const char* text, size_t length)
{
    if (descriptor != STDERR_FILENO)
        return outcomeOf(::write(descriptor, text, length), length);
    if (ownPipe < 0 || ownPipeDevice != pipe.st_dev || ownPipeInode != pipe.st_ino) {
        if (ownPipe >= 0)
            close(ownPipe);
        ownPipe = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ownPipeDevice = pipe.st_dev;
        ownPipeInode = pipe.st_ino;
        // Without /proc there is no way to write without possibly waiting: the line is dropped.
        if (ownPipe < 0)
            return {tOutcome::wouldBlock, 0};
    }
    ssize_t written;
    do {
        written = ::write(ownPipe, text, length); // at most 511 bytes: all or nothing
    } while (written < 0 && errno == EINTR);
    return outcomeOf(written, length);
}

// One attempt at text that never waits for a reader; called with outputLock held.
tWrite writeOnce(int descriptor, const char* text, size_t length)
{
    const tWrite direct = writeWithoutWaiting(descriptor, text, length);
    if (direct.outcome != tOutcome::wouldBlock && direct.outcome != tOutcome::unsupported)
        return direct;
    struct stat target;
    if (fstat(descriptor, &target) != 0)
        return {tOutcome::failed, 0};
    if (S_ISFIFO(target.st_mode))
        return direct.outcome == tOutcome::wouldBlock
                   ? direct
                   : writeToPipe(descriptor, target, text, length);
    if (S_ISSOCK(target.st_mode)) {
        if (direct.outcome == tOutcome::wouldBlock)
            return direct;
        ssize_t sent;
        do {
            sent = send(descriptor, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return outcomeOf(sent, length);
    }
    // A regular file or a terminal: as a plain write, also when the waitless one was busy.
    return writeWhole(descriptor, text, length);
}

timespec nowMonotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Waits until the descriptor takes more or the deadline passes; false once it has passed or
// the descriptor failed.
bool waitForRoom(int descriptor, const timespec& deadline)
{
    for (;;) {
        const timespec now = nowMonotonic();
        const long long left =
            (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
            (deadline.tv_nsec - now.tv_nsec);
        if (left <= 0)
            return false;
        pollfd target{descriptor, POLLOUT, 0};
        const int ready = poll(&target, 1, static_cast<int>((left + 999999) / 1000000));
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue; // the deadline decides
        if (ready < 0)
            return false;
        return (target.revents & POLLOUT) != 0 && (target.revents & (POLLERR | POLLHUP)) == 0;
    }
}

// Writes one line whole, or drops it (wouldBlock), or cuts it: a stream socket that takes only
// a first part gets the rest within 100 ms, with the lock released meanwhile (lines of other
// threads are dropped until then), and a line still unfinished then is cut. Called with guard
// holding outputLock.
tOutcome writeLine(std::unique_lock<std::mutex>& guard, int descriptor, const char* text,
                   size_t length)
{
    const tWrite first = writeOnce(descriptor, text, length);
    if (first.outcome == tOutcome::written)
        lineCut = false;
    if (first.outcome != tOutcome::partial)
        return first.outcome;
    size_t done = first.count;
    lineOpen = true;
    timespec deadline = nowMonotonic();
    deadline.tv_nsec += finishLineNanoseconds;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (done != length) {
        guard.unlock();
        const bool room = waitForRoom(descriptor, deadline);
        guard.lock();
        if (!room)
            break;
        const tWrite more = writeOnce(descriptor, text + done, length - done);
        done += more.count;
        if (more.outcome != tOutcome::written && more.outcome != tOutcome::partial &&
            more.outcome != tOutcome::wouldBlock)
            break;
    }
    lineOpen = false;
    lineCut = text[done - 1] != '\n';
    return done == length ? tOutcome::written : tOutcome::partial;
}

// Writes the report of what was dropped or cut, when there is one; false when a line may not
// follow it (a cut line waits for its report, which starts a fresh line). Called with guard
// holding outputLock.
bool reportLosses(std::unique_lock<std::mutex>& guard, int descriptor)
{
    // Each count is taken once, so that two threads never report the same lines.
    const uint64_t dropped = droppedLines.exchange(0, std::memory_order_relaxed);
    const uint64_t cut = cutLines.exchange(0, std::memory_order_relaxed);
    if (dropped == 0 && cut == 0 && !lineCut)
        return true;
    const char* const freshLine = lineCut ? "\n" : "";
    const char* const what =
        descriptor == STDERR_FILENO ? "standard error" : "the debug output file";
    char note[160];
    const int length =
        cut == 0
            ? std::snprintf(note, sizeof note,
                            "%sqv7730tr: %" PRIu64 " debug output lines dropped: %s was full\n",
                            freshLine, dropped, what)
            : std::snprintf(note, sizeof note,
                            "%sqv7730tr: %" PRIu64 " debug output lines dropped, %" PRIu64
                            " cut short: %s was full\n",
                            freshLine, dropped, cut, what);
    if (length > 0 &&
        writeLine(guard, descriptor, note, static_cast<size_t>(length)) == tOutcome::written)
        return true;
    droppedLines.fetch_add(dropped, std::memory_order_relaxed);
    cutLines.fetch_add(cut, std::memory_order_relaxed);
    return !lineCut;
}

// Reports the losses so far ahead of the line, then writes the line.
void writeCounted(int descriptor, const char* line)
{
    std::unique_lock<std::mutex> guard(outputLock);
    if (lineOpen || !reportLosses(guard, descriptor)) {
        droppedLines.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const tOutcome outcome = writeLine(guard, descriptor, line, std::strlen(line));
    if (outcome == tOutcome::wouldBlock)
        droppedLines.fetch_add(1, std::memory_order_relaxed);
    if (outcome == tOutcome::partial)
        cutLines.fetch_add(1, std::memory_order_relaxed);
}

// A note on standard error about an unusable QV7730TR_DEBUG_OUTPUT, in one waitless write.
void noteUnusableSetting(const char* problem)
{
    char note[160];
    const int length = std::snprintf(
        note, sizeof note,
        "qv7730tr: QV7730TR_DEBUG_OUTPUT %s: the debug output goes to standard error\n", problem);
    std::unique_lock<std::mutex> guard(outputLock);
    if (length > 0)
        writeLine(guard, STDERR_FILENO, note, static_cast<size_t>(length));
}

// The descriptor named by QV7730TR_DEBUG_OUTPUT, which a privileged process does not follow:
// unset or "stderr" is standard error, "none" is nothing, anything else a file, appended to
// and created for the owner alone. The open never waits (a FIFO without a reader fails) and
// never makes a terminal the controlling one. A value that cannot be used leaves standard
// error, after a note there.
int chooseOutput()
{
    const char* const setting = secure_getenv("QV7730TR_DEBUG_OUTPUT");
    if (setting == nullptr || std::strcmp(setting, "stderr") == 0)
        return STDERR_FILENO;
    if (std::strcmp(setting, "none") == 0)
        return noOutput;
    if (setting[0] == '\0') {
        noteUnusableSetting("is empty");
        return STDERR_FILENO;
    }
    const int file =
        open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
             S_IRUSR | S_IWUSR);
    if (file >= 0)
        return file;
    const char* const reason = strerrordesc_np(errno);
    char problem[128];
    std::snprintf(problem, sizeof problem, "names a file that cannot be opened (%s)",
                  reason != nullptr ? reason : "unknown error");
    noteUnusableSetting(problem);
    return STDERR_FILENO;
}

// Read once, at the first line.
int outputDescriptor()
{
    static const int descriptor = chooseOutput();
    return descriptor;
}

constexpr int channelUndecided = 0;
constexpr int channelPlain = 1;    // something that can seek: a plain write, as always
constexpr int channelWaitless = 2; // a pipe, a socket, a terminal: never waits long

} // namespace

void osOutputDebugString(const char* line)
{
    const int descriptor = outputDescriptor();
    if (descriptor != noOutput)
        writeCounted(descriptor, line);
}

void cDebugOutputBurst::write(const char* line)
{
    const int descriptor = outputDescriptor();
    if (descriptor == noOutput)
        return;
    // What can seek (a regular file, /dev/null) has no reader to stall a write; pipes, sockets
    // and terminals cannot seek. lseek is the cheapest call that tells them apart.
    if (channel == channelUndecided)
        channel = lseek(descriptor, 0, SEEK_CUR) >= 0 ? channelPlain : channelWaitless;
    if (channel == channelPlain && droppedLines.load(std::memory_order_relaxed) == 0 &&
        cutLines.load(std::memory_order_relaxed) == 0) {
        writeWhole(descriptor, line, std::strlen(line));
        return;
    }
    writeCounted(descriptor, line);
}

} // namespace nQV7730TriggerRouter_14_1
