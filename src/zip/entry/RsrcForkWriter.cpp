/*
 * Writes a resource fork as a SeqDataOutputStream through a ResourceForkWriter opened on the
 * file's path. The first failing call's negative errno stays in errCode, and Write and Skip then
 * answer false without touching the fork until ClearError.
 */
#include "zip/entry/RsrcForkWriter.h"

#include "zip/archive/ZipExceptions.h"

namespace qvzip {

RsrcForkWriter::RsrcForkWriter(qvfiles::FolderItem file) : f(std::move(file)) {}

bool RsrcForkWriter::Open() {
    if (fork.IsOpen())
        return true;
    errCode = fork.Open(f.Path());
    return errCode == 0;
}

bool RsrcForkWriter::Write(std::string_view data) {
    if (errCode != 0)
        return false;
    if (!fork.IsOpen())
        throw RuntimeException("the resource-fork writer is not open");
    errCode = fork.Write(data.data(), data.size());
    return errCode == 0;
}

bool RsrcForkWriter::Skip(int64_t n) {
    if (errCode != 0)
        return false;
    if (!fork.IsOpen())
        throw RuntimeException("the resource-fork writer is not open");
    errCode = fork.Skip(n);
    return errCode == 0;
}

bool RsrcForkWriter::Flush() {
    if (!fork.IsOpen())
        throw RuntimeException("the resource-fork writer is not open");
    // Flush calls nothing on the fork; it only reports whether an error is recorded.
    return errCode == 0;
}

bool RsrcForkWriter::Close() {
    // The fork is always closed, but its result is recorded only when nothing failed before, so
    // the first failure is the one reported.
    if (const int closed = fork.Close(); errCode == 0)
        errCode = closed;
    return errCode == 0;
}

void RsrcForkWriter::GetErrorDescription(int &code, std::string &text) const {
    code = errCode;
    text = errCode != 0 ? "open or write error" : "";
}

} // namespace qvzip
