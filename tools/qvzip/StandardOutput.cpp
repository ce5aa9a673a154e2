#include "StandardOutput.h"

#include <cerrno>
#include <cstdio>

namespace {

// The error number of the call that just failed; EIO when the stream kept none.
int LastError() {
    return errno != 0 ? errno : EIO;
}

} // namespace

int WriteToStandardOutput(const std::string &text) {
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : LastError();
}

int FlushStandardOutput() {
    errno = 0;
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : LastError();
}
