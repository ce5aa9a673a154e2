/*
 * Reads a file's resource fork as a SeqDataInputStream through a ResourceForkReader, opened from
 * the file's path or from a sidecar the caller already opened. Open resets the position and takes
 * the fork's length. Read and Skip keep bytesRead between 0 and that length and move the fork's
 * mark with it. Once errCode is set, Read and Skip do nothing until ClearError.
 */
#include "zip/entry/RsrcForkReader.h"

#include "zip/archive/ZipExceptions.h"

#include <algorithm>

namespace qvzip {

RsrcForkReader::RsrcForkReader(qvfiles::FolderItem file) : f(std::move(file)) {}

// Only the address of `sidecar` is kept, so it must stay alive for as long as this reader reads.
RsrcForkReader::RsrcForkReader(qvfiles::FolderItem file, const qvfiles::OpenedSidecar &sidecar)
    : f(std::move(file)), opened(&sidecar) {}

bool RsrcForkReader::Open() {
    if (fork.IsOpen())
        return true;
    // Reopening after Close starts again at byte 0.
    bytesRead = length = 0;
    errCode = opened != nullptr ? fork.Open(*opened) : fork.Open(f.Path());
    systemError = -errCode;
    length = fork.Length();
    return errCode == 0;
}

std::string RsrcForkReader::Read(size_t n) {
    if (errCode != 0)
        return "";
    if (!fork.IsOpen())
        throw RuntimeException("the resource-fork reader is not open");
    // The request is cut to what is left of the fork: with length 100 and bytesRead 90, Read(50)
    // asks for 10 bytes, and at the end it asks for 0 and returns "".
    const size_t count = size_t(std::min<uint64_t>(n, length - bytesRead));
    std::string bytes(count, '\0');
    size_t got = 0;
    errCode = fork.Read(bytes.data(), count, got);
    systemError = -errCode;
    // A short read is recorded as -1 but leaves systemError at 0, since no errno lies behind it.
    if (errCode == 0 && got < count)
        errCode = -1;
    if (errCode != 0)
        return "";
    bytesRead += got;
    return bytes;
}

bool RsrcForkReader::Skip(int64_t n) {
    if (errCode != 0)
        return false;
    if (!fork.IsOpen())
        throw RuntimeException("the resource-fork reader is not open");
    // A backward skip past the start answers false without moving and without recording an error.
    if (n < 0 && uint64_t(-n) > bytesRead)
        return false;
    // A forward skip past the end stops at the end and answers false, again with no error
    // recorded.
    if (n > 0 && bytesRead + uint64_t(n) > length) {
        bytesRead = length;
        fork.SetMark(length);
        return false;
    }
    bytesRead += uint64_t(n);
    fork.SetMark(bytesRead);
    return true;
}

bool RsrcForkReader::Eof() const {
    return !fork.IsOpen() || bytesRead >= length;
}

void RsrcForkReader::GetErrorDescription(int &code, std::string &text) const {
    code = errCode;
    text = errCode != 0 ? "open or read error (" + std::to_string(errCode) + ")" : "";
}

} // namespace qvzip
