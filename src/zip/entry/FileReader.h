#pragma once

#include "platform/files/FolderItem.h"
#include "zip/entry/SeqDataInputStream.h"

#include <cstdint>

namespace qvzip {

// Reads a file's data from the start. It never follows a symbolic link and refuses anything but
// a regular file.
class FileReader : public SeqDataInputStream {
public:
    explicit FileReader(qvfiles::FolderItem file);
    ~FileReader() override;
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    bool Open() override;
    std::string Read(size_t n) override;
    bool Skip(int64_t n) override;
    bool Eof() const override;
    void Close() override;
    bool HadError() const override { return error; }
    void ClearError() override { error = false; }
    void GetErrorDescription(int &code, std::string &text) const override;
    int SystemError() const override { return error ? systemError : 0; }

private:
    qvfiles::FolderItem f;
    int fd = -1;
    bool error = false;
    int systemError = 0;
};

} // namespace qvzip
