// Fails one chosen system call for a test, the way the system would fail it, and passes every other
// call through. Preloaded into a process (LD_PRELOAD) it is armed from the environment at start:
//   QV_FAIL_CALL   the call: write, pwrite64, writev, fsync, fdatasync, ftruncate, linkat, renameat2,
//                  unlink, mkdir, pthread_create, open, openat, read, pread64 (pread too)
//   QV_FAIL_ERRNO  the error number to fail with (default EIO)
//   QV_FAIL_AT     fail from the Nth matching call on (default 1)
//   QV_FAIL_TIMES  how many calls fail from there (default 1; -1 for every one)
//   QV_FAIL_PATH   only calls on a descriptor or path whose name holds this text; a text that ends
//                  in '$' must end the name
// A test linked with it arms it with qv_fail_arm() instead, and qv_fail_count() tells how many calls
// it has failed. Under AddressSanitizer a preload needs ASAN_OPTIONS=verify_asan_link_order=0.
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
#include <unistd.h>

static char armedCall[32];
static char armedPath[PATH_MAX];
static int armedError = EIO;
static long armedAt = 1;
static long armedTimes = 1;
static atomic_long matching;
static atomic_long failed;
static atomic_int armed;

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
    if (call && *call)
        qv_fail_arm(call, (int)numberFromEnvironment("QV_FAIL_ERRNO", EIO),
                    numberFromEnvironment("QV_FAIL_AT", 1), numberFromEnvironment("QV_FAIL_TIMES", 1),
                    getenv("QV_FAIL_PATH"));
}

static int pathMatches(const char *path) {
    if (armedPath[0] == '\0')
        return 1;
    if (!path)
        return 0;
    const size_t partLength = strlen(armedPath);
    if (armedPath[partLength - 1] != '$')
        return strstr(path, armedPath) != NULL;
    const size_t pathLength = strlen(path);
    return pathLength >= partLength - 1 &&
           strncmp(path + pathLength - (partLength - 1), armedPath, partLength - 1) == 0;
}

static int descriptorMatches(int fd) {
    if (armedPath[0] == '\0')
        return 1;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        return 0;
    target[length] = '\0';
    return pathMatches(target);
}

// Whether this call is the one to fail: counts the calls that match and picks those from the Nth on.
static int shouldFail(const char *call, int matches) {
    if (!atomic_load(&armed) || strcmp(call, armedCall) != 0 || !matches)
        return 0;
    const long n = atomic_fetch_add(&matching, 1) + 1;
    if (n < armedAt || (armedTimes >= 0 && n >= armedAt + armedTimes))
        return 0;
    atomic_fetch_add(&failed, 1);
    return 1;
}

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
    return REAL(write)(fd, buffer, size);
}

ssize_t pwrite64(int fd, const void *buffer, size_t size, off64_t offset) {
    FAIL_ON_DESCRIPTOR(pwrite64, fd);
    return REAL(pwrite64)(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset) {
    FAIL_ON_DESCRIPTOR(pwrite64, fd);
    return REAL(pwrite)(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec *pieces, int count) {
    FAIL_ON_DESCRIPTOR(writev, fd);
    return REAL(writev)(fd, pieces, count);
}

int fsync(int fd) {
    FAIL_ON_DESCRIPTOR(fsync, fd);
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    FAIL_ON_DESCRIPTOR(fdatasync, fd);
    return REAL(fdatasync)(fd);
}

int ftruncate(int fd, off_t length) {
    FAIL_ON_DESCRIPTOR(ftruncate, fd);
    return REAL(ftruncate)(fd, length);
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags) {
    if (shouldFail("linkat", pathMatches(to))) {
        errno = armedError;
        return -1;
    }
    return REAL(linkat)(fromFolder, from, toFolder, to, flags);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) {
    if (shouldFail("renameat2", pathMatches(to))) {
        errno = armedError;
        return -1;
    }
    return REAL(renameat2)(fromFolder, from, toFolder, to, flags);
}

int unlink(const char *path) {
    if (shouldFail("unlink", pathMatches(path))) {
        errno = armedError;
        return -1;
    }
    return REAL(unlink)(path);
}

int mkdir(const char *path, mode_t mode) {
    if (shouldFail("mkdir", pathMatches(path))) {
        errno = armedError;
        return -1;
    }
    return REAL(mkdir)(path, mode);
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
    return REAL(open)(path, flags, mode);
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
    return REAL(openat)(folder, path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t size) {
    FAIL_ON_DESCRIPTOR(read, fd);
    return REAL(read)(fd, buffer, size);
}

ssize_t pread64(int fd, void *buffer, size_t size, off64_t offset) {
    FAIL_ON_DESCRIPTOR(pread64, fd);
    return REAL(pread64)(fd, buffer, size, offset);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
    FAIL_ON_DESCRIPTOR(pread64, fd);
    return REAL(pread)(fd, buffer, size, offset);
}
