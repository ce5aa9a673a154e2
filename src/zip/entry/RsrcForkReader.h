#pragma once

#include "platform/files/AppleDouble.h"
#include "platform/files/FolderItem.h"
#include "zip/entry/SeqDataInputStream.h"

#include <cstdint>

namespace qvzip {

// Reads a file's resource fork (from its AppleDouble sidecar). Reads are cut to the fork's
// length taken at Open. Errors are recorded as negative errno values, -1 for a short read.
class RsrcForkReader : public SeqDataInputStream {
public:
    explicit RsrcForkReader(qvfiles::FolderItem file);
    // Reads the fork from the file's sidecar as `sidecar` opened it, without opening it again.
    RsrcForkReader(qvfiles::FolderItem file, const qvfiles::OpenedSidecar &sidecar);

    bool Open() override;
    std::string Read(size_t n) override;
    bool Skip(int64_t n) override;
    bool Eof() const override;
    void Close() override { fork.Close(); }
    bool HadError() const override { return errCode != 0; }
    void ClearError() override { errCode = systemError = 0; }
    void GetErrorDescription(int &code, std::string &text) const override;
    int SystemError() const override { return systemError; }

private:
    uint64_t bytesRead = 0;
    qvfiles::FolderItem f;
    const qvfiles::OpenedSidecar *opened = nullptr;
    uint64_t length = 0;
    int errCode = 0;
    // The errno value behind errCode, when the sidecar could not be opened or read.
    int systemError = 0;
    qvfiles::ResourceForkReader fork;
};

} // namespace qvzip
