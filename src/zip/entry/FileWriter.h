#pragma once

#include "platform/files/FolderItem.h"
#include "zip/entry/SeqDataOutputStream.h"

#include <cstdint>

namespace qvzip {

// Writes a file's data from the start. Opening creates the file when it is missing and empties
// it; it never follows a symbolic link and refuses anything but a regular file.
class FileWriter : public SeqDataOutputStream {
public:
    explicit FileWriter(qvfiles::FolderItem file);
    ~FileWriter() override;
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    bool Open() override;
    // Creates the file, which must not exist yet, and opens it for writing; false, with no error
    // recorded but the system's reason in SystemError, when it cannot be created.
    bool Create();
    bool Write(std::string_view data) override;
    bool Skip(int64_t n) override;
    bool Flush() override;
    // Also false when the file's length is not what was written.
    bool Close() override;
    bool HadError() const override { return error; }
    void ClearError() override {
        error = false;
        systemError = 0;
    }
    void GetErrorDescription(int &code, std::string &text) const override;
    int SystemError() const override { return systemError; }

private:
    bool LengthMatches() const;
    // Records a failed call with its error number; false.
    bool FailWith(int errorNumber);

    qvfiles::FolderItem f;
    uint64_t written = 0;
    int fd = -1;
    bool error = false;
    // The first failed call's error number since the stream was opened.
    int systemError = 0;
    // The file was made by Create: nothing else has it open, so its length is what was written.
    bool created = false;
};

} // namespace qvzip
