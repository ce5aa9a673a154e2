/*
 * Reads and writes a file's Mac data, its Finder information and its resource fork, kept in an
 * AppleDouble sidecar named "._" plus the file's name in the same folder. ReadLayout parses the
 * header and entry table of any such sidecar. OpenedSidecar, GetFinderInfo and ResourceForkReader
 * read through it. SetFinderInfo and ResourceForkWriter write this code's own layout: header, two
 * entries, Finder information at 50, then the fork at 82. A missing sidecar counts as empty Mac
 * data, and one left with zero Finder information and no fork is removed. Failures come back as
 * negative errno values.
 */
#include "platform/files/AppleDouble.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvfiles {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr uint32_t kFinderInfoId = 9;
constexpr uint32_t kResourceForkId = 2;
constexpr size_t kHeaderSize = 26;
constexpr size_t kEntrySize = 12;
constexpr size_t kFinderInfoOffset = kHeaderSize + 2 * kEntrySize;     // 50
constexpr size_t kForkOffset = kFinderInfoOffset + sizeof(FinderInfo); // 82
// The length field of the second entry: 26 header bytes, plus the 12-byte first entry, plus the 8
// bytes of that entry's id and offset, gives 46; ResourceForkWriter::Close patches it once the
// fork's length is known.
constexpr size_t kForkLengthField = kHeaderSize + kEntrySize + 8;      // 46

// All-zero Finder information counts as none, so no sidecar is made for it alone.
bool IsZero(const FinderInfo &info) {
    return std::all_of(info.begin(), info.end(), [](uint8_t b) { return b == 0; });
}

fs::path SidecarOf(const fs::path &file) {
    // For /a/job.pdf the sidecar is /a/._job.pdf.
    return file.parent_path() / ("._" + file.filename().string());
}

// A file whose name is within two bytes of the longest a file name can be has no sidecar: "._"
// and its name would be longer than that.
bool CanExist(const fs::path &sidecar) {
    return sidecar.filename().string().size() <= NAME_MAX;
}

// Falls back to -EIO when errno is zero, so a failed call never reads as success.
int Fail() {
    return errno != 0 ? -errno : -EIO;
}

// Opens a sidecar without following a link and refuses anything but a regular file; one whose
// name is too long to exist is not there (and cannot be made).
int OpenSidecar(const fs::path &path, int flags) {
    if (!CanExist(path))
        return (flags & O_CREAT) != 0 ? -ENAMETOOLONG : -ENOENT;
    // O_NONBLOCK keeps the open from waiting on a fifo found under the sidecar's name, which fstat
    // then refuses; 0666 applies only with O_CREAT, less the umask.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return Fail();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

int WriteAll(int fd, const void *data, size_t length, off_t offset) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        // A negative offset writes at the descriptor's current position, as
        // ResourceForkWriter::Write needs after its lseek; with an offset, pwrite leaves that
        // position alone and the offset is advanced here.
        const ssize_t n = offset >= 0 ? ::pwrite(fd, p, length, offset) : ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail();
        }
        p += n;
        length -= size_t(n);
        if (offset >= 0)
            offset += n;
    }
    return 0;
}

// Reads until `length` bytes have arrived or the file ends: a read may give less than it was asked
// for without the file ending. The bytes read, or a negative errno value.
ssize_t ReadFully(int fd, void *data, size_t length, off_t offset) {
    auto *p = static_cast<uint8_t *>(data);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, p + got, length - got, offset + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail();
        // A read of 0 bytes is the end of the file: the short count is returned and callers treat
        // it as damage or -EIO.
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// Where an entry's bytes lie in the sidecar; a default Entry, of length 0, stands for an entry the
// file lacks.
struct Entry {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool present = false;
};

// Only the two entries this code uses; other ids in the table are skipped.
struct Layout {
    Entry finderInfo;
    Entry resourceFork;
};

// What ReadLayout finds besides a layout it could read: a file without the AppleDouble magic
// number, or one with it whose layout is damaged.
constexpr int kNoMagic = 1;
constexpr int kDamaged = 2;

// Reads the entry table of an AppleDouble file: 0, kNoMagic or kDamaged, or a negative errno
// value when the file cannot be read.
int ReadLayout(int fd, Layout &layout) {
    struct stat st {};
    uint8_t header[kHeaderSize];
    if (::fstat(fd, &st) != 0)
        return Fail();
    ssize_t got = ReadFully(fd, header, kHeaderSize, 0);
    if (got < 0)
        return int(got);
    // Fewer than 4 bytes or another magic number means the file is not AppleDouble at all, while
    // the right magic with a short header or another version means it is damaged.
    if (got < 4 || GetBE32(header) != kMagic)
        return kNoMagic;
    if (got != ssize_t(kHeaderSize) || GetBE32(header + 4) != kVersion)
        return kDamaged;
    // The entry count, big-endian in bytes 24 and 25, so at most 65535 entries.
    const size_t count = size_t(header[24]) << 8 | header[25];
    std::vector<uint8_t> table(count * kEntrySize);
    got = ReadFully(fd, table.data(), table.size(), kHeaderSize);
    if (got < 0)
        return int(got);
    if (got != ssize_t(table.size()))
        return kDamaged;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *e = table.data() + i * kEntrySize;
        Entry entry{GetBE32(e + 4), GetBE32(e + 8), true};
        // Every entry must lie inside the file; the 32-bit offset and length cannot overflow when
        // summed in 64 bits. For example, an entry at 82 of length 100 in a 150-byte file is
        // kDamaged.
        if (entry.offset + entry.length > uint64_t(st.st_size))
            return kDamaged;
        // When an id repeats, the last entry with it wins.
        if (GetBE32(e) == kFinderInfoId)
            layout.finderInfo = entry;
        else if (GetBE32(e) == kResourceForkId)
            layout.resourceFork = entry;
    }
    return 0;
}

// Reads the Finder information a layout holds; all zero without one. 0 or a negative errno value;
// -EIO when the file ends before it.
int ReadFinderInfo(int fd, const Layout &layout, FinderInfo &info) {
    info.fill(0);
    // A Finder entry too short for the whole FinderInfo is treated as none, and info stays zero.
    if (layout.finderInfo.length < sizeof(FinderInfo))
        return 0;
    const ssize_t got = ReadFully(fd, info.data(), info.size(), off_t(layout.finderInfo.offset));
    return got == ssize_t(info.size()) ? 0 : got < 0 ? int(got) : -EIO;
}

// What a layout ReadLayout could not read means to a caller that gives an errno value: a file
// without the magic number holds no Mac data (0), a damaged one holds Mac data that cannot be
// read (-EIO).
int LayoutError(int read) {
    // kNoMagic (1) becomes 0 through the min, 0 stays 0, and negative errno values pass through
    // unchanged.
    return read == kDamaged ? -EIO : std::min(read, 0);
}

// Writes the header, the entry table and the Finder information of our own layout.
int WriteLayout(int fd, const FinderInfo &info, uint32_t forkLength) {
    // Zero-filled so that every byte not set below, including the fork entry's length until it is
    // known, is zero; byte 25 holds the big-endian entry count 2.
    uint8_t head[kForkOffset] = {};
    PutBE32(head, kMagic);
    PutBE32(head + 4, kVersion);
    std::copy_n("Mac OS X        ", 16, head + 8);
    head[25] = 2;
    PutBE32(head + kHeaderSize, kFinderInfoId);
    PutBE32(head + kHeaderSize + 4, kFinderInfoOffset);
    PutBE32(head + kHeaderSize + 8, sizeof(FinderInfo));
    PutBE32(head + kHeaderSize + kEntrySize, kResourceForkId);
    PutBE32(head + kHeaderSize + kEntrySize + 4, kForkOffset);
    PutBE32(head + kForkLengthField, forkLength);
    std::copy(info.begin(), info.end(), head + kFinderInfoOffset);
    // Written at offset 0 with pwrite, so the descriptor's position does not move.
    return WriteAll(fd, head, sizeof head, 0);
}

bool IsRegularFile(const fs::path &file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Rewrites a sidecar of another layout in ours, keeping its resource fork; nothing is changed when
// the fork cannot be read whole.
int RewriteSidecar(int fd, const Layout &layout, const FinderInfo &info) {
    // The fork must be read before the ftruncate below empties the file; for a sidecar without the
    // magic, SetFinderInfo passes a default Layout, so the fork is empty and the file is replaced
    // by this code's layout alone.
    std::vector<uint8_t> fork(layout.resourceFork.length);
    const ssize_t got = ReadFully(fd, fork.data(), fork.size(), off_t(layout.resourceFork.offset));
    if (got != ssize_t(fork.size()))
        return got < 0 ? int(got) : -EIO;
    if (::ftruncate(fd, 0) != 0)
        return Fail();
    int result = WriteLayout(fd, info, uint32_t(fork.size()));
    // The kept fork goes right after the Finder information, at 82.
    return result != 0 ? result : WriteAll(fd, fork.data(), fork.size(), kForkOffset);
}

} // namespace

// Leaves data_ as constructed when there is no sidecar, either because its name is too long or
// because lstat finds nothing; lstat comes first so that a link or folder by that name is reported
// as NotAppleDouble, not opened.
OpenedSidecar::OpenedSidecar(const fs::path &file) {
    const fs::path sidecar = SidecarOf(file);
    if (!CanExist(sidecar))
        return;
    struct stat st {};
    if (::lstat(sidecar.c_str(), &st) != 0) {
        if (errno != ENOENT)
            data_ = {SidecarState::Unreadable, errno};
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        data_ = {SidecarState::NotAppleDouble};
        return;
    }
    auto fd = std::make_shared<FileDescriptor>(OpenSidecar(sidecar, O_RDONLY));
    // The sidecar went away between the lstat and the open, so it counts as absent.
    if (fd->Get() == -ENOENT)
        return;
    if (!fd->Valid()) {
        data_ = {SidecarState::Unreadable, -fd->Get()};
        return;
    }
    Layout layout;
    int result = ReadLayout(fd->Get(), layout);
    if (result == 0)
        result = ReadFinderInfo(fd->Get(), layout, data_.finderInfo);
    if (result != 0) {
        // kNoMagic becomes NotAppleDouble with error 0, kDamaged becomes Unreadable with error 0,
        // and a negative errno becomes Unreadable with that errno made positive.
        data_ = {result == kNoMagic ? SidecarState::NotAppleDouble : SidecarState::Unreadable,
                 result < 0 ? -result : 0};
        return;
    }
    data_.state = SidecarState::Valid;
    data_.forkLength = layout.resourceFork.length;
    forkOffset_ = layout.resourceFork.offset;
    // The descriptor is kept only for a valid sidecar, so the fork can be read later without
    // opening the file again.
    sidecar_ = std::move(fd);
}

MacData ReadMacData(const fs::path &file) {
    return OpenedSidecar(file).Data();
}

SidecarState ExamineSidecar(const fs::path &file, int &error) {
    const MacData data = ReadMacData(file);
    error = data.error;
    return data.state;
}

// Gives zero info and 0 both when there is no sidecar and when the sidecar lacks the magic; a
// damaged sidecar gives -EIO.
int GetFinderInfo(const fs::path &file, FinderInfo &info) {
    info.fill(0);
    int fd = OpenSidecar(SidecarOf(file), O_RDONLY);
    if (fd == -ENOENT)
        return 0;
    if (fd < 0)
        return fd;
    Layout layout;
    int result = ReadLayout(fd, layout);
    result = result == 0 ? ReadFinderInfo(fd, layout, info) : LayoutError(result);
    ::close(fd);
    return result;
}

ResourceForkReader::~ResourceForkReader() {
    Close();
}

// A second Open does nothing. A missing sidecar, or one without the magic, opens as a fork of
// length 0, so Read returns before it touches the descriptor.
int ResourceForkReader::Open(const fs::path &file) {
    if (IsOpen())
        return 0;
    // lstat is used, so a link to a file is refused with -ENOENT.
    if (!IsRegularFile(file))
        return -ENOENT;
    offset_ = length_ = mark_ = 0;
    auto fd = std::make_shared<FileDescriptor>(OpenSidecar(SidecarOf(file), O_RDONLY));
    if (fd->Get() == -ENOENT) {
        open_ = true;
        return 0;
    }
    if (!fd->Valid())
        return fd->Get();
    Layout layout;
    const int result = ReadLayout(fd->Get(), layout);
    if (LayoutError(result) != 0)
        return LayoutError(result);
    if (result == 0) {
        offset_ = layout.resourceFork.offset;
        length_ = layout.resourceFork.length;
    }
    sidecar_ = std::move(fd);
    open_ = true;
    return 0;
}

// Shares the sidecar's descriptor through the shared pointer, so the fork stays readable after the
// OpenedSidecar is gone.
int ResourceForkReader::Open(const OpenedSidecar &sidecar) {
    if (IsOpen())
        return 0;
    offset_ = sidecar.forkOffset_;
    length_ = sidecar.data_.forkLength;
    mark_ = 0;
    sidecar_ = sidecar.sidecar_;
    open_ = true;
    return 0;
}

int ResourceForkReader::Read(void *buffer, size_t n, size_t &got) {
    got = 0;
    // Reads stop at the fork's end: with length 100 and mark 90, a request for 50 reads 10, and
    // the next read gives got 0.
    const uint64_t available = mark_ < length_ ? length_ - mark_ : 0;
    n = size_t(std::min<uint64_t>(n, available));
    if (n == 0)
        return 0;
    const ssize_t read = ReadFully(sidecar_->Get(), buffer, n, off_t(offset_ + mark_));
    if (read < 0)
        return int(read);
    got = size_t(read);
    mark_ += got;
    return 0;
}

int ResourceForkReader::Close() {
    sidecar_.reset();
    open_ = false;
    return 0;
}

// The length is 0 for a file without a sidecar.
int GetResourceForkLength(const fs::path &file, uint64_t &length) {
    ResourceForkReader reader;
    const int result = reader.Open(file);
    length = reader.Length();
    return result;
}

int SetFinderInfo(const fs::path &file, const FinderInfo &info) {
    if (!IsRegularFile(file))
        return -ENOENT;
    const fs::path sidecar = SidecarOf(file);
    int fd = OpenSidecar(sidecar, O_RDWR);
    // With no sidecar, zero info needs none; otherwise O_EXCL makes a new one and fails if one
    // appeared in the meantime.
    if (fd == -ENOENT) {
        if (IsZero(info))
            return 0;
        fd = OpenSidecar(sidecar, O_RDWR | O_CREAT | O_EXCL);
        if (fd < 0)
            return fd;
        int result = WriteLayout(fd, info, 0);
        ::close(fd);
        return result;
    }
    if (fd < 0)
        return fd;
    Layout layout;
    const int read = ReadLayout(fd, layout);
    if (LayoutError(read) != 0) {
        ::close(fd);
        return LayoutError(read);
    }
    // A sidecar with the magic and a full Finder entry is overwritten in place; any other sidecar,
    // one with no Finder entry or one without the magic, is rebuilt in this code's layout.
    const bool ours = read == 0;
    int result = ours && layout.finderInfo.length >= sizeof(FinderInfo)
                     ? WriteAll(fd, info.data(), info.size(), off_t(layout.finderInfo.offset))
                     : RewriteSidecar(fd, ours ? layout : Layout{}, info);
    ::close(fd);
    // A sidecar left holding zero Finder information and no fork is removed.
    if (result == 0 && IsZero(info) && layout.resourceFork.length == 0)
        ::unlink(sidecar.c_str());
    return result;
}

ResourceForkWriter::~ResourceForkWriter() {
    Close();
}

// Keeps the existing Finder information, truncates the sidecar to this code's layout with an empty
// fork, which discards any old fork, and leaves the position at 82 so that Write appends the
// fork's bytes.
int ResourceForkWriter::Open(const fs::path &file) {
    if (IsOpen())
        return 0;
    if (!IsRegularFile(file))
        return -ENOENT;
    // A damaged sidecar stops here with -EIO, before anything is truncated.
    if (int result = GetFinderInfo(file, finderInfo_); result != 0)
        return result;
    sidecar_ = SidecarOf(file);
    int fd = OpenSidecar(sidecar_, O_RDWR | O_CREAT);
    if (fd < 0)
        return fd;
    int result = ::ftruncate(fd, 0) == 0 ? WriteLayout(fd, finderInfo_, 0) : Fail();
    if (result == 0 && ::lseek(fd, kForkOffset, SEEK_SET) < 0)
        result = Fail();
    if (result != 0) {
        ::close(fd);
        return result;
    }
    fd_ = fd;
    length_ = 0;
    mark_ = 0;
    return 0;
}

// mark_ is the position within the fork and length_ the furthest byte written. For example,
// writing 10 bytes, then Skip(-4), then writing 2 leaves mark 8 and length 10.
int ResourceForkWriter::Write(const void *data, size_t length) {
    if (int result = WriteAll(fd_, data, length, -1); result != 0)
        return result;
    mark_ += length;
    length_ = std::max(length_, mark_);
    return 0;
}

// Moving before the fork's start is refused. Moving past its end is allowed but adds nothing to
// length_ until a Write follows.
int ResourceForkWriter::Skip(int64_t n) {
    if (n < 0 && uint64_t(-n) > mark_)
        return -EINVAL;
    const uint64_t mark = mark_ + uint64_t(n);
    if (::lseek(fd_, off_t(kForkOffset + mark), SEEK_SET) < 0)
        return Fail();
    mark_ = mark;
    return 0;
}

// The fork length is recorded only here. A fork longer than UINT32_MAX gives -EFBIG, and the
// descriptor is closed all the same. An empty fork with zero Finder information removes the
// sidecar.
int ResourceForkWriter::Close() {
    if (!IsOpen())
        return 0;
    uint8_t field[4];
    PutBE32(field, uint32_t(length_));
    int result = length_ > UINT32_MAX ? -EFBIG : WriteAll(fd_, field, sizeof field, kForkLengthField);
    // A failing close is reported only when nothing failed before it.
    if (::close(fd_) != 0 && result == 0)
        result = Fail();
    fd_ = -1;
    if (result == 0 && length_ == 0 && IsZero(finderInfo_))
        ::unlink(sidecar_.c_str());
    return result;
}

} // namespace qvfiles
