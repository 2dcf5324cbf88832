// debugoutput.cpp (POSIX) - the debugger output is standard error, one write per line so that
// lines from several threads never interleave, and it never blocks the caller: a line that a
// pipe or socket cannot take at once is dropped and counted, and the count is reported by the
// next line that goes out. The flags of descriptor 2, which the host shares, stay untouched.
#include "platform/qvplatform.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

enum class tOutcome { written, wouldBlock, unsupported, failed };

// Lines dropped since the last report; constant-initialised.
std::atomic<uint64_t> droppedLines{0};

tOutcome outcomeOf(ssize_t written, size_t length)
{
    if (written == static_cast<ssize_t>(length))
        return tOutcome::written;
    if (written >= 0)
        return tOutcome::failed; // the rest of the line is lost
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return tOutcome::wouldBlock;
    // No such call, or a file that cannot write without waiting (a regular file, a terminal).
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ESPIPE)
        return tOutcome::unsupported;
    return tOutcome::failed;
}

// One write that never waits, when the kernel offers it for what descriptor 2 is (pipes,
// sockets and character devices on current kernels).
tOutcome writeWithoutWaiting(int descriptor, const char* text, size_t length)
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
tOutcome writeWhole(int descriptor, const char* text, size_t length)
{
    while (length != 0) {
        const ssize_t written = ::write(descriptor, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return tOutcome::failed;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return tOutcome::written;
}

// Where the kernel has no waitless write for pipes: a non-blocking file description of our own
// for the pipe behind descriptor 2, opened through /proc and kept while descriptor 2 names the
// same pipe. Guarded by pipeLock, which is never held while waiting for anything.
std::mutex pipeLock;
int ownPipe = -1;        // guarded by pipeLock
dev_t ownPipeDevice = 0; // guarded by pipeLock
ino_t ownPipeInode = 0;  // guarded by pipeLock

tOutcome writeToPipe(const struct stat& pipe, const char* text, size_t length)
{
    std::lock_guard<std::mutex> guard(pipeLock);
    if (ownPipe < 0 || ownPipeDevice != pipe.st_dev || ownPipeInode != pipe.st_ino) {
        if (ownPipe >= 0)
            close(ownPipe);
        ownPipe = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ownPipeDevice = pipe.st_dev;
        ownPipeInode = pipe.st_ino;
        // Without /proc there is no way to write without possibly waiting: the line is dropped.
        if (ownPipe < 0)
            return tOutcome::wouldBlock;
    }
    ssize_t written;
    do {
        written = ::write(ownPipe, text, length); // at most 511 bytes: all or nothing
    } while (written < 0 && errno == EINTR);
    return outcomeOf(written, length);
}

tOutcome writeLine(const char* text, size_t length)
{
    const tOutcome direct = writeWithoutWaiting(STDERR_FILENO, text, length);
    if (direct == tOutcome::written || direct == tOutcome::failed)
        return direct;
    struct stat target;
    if (fstat(STDERR_FILENO, &target) != 0)
        return tOutcome::failed;
    if (S_ISFIFO(target.st_mode))
        return direct == tOutcome::wouldBlock ? direct : writeToPipe(target, text, length);
    if (S_ISSOCK(target.st_mode)) {
        if (direct == tOutcome::wouldBlock)
            return direct;
        ssize_t sent;
        do {
            sent = send(STDERR_FILENO, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return outcomeOf(sent, length);
    }
    // A regular file or a terminal: as a plain write, also when the waitless one was busy.
    return writeWhole(STDERR_FILENO, text, length);
}

// Reports the lines dropped so far ahead of the next one, then writes that one.
void writeWithoutWaitingAndCount(const char* line)
{
    const uint64_t dropped = droppedLines.load(std::memory_order_relaxed);
    if (dropped != 0) {
        char note[96];
        const int length = std::snprintf(
            note, sizeof note,
            "qv7730tr: %" PRIu64 " debug output lines dropped: standard error was full\n", dropped);
        if (length > 0 && writeLine(note, static_cast<size_t>(length)) == tOutcome::written)
            droppedLines.fetch_sub(dropped, std::memory_order_relaxed);
    }
    if (writeLine(line, std::strlen(line)) == tOutcome::wouldBlock)
        droppedLines.fetch_add(1, std::memory_order_relaxed);
}

constexpr int channelUndecided = 0;
constexpr int channelPlain = 1;    // something that can seek: a plain write, as always
constexpr int channelWaitless = 2; // a pipe, a socket, a terminal: never waits

} // namespace

void osOutputDebugString(const char* line) { writeWithoutWaitingAndCount(line); }

void cDebugOutputBurst::write(const char* line)
{
    // What can seek (a regular file, /dev/null) has no reader to stall a write; pipes, sockets
    // and terminals cannot seek. lseek is the cheapest call that tells them apart.
    if (channel == channelUndecided)
        channel = lseek(STDERR_FILENO, 0, SEEK_CUR) >= 0 ? channelPlain : channelWaitless;
    if (channel == channelPlain && droppedLines.load(std::memory_order_relaxed) == 0) {
        writeWhole(STDERR_FILENO, line, std::strlen(line));
        return;
    }
    writeWithoutWaitingAndCount(line);
}

} // namespace nQV7730TriggerRouter_14_1
