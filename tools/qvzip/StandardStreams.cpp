#include "StandardStreams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The error number of the call that just failed; EIO when the stream kept none.
int LastError() {
    return errno != 0 ? errno : EIO;
}

} // namespace

bool HoldClosedStandardStreams() {
    // Taken in order, each stand-in gets the lowest free number, which is the stream's own.
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Opened for reading only, so that a write to it fails and is reported as failed.
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) != stream)
            return false;
    }
    return true;
}

int WriteToStandardOutput(const std::string &text) {
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : LastError();
}

int FlushStandardOutput() {
    errno = 0;
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : LastError();
}
