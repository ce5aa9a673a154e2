#include "zip/archive/ZipArchive.h"

#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>

namespace qvzip {

namespace {

constexpr const char *kCorrupted = "Central Directory is corrupted.";

// Reads exactly `length` bytes at `offset`; the caller has checked that the file holds them.
std::vector<uint8_t> ReadRange(const qvfiles::ReadOnlyFile &file, uint64_t offset, uint64_t length) {
    std::vector<uint8_t> bytes(length);
    if (file.ReadAt(offset, bytes.data(), bytes.size()) != bytes.size())
        throw RuntimeException("the archive file became shorter while it was read");
    return bytes;
}

} // namespace

ZipArchive::ZipArchive() : d(std::make_shared<ZipArchiveData>()) {}

// An archive that this open created is deleted when its directory cannot be written; one that
// existed before is never deleted.
ZipArchive::~ZipArchive() {
    const bool created = d->zipStream && justCreated;
    if (!Close() && created && d->theFile)
        d->theFile->Delete();
}

bool ZipArchive::Open(const std::optional<qvfiles::FolderItem> &file, bool writable) {
    return Open(file, writable, EncodedAsDOSLatinUS());
}

bool ZipArchive::Open(const std::optional<qvfiles::FolderItem> &file, bool writable,
                      const qvfiles::TextEncoding &encoding) {
    errmsg.clear();
    try {
        if (entriesRead)
            throw RuntimeException("the archive is open already");
        if (!file)
            return Fail("No file specified");
        comment_.clear();
        entries_.clear();
        startOfDirInArchive = 0;
        d->dirty = false;
        d->recordsLength.reset();
        d->theFile = file;
        d->setArchiveEncoding(encoding);
        if (writable)
            return OpenWritable(*file);
        d->zipStream = qvfiles::ReadOnlyFile::Open(file->Path());
        if (!d->zipStream)
            return Fail("Opening the archive file failed");
        entriesRead = z_readDirectory();
        if (!entriesRead) {
            d->zipStream.reset();
            entries_.clear();
        }
        writeMode = false;
        return entriesRead;
    } catch (const std::exception &) {
        errmsg = "Unexpected error (exception)";
        if (!entriesRead) {
            d->zipStream.reset();
            d->writeStream.reset();
        }
        return false;
    }
}

// A missing file is created as a new empty archive; an existing one is read and its new entries
// go where its directory begins. Either way the directory is written again on closing.
bool ZipArchive::OpenWritable(const qvfiles::FolderItem &file) {
    justCreated = !file.Exists();
    d->writeStream =
        justCreated ? qvfiles::WritableFile::Create(file.Path()) : qvfiles::WritableFile::Open(file.Path());
    if (!d->writeStream)
        return Fail(justCreated ? "Creating the archive file failed" : "Opening the archive file failed");
    d->zipStream = d->writeStream->ReadOnlyView();
    if (!d->zipStream)
        throw RuntimeException("the archive file cannot be read back");
    entriesRead = justCreated || z_readDirectory();
    if (!entriesRead) {
        d->zipStream.reset();
        d->writeStream.reset();
        entries_.clear();
        justCreated = false;
    }
    writeMode = entriesRead;
    d->dirty = writeMode;
    return entriesRead;
}

bool ZipArchive::Close() {
    if (!d->zipStream)
        return true;
    const bool written = z_writeDirectory();
    d->zipStream.reset();
    d->writeStream.reset();
    entries_.clear();
    d->recordsLength.reset();
    entriesRead = false;
    justCreated = false;
    marked = false;
    return written;
}

int32_t ZipArchive::EntryCount() const {
    if (!entriesRead)
        throw RuntimeException("the archive is not open");
    return int32_t(entries_.size());
}

std::shared_ptr<ZipEntry> ZipArchive::Entry(int32_t index) const {
    if (index < 1 || index > EntryCount())
        throw OutOfBoundsException("no entry " + std::to_string(index));
    return entries_[size_t(index) - 1];
}

bool ZipArchive::IsOpen() const {
    return d->zipStream != nullptr;
}

bool ZipArchive::IsWritable() const {
    return IsOpen() && writeMode;
}

qvfiles::TextEncoding ZipArchive::EncodedAsDOSLatinUS() {
    return qvfiles::TextEncoding("IBM437");
}
qvfiles::TextEncoding ZipArchive::EncodedAsWinLatin1() {
    return qvfiles::TextEncoding("WINDOWS-1252");
}
qvfiles::TextEncoding ZipArchive::EncodedAsUnicode() {
    return qvfiles::TextEncoding("UTF-8");
}
// Linux has no system font with an encoding of its own; Mac OS Roman stands in.
qvfiles::TextEncoding ZipArchive::EncodedAsMacDefault() {
    return qvfiles::TextEncoding("MACINTOSH");
}

std::shared_ptr<ZipExtraField> ZipArchive::MakeZipExtraField(const std::string &data) const {
    return std::make_shared<ZipExtraField>(d, data);
}

bool ZipArchive::Fail(const char *message) {
    errmsg = message;
    return false;
}

// Finds the end record with one read of the file's tail, checks it, then reads the central
// directory in one piece. Every length and offset is checked against the file before use.
bool ZipArchive::z_readDirectory() {
    const qvfiles::ReadOnlyFile &file = *d->zipStream;
    const uint64_t size = file.Size();
    uint8_t signature[4];
    if (file.ReadAt(0, signature, 4) < 4 || GetLE32(signature) != kLocalHeaderSignature)
        return Fail("File does not appear to by a Zip file ('PK' header missing)");
    if (size < kEndRecordSize)
        return Fail("Central Directory not found, probably not a Zip file");

    const uint64_t last = size - kEndRecordSize;
    const uint64_t lowest = last > kEndRecordSearchSpan ? last - kEndRecordSearchSpan : 0;
    const std::vector<uint8_t> tail = ReadRange(file, lowest, size - lowest);
    uint64_t at = last + 1;
    do {
        --at;
        if (GetLE32(tail.data() + (at - lowest)) == kEndRecordSignature)
            break;
    } while (at > lowest);
    const uint8_t *record = tail.data() + (at - lowest);
    if (GetLE32(record) != kEndRecordSignature)
        return Fail("Central Directory not found, probably not a Zip file");

    const uint16_t commentLength = GetLE16(record + end::kCommentLength);
    if (at + kEndRecordSize + commentLength > size)
        return Fail(kCorrupted);
    comment_.assign(reinterpret_cast<const char *>(record) + kEndRecordSize, commentLength);

    const uint16_t count = GetLE16(record + end::kRecordsOnDisk);
    if (GetLE16(record + end::kDisk) != 0 || GetLE16(record + end::kDirectoryDisk) != 0 ||
        count != GetLE16(record + end::kTotalRecords))
        return Fail(
            "This is part of a multi-segment archive, which is not supported by the ZipArchive class");

    const uint64_t start = GetLE32(record + end::kDirectoryOffset);
    startOfDirInArchive = uint32_t(start);
    const uint64_t directorySize = GetLE32(record + end::kDirectorySize);
    if (directorySize < uint64_t(kCentralRecordSize) * count)
        return Fail(kCorrupted);
    if (count == 0)
        return true;
    if (start + directorySize > size)
        return Fail(kCorrupted);
    return z_readEntries(ReadRange(file, start, directorySize), count);
}

// Makes one entry per central record, in directory order, until the directory ends or `count`
// records have been read.
bool ZipArchive::z_readEntries(const std::vector<uint8_t> &directory, uint16_t count) {
    size_t at = 0;
    while (entries_.size() < count && at < directory.size()) {
        if (directory.size() - at < kCentralRecordSize)
            return Fail(kCorrupted);
        CentralRecord header;
        std::copy_n(directory.begin() + ptrdiff_t(at), kCentralRecordSize, header.begin());
        if (GetLE32(header.data()) != kCentralRecordSignature)
            return Fail(kCorrupted);
        if (GetLE16(header.data() + central::kVersionNeeded) > kHighestVersionNeeded)
            return Fail("Archive was written in a newer format than what this software supports (it "
                        "supports up to v2.0 archives)");
        const size_t nameLength = GetLE16(header.data() + central::kNameLength);
        const size_t extraLength = GetLE16(header.data() + central::kExtraLength);
        const size_t commentLength = GetLE16(header.data() + central::kCommentLength);
        at += kCentralRecordSize;
        if (directory.size() - at < nameLength + extraLength + commentLength)
            return Fail(kCorrupted);
        const char *bytes = reinterpret_cast<const char *>(directory.data()) + at;
        std::string name(bytes, nameLength);
        auto extra = MakeZipExtraField(std::string(bytes + nameLength, extraLength));
        extra->Lock();
        std::string comment(bytes + nameLength + extraLength, commentLength);
        at += nameLength + extraLength + commentLength;
        entries_.push_back(std::make_shared<ZipEntry>(d, header, std::move(name), extra, std::move(comment)));
    }
    return true;
}

} // namespace qvzip
