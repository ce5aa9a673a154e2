#pragma once

#include "platform/files/AppleDouble.h"
#include "platform/files/FolderItem.h"
#include "zip/entry/SeqDataOutputStream.h"

namespace qvzip {

// Writes a file's resource fork (into its AppleDouble sidecar) from the start. The file must
// exist; opening empties the fork. Errors are recorded as negative errno values.
class RsrcForkWriter : public SeqDataOutputStream {
public:
    explicit RsrcForkWriter(qvfiles::FolderItem file);

    bool Open() override;
    bool Write(std::string_view data) override;
    bool Skip(int64_t n) override;
    bool Flush() override;
    bool Close() override;
    bool HadError() const override { return errCode != 0; }
    void ClearError() override { errCode = 0; }
    void GetErrorDescription(int &code, std::string &text) const override;
    int SystemError() const override { return -errCode; }

private:
    qvfiles::FolderItem f;
    qvfiles::ResourceForkWriter fork;
    int errCode = 0;
};

} // namespace qvzip
