// Fails one chosen system call for a test, the way the system would fail it, and passes every other
// call through. Preloaded into a process (LD_PRELOAD) it is armed from the environment at start:
//   QV_FAIL_CALL   the call: write, pwrite64, writev, fsync, fdatasync, ftruncate, linkat, renameat2,
//                  unlink, mkdir, rmdir, pthread_create, open (open64 too), openat, read,
//                  pread64 (pread too)
//   QV_FAIL_ERRNO  the error number to fail with (default EIO); 0 with read or pread64 makes the
//                  call short instead: it reads half of what was asked (a one-byte read stays
//                  whole), as a network file system or an interrupted call may
//   QV_FAIL_AT     fail from the Nth matching call on (default 1)
//   QV_FAIL_TIMES  how many calls fail from there (default 1; -1 for every one)
//   QV_FAIL_PATH   only calls on a descriptor or path whose name holds this text; a text that ends
//                  in '$' must end the name
//   QV_FAIL_MARK   a file made when a call is failed; while it exists the shim arms no more, so
//                  that a process that runs itself again fails only once
// A test linked with it arms it with qv_fail_arm() instead, and qv_fail_count() tells how many calls
// it has failed. Under AddressSanitizer a preload needs ASAN_OPTIONS=verify_asan_link_order=0.
//
// It can also slow one chosen call, to open the window of a race: the call is made, then held
// before it returns, so that what the caller does next waits. Armed from the environment with
//   QV_DELAY_CALL  the call: write, pwrite64, writev, fsync, fdatasync, ftruncate, linkat,
//                  renameat2, unlink, mkdir, open (open64 too), openat, read or pread64 (pread
//                  too); an open is held once the file is open, a new one made
//   QV_DELAY_MS    how long each matching call is held (default 1000)
//   QV_DELAY_AT, QV_DELAY_TIMES, QV_DELAY_PATH  which calls, as for a failure
// or in a linked test with qv_delay_arm(), where a negative time holds the calls until
// qv_delay_release(), and qv_delay_count() tells how many calls have been held so far.
#define _GNU_SOURCE
#include "FailCall.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static char armedCall[32];
static char armedPath[PATH_MAX];
static int armedError = EIO;
static long armedAt = 1;
static long armedTimes = 1;
static atomic_long matching;
static atomic_long failed;
static atomic_int armed;
static const char *failedMark;

void qv_fail_arm(const char *call, int error, long at, long times, const char *pathPart) {
    atomic_store(&armed, 0);
    snprintf(armedCall, sizeof armedCall, "%s", call ? call : "");
    snprintf(armedPath, sizeof armedPath, "%s", pathPart ? pathPart : "");
    armedError = error;
    armedAt = at;
    armedTimes = times;
    atomic_store(&matching, 0);
    atomic_store(&failed, 0);
    atomic_store(&armed, armedCall[0] != '\0');
}

long qv_fail_count(void) {
    return atomic_load(&failed);
}

static long numberFromEnvironment(const char *name, long fallback) {
    const char *text = getenv(name);
    return text && *text ? strtol(text, NULL, 10) : fallback;
}

__attribute__((constructor)) static void armFromEnvironment(void) {
    const char *call = getenv("QV_FAIL_CALL");
    failedMark = getenv("QV_FAIL_MARK");
    if (failedMark && access(failedMark, F_OK) == 0)
        return;
    if (call && *call)
        qv_fail_arm(call, (int)numberFromEnvironment("QV_FAIL_ERRNO", EIO),
                    numberFromEnvironment("QV_FAIL_AT", 1), numberFromEnvironment("QV_FAIL_TIMES", 1),
                    getenv("QV_FAIL_PATH"));
}

// Whether path holds part (empty: any path; ending in '$': path ends in the rest).
static int partMatches(const char *part, const char *path) {
    if (part[0] == '\0')
        return 1;
    if (!path)
        return 0;
    const size_t partLength = strlen(part);
    if (part[partLength - 1] != '$')
        return strstr(path, part) != NULL;
    const size_t pathLength = strlen(path);
    return pathLength >= partLength - 1 &&
           strncmp(path + pathLength - (partLength - 1), part, partLength - 1) == 0;
}

// Whether the name of the open descriptor fd holds part.
static int descriptorHolds(const char *part, int fd) {
    if (part[0] == '\0')
        return 1;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        return 0;
    target[length] = '\0';
    return partMatches(part, target);
}

static int pathMatches(const char *path) {
    return partMatches(armedPath, path);
}

static int descriptorMatches(int fd) {
    return descriptorHolds(armedPath, fd);
}

// Whether this call is the one to fail: counts the calls that match and picks those from the Nth on.
static int shouldFail(const char *call, int matches) {
    if (!atomic_load(&armed) || strcmp(call, armedCall) != 0 || !matches)
        return 0;
    const long n = atomic_fetch_add(&matching, 1) + 1;
    if (n < armedAt || (armedTimes >= 0 && n >= armedAt + armedTimes))
        return 0;
    atomic_fetch_add(&failed, 1);
    if (failedMark) {
        const int mark = open(failedMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (mark >= 0)
            close(mark);
    }
    return 1;
}

static char delayedCall[32];
static char delayedPath[PATH_MAX];
static long delayMs = 1000;
static long delayAt = 1;
static long delayTimes = 1;
static atomic_long delayMatching;
static atomic_long delayedCount;
static atomic_int delayArmed;
static pthread_mutex_t holdMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t holdEnded = PTHREAD_COND_INITIALIZER;
static int holdReleased;

void qv_delay_release(void) {
    pthread_mutex_lock(&holdMutex);
    holdReleased = 1;
    pthread_cond_broadcast(&holdEnded);
    pthread_mutex_unlock(&holdMutex);
}

void qv_delay_arm(const char *call, long ms, long at, long times, const char *pathPart) {
    atomic_store(&delayArmed, 0);
    qv_delay_release();
    snprintf(delayedCall, sizeof delayedCall, "%s", call ? call : "");
    snprintf(delayedPath, sizeof delayedPath, "%s", pathPart ? pathPart : "");
    delayMs = ms;
    delayAt = at;
    delayTimes = times;
    atomic_store(&delayMatching, 0);
    atomic_store(&delayedCount, 0);
    pthread_mutex_lock(&holdMutex);
    holdReleased = 0;
    pthread_mutex_unlock(&holdMutex);
    atomic_store(&delayArmed, delayedCall[0] != '\0');
}

long qv_delay_count(void) {
    return atomic_load(&delayedCount);
}

__attribute__((constructor)) static void armDelayFromEnvironment(void) {
    const char *call = getenv("QV_DELAY_CALL");
    if (call && *call)
        qv_delay_arm(call, numberFromEnvironment("QV_DELAY_MS", 1000),
                     numberFromEnvironment("QV_DELAY_AT", 1), numberFromEnvironment("QV_DELAY_TIMES", 1),
                     getenv("QV_DELAY_PATH"));
}

// Holds the caller when this call is one to delay, keeping the call's errno.
static void delayIfArmed(const char *call, int (*matches)(const char *, const void *), const void *on) {
    if (!atomic_load(&delayArmed) || strcmp(call, delayedCall) != 0 || !matches(delayedPath, on))
        return;
    const long n = atomic_fetch_add(&delayMatching, 1) + 1;
    if (n < delayAt || (delayTimes >= 0 && n >= delayAt + delayTimes))
        return;
    const int kept = errno;
    atomic_fetch_add(&delayedCount, 1);
    if (delayMs >= 0) {
        struct timespec left = {delayMs / 1000, (delayMs % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    } else {
        pthread_mutex_lock(&holdMutex);
        while (!holdReleased)
            pthread_cond_wait(&holdEnded, &holdMutex);
        pthread_mutex_unlock(&holdMutex);
    }
    errno = kept;
}

static int onDescriptor(const char *part, const void *fd) {
    return descriptorHolds(part, *(const int *)fd);
}

static int onPath(const char *part, const void *path) {
    return partMatches(part, (const char *)path);
}

#define DELAY_ON_DESCRIPTOR(name, fd) delayIfArmed(#name, onDescriptor, &(fd))
#define DELAY_ON_PATH(name, path) delayIfArmed(#name, onPath, (path))

// The next definition of a call (the C library's), looked up once.
#define REAL(name)                                                                                           \
    ({                                                                                                       \
        static __typeof__(&name) real##name;                                                                 \
        if (!real##name)                                                                                     \
            real##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name);                                         \
        real##name;                                                                                          \
    })
#define FAIL_ON_DESCRIPTOR(name, fd)                                                                         \
    if (shouldFail(#name, descriptorMatches(fd))) {                                                          \
        errno = armedError;                                                                                  \
        return -1;                                                                                           \
    }

ssize_t write(int fd, const void *buffer, size_t size) {
    FAIL_ON_DESCRIPTOR(write, fd);
    const ssize_t result = REAL(write)(fd, buffer, size);
    DELAY_ON_DESCRIPTOR(write, fd);
    return result;
}

ssize_t pwrite64(int fd, const void *buffer, size_t size, off64_t offset) {
    FAIL_ON_DESCRIPTOR(pwrite64, fd);
    const ssize_t result = REAL(pwrite64)(fd, buffer, size, offset);
    DELAY_ON_DESCRIPTOR(pwrite64, fd);
    return result;
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset) {
    FAIL_ON_DESCRIPTOR(pwrite64, fd);
    const ssize_t result = REAL(pwrite)(fd, buffer, size, offset);
    DELAY_ON_DESCRIPTOR(pwrite64, fd);
    return result;
}

ssize_t writev(int fd, const struct iovec *pieces, int count) {
    FAIL_ON_DESCRIPTOR(writev, fd);
    const ssize_t result = REAL(writev)(fd, pieces, count);
    DELAY_ON_DESCRIPTOR(writev, fd);
    return result;
}

int fsync(int fd) {
    FAIL_ON_DESCRIPTOR(fsync, fd);
    const int result = REAL(fsync)(fd);
    DELAY_ON_DESCRIPTOR(fsync, fd);
    return result;
}

int fdatasync(int fd) {
    FAIL_ON_DESCRIPTOR(fdatasync, fd);
    const int result = REAL(fdatasync)(fd);
    DELAY_ON_DESCRIPTOR(fdatasync, fd);
    return result;
}

int ftruncate(int fd, off_t length) {
    FAIL_ON_DESCRIPTOR(ftruncate, fd);
    const int result = REAL(ftruncate)(fd, length);
    DELAY_ON_DESCRIPTOR(ftruncate, fd);
    return result;
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags) {
    if (shouldFail("linkat", pathMatches(to))) {
        errno = armedError;
        return -1;
    }
    const int result = REAL(linkat)(fromFolder, from, toFolder, to, flags);
    DELAY_ON_PATH(linkat, to);
    return result;
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) {
    if (shouldFail("renameat2", pathMatches(to))) {
        errno = armedError;
        return -1;
    }
    const int result = REAL(renameat2)(fromFolder, from, toFolder, to, flags);
    DELAY_ON_PATH(renameat2, to);
    return result;
}

int unlink(const char *path) {
    if (shouldFail("unlink", pathMatches(path))) {
        errno = armedError;
        return -1;
    }
    const int result = REAL(unlink)(path);
    DELAY_ON_PATH(unlink, path);
    return result;
}

int mkdir(const char *path, mode_t mode) {
    if (shouldFail("mkdir", pathMatches(path))) {
        errno = armedError;
        return -1;
    }
    const int result = REAL(mkdir)(path, mode);
    DELAY_ON_PATH(mkdir, path);
    return result;
}

int rmdir(const char *path) {
    if (shouldFail("rmdir", pathMatches(path))) {
        errno = armedError;
        return -1;
    }
    return REAL(rmdir)(path);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) {
    if (shouldFail("pthread_create", 1))
        return armedError;
    return REAL(pthread_create)(thread, attributes, start, argument);
}

// Whether an open takes a mode argument: one that creates a file.
#define TAKES_MODE(flags) (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE)

int open(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = TAKES_MODE(flags) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (shouldFail("open", pathMatches(path))) {
        errno = armedError;
        return -1;
    }
    const int result = REAL(open)(path, flags, mode);
    DELAY_ON_PATH(open, path);
    return result;
}

// Qt and other code built with 64-bit file offsets call open64: it fails as open, and opens as
// open does.
int open64(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = TAKES_MODE(flags) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return open(path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = TAKES_MODE(flags) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (shouldFail("openat", pathMatches(path))) {
        errno = armedError;
        return -1;
    }
    const int result = REAL(openat)(folder, path, flags, mode);
    DELAY_ON_PATH(openat, path);
    return result;
}

// A read armed with error 0 is made short rather than failed (see the top of this file).
#define FAIL_OR_SHORTEN_READ(name, fd, size)                                                                 \
    if (shouldFail(#name, descriptorMatches(fd))) {                                                          \
        if (armedError != 0) {                                                                               \
            errno = armedError;                                                                              \
            return -1;                                                                                       \
        }                                                                                                    \
        if ((size) > 1)                                                                                      \
            (size) /= 2;                                                                                     \
    }

ssize_t read(int fd, void *buffer, size_t size) {
    FAIL_OR_SHORTEN_READ(read, fd, size);
    const ssize_t result = REAL(read)(fd, buffer, size);
    DELAY_ON_DESCRIPTOR(read, fd);
    return result;
}

ssize_t pread64(int fd, void *buffer, size_t size, off64_t offset) {
    FAIL_OR_SHORTEN_READ(pread64, fd, size);
    const ssize_t result = REAL(pread64)(fd, buffer, size, offset);
    DELAY_ON_DESCRIPTOR(pread64, fd);
    return result;
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
    FAIL_OR_SHORTEN_READ(pread64, fd, size);
    const ssize_t result = REAL(pread)(fd, buffer, size, offset);
    DELAY_ON_DESCRIPTOR(pread64, fd);
    return result;
}
