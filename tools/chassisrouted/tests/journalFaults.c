/* journalFaults.c - an LD_PRELOAD shim for the process tests: the disk fails under a journal
 * of the service when the tests say so. CHASSISROUTED_FAULTS names a file whose first word is
 * read at every write, fdatasync, fsync and read on a descriptor whose path holds ".journal":
 * "full" lets a write store half of what it is given and then fail with ENOSPC, "sync" fails
 * the flushes with EIO without flushing, "read NAME" fails the reads of a path that holds NAME
 * with EIO; anything else, or no file, changes nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* True when the path of descriptor holds part. */
static int pathHolds(int descriptor, const char* part)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t size = readlink(link, target, sizeof target - 1);
    if (size <= 0 || part[0] == '\0')
        return 0;
    target[size] = '\0';
    return strstr(target, part) != NULL;
}

/* The fault asked for now: 'f' (full), 's' (sync), 'r' (read, of a path holding name) or 0. */
static char fault(int descriptor, char* name, size_t size)
{
    const char* control = getenv("CHASSISROUTED_FAULTS");
    if (control == NULL || !pathHolds(descriptor, ".journal"))
        return 0;
    /* Raw system calls: the shim's own reads must not come back through it. */
    const int file = (int)syscall(SYS_openat, AT_FDCWD, control, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char word[256] = "";
    const long got = syscall(SYS_read, file, word, sizeof word - 1);
    syscall(SYS_close, file);
    if (got >= 4 && strncmp(word, "full", 4) == 0)
        return 'f';
    if (got >= 4 && strncmp(word, "sync", 4) == 0)
        return 's';
    if (got > 5 && strncmp(word, "read ", 5) == 0 && name != NULL) {
        snprintf(name, size, "%.*s", (int)strcspn(word + 5, "\n"), word + 5);
        return 'r';
    }
    return 0;
}

/* The build hides symbols by default; these two must replace the C library's. */
#define EXPORTED __attribute__((visibility("default")))

EXPORTED ssize_t write(int descriptor, const void* bytes, size_t count)
{
    if (fault(descriptor, NULL, 0) == 'f') {
        if (count < 2) {
            errno = ENOSPC;
            return -1;
        }
        count /= 2; /* part of it fits */
    }
    return (ssize_t)syscall(SYS_write, descriptor, bytes, count);
}

EXPORTED int fdatasync(int descriptor)
{
    if (fault(descriptor, NULL, 0) == 's') {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_fdatasync, descriptor);
}

EXPORTED int fsync(int descriptor)
{
    if (fault(descriptor, NULL, 0) == 's') {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_fsync, descriptor);
}

EXPORTED ssize_t read(int descriptor, void* bytes, size_t count)
{
    char name[256];
    if (fault(descriptor, name, sizeof name) == 'r' && pathHolds(descriptor, name)) {
        errno = EIO;
        return -1;
    }
    return (ssize_t)syscall(SYS_read, descriptor, bytes, count);
}
