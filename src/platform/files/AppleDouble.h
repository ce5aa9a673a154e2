#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace qvfiles {

// A file's Mac information on Linux lives in an AppleDouble sidecar "._name" beside it, laid out
// as Mac OS X writes its own: magic 00051607, version 2, a 32-byte Finder-information entry and
// then the resource-fork entry. A sidecar exists only while the fork is not empty or the Finder
// information is not all zero. Results are 0 or a negative errno value.

// Finder information: type (bytes 0-3), creator (4-7), Finder flags (8-9, big-endian), then
// location, folder and the extended Finder information, all zero unless set.
using FinderInfo = std::array<uint8_t, 32>;

// What the "._name" beside a file is: nothing; the file's sidecar; a file of another kind, which
// holds no Mac data (anything but a regular file, or one without the AppleDouble magic number);
// or a sidecar whose Mac data cannot be read: `error` is the errno value, 0 when it is damaged.
enum class SidecarState { None, Valid, NotAppleDouble, Unreadable };
SidecarState ExamineSidecar(const std::filesystem::path &file, int &error);

// A file's Mac data as its sidecar holds them, read in one go: what the sidecar is (`error` as
// for ExamineSidecar) and, from a valid one, the Finder information and the resource fork's
// length; all zero from any other.
struct MacData {
    SidecarState state = SidecarState::None;
    int error = 0;
    FinderInfo finderInfo{};
    uint64_t forkLength = 0;

    std::string Type() const { return {finderInfo.begin(), finderInfo.begin() + 4}; }
    std::string Creator() const { return {finderInfo.begin() + 4, finderInfo.begin() + 8}; }
    uint16_t FinderFlags() const { return uint16_t(finderInfo[8] << 8 | finderInfo[9]); }
    // Byte 8 of the extended Finder information, which follows the 16 bytes of the Finder's own.
    uint8_t Script() const { return finderInfo[24]; }
};
MacData ReadMacData(const std::filesystem::path &file);

class FileDescriptor;

// A file's sidecar opened once: its Mac data as read then (as ReadMacData gives them) and, from a
// valid sidecar, the open file from which a ResourceForkReader reads the fork later. A sidecar
// replaced in between (an editor saving) changes neither: both come from the one file opened.
class OpenedSidecar {
public:
    explicit OpenedSidecar(const std::filesystem::path &file);
    const MacData &Data() const { return data_; }

private:
    friend class ResourceForkReader;
    MacData data_;
    uint64_t forkOffset_ = 0;
    std::shared_ptr<const FileDescriptor> sidecar_;
};

// The Finder information of a file: all zero when it has no sidecar or one that is no AppleDouble
// file; an error when the sidecar cannot be read, -EIO when it is damaged.
int GetFinderInfo(const std::filesystem::path &file, FinderInfo &info);
// Writes the Finder information into the sidecar, keeping the resource fork; a damaged sidecar is
// left as it is (-EIO), and a file of that name that is no AppleDouble file is replaced.
int SetFinderInfo(const std::filesystem::path &file, const FinderInfo &info);

// Reads a file's resource fork from its sidecar, front to back or from a set mark. A file
// without a sidecar, or with one that is no AppleDouble file, has an empty fork; the file itself
// must exist. A damaged sidecar gives -EIO.
class ResourceForkReader {
public:
    ResourceForkReader() = default;
    ~ResourceForkReader();
    ResourceForkReader(const ResourceForkReader &) = delete;
    ResourceForkReader &operator=(const ResourceForkReader &) = delete;

    int Open(const std::filesystem::path &file);
    // Reads the fork from the file `sidecar` opened, from which its Mac data were read; empty
    // unless those were valid.
    int Open(const OpenedSidecar &sidecar);
    // Reads up to n bytes at the mark and advances it; `got` is what arrived, less than asked only
    // where the fork or the file ends.
    int Read(void *buffer, size_t n, size_t &got);
    void SetMark(uint64_t mark) { mark_ = mark; }
    uint64_t Length() const { return length_; }
    int Close();
    bool IsOpen() const { return open_; }

private:
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t mark_ = 0;
    std::shared_ptr<const FileDescriptor> sidecar_;
    bool open_ = false;
};

// The length of a file's resource fork: 0 without a sidecar or with one that is no AppleDouble
// file; an error when the sidecar cannot be read, -EIO when it is damaged.
int GetResourceForkLength(const std::filesystem::path &file, uint64_t &length);

// Writes a file's resource fork from the start: opening empties the fork and keeps the Finder
// information. The file itself must exist.
class ResourceForkWriter {
public:
    ResourceForkWriter() = default;
    ~ResourceForkWriter();
    ResourceForkWriter(const ResourceForkWriter &) = delete;
    ResourceForkWriter &operator=(const ResourceForkWriter &) = delete;

    int Open(const std::filesystem::path &file);
    int Write(const void *data, size_t length);
    // Moves the mark by n bytes from where it is; the fork grows only when written past its end.
    int Skip(int64_t n);
    int Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    std::filesystem::path sidecar_;
    FinderInfo finderInfo_{};
    uint64_t length_ = 0;
    uint64_t mark_ = 0;
    int fd_ = -1;
};

} // namespace qvfiles
