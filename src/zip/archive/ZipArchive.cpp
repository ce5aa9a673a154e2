#include "zip/archive/ZipArchive.h"

#include "platform/files/BufferedFileReader.h"
#include "zip/archive/EntryOverlap.h"
#include "zip/archive/ZipEndRecord.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace qvzip {

namespace {

constexpr const char *kCorrupted = "Central Directory is corrupted.";

// Puts the sizes and offset that a ZIP64 record holds for fields at 0xFFFFFFFF into the record's
// 32-bit fields and drops the ZIP64 record, so the entry reads and is written back as one that
// needs no ZIP64 record. Nothing on success, else the failure's text.
const char *TakeZip64Values(CentralRecord &header, std::string &extra) {
    uint64_t size = GetLE32(header.data() + central::kSize);
    uint64_t compressedSize = GetLE32(header.data() + central::kCompressedSize);
    uint64_t offset = GetLE32(header.data() + central::kLocalHeaderOffset);
    if (size != kMaxOffset && compressedSize != kMaxOffset && offset != kMaxOffset)
        return nullptr;
    if (!ReadZip64Values(extra, {&size, &compressedSize, &offset}))
        return kCorrupted;
    if (size >= kMaxOffset || compressedSize >= kMaxOffset || offset >= kMaxOffset)
        return "The archive holds an entry of 4 GiB or more, or one that starts beyond 4 GiB, which this "
               "library cannot read";
    PutLE32(header.data() + central::kSize, uint32_t(size));
    PutLE32(header.data() + central::kCompressedSize, uint32_t(compressedSize));
    PutLE32(header.data() + central::kLocalHeaderOffset, uint32_t(offset));
    extra = WithoutZip64Record(extra);
    PutLE16(header.data() + central::kExtraLength, uint16_t(extra.size()));
    return nullptr;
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
    fileError = 0;
    try {
        if (entriesRead)
            throw RuntimeException("the archive is open already");
        if (!file)
            return Fail("No file specified");
        comment_.clear();
        entries.clear();
        startOfDirInArchive = 0;
        d->dirty = false;
        d->forgetEntryList();
        d->sidecarClaims = {};
        d->knownFolders.clear();
        d->localTimes.clear();
        d->theFile = file;
        d->setArchiveEncoding(encoding);
        if (writable)
            return OpenWritable(*file);
        errno = 0;
        d->zipStream = qvfiles::ReadOnlyFile::Open(file->Path());
        if (!d->zipStream) {
            fileError = errno;
            return Fail("Opening the archive file failed");
        }
        entriesRead = z_readDirectory();
        if (!entriesRead) {
            d->zipStream.reset();
            entries.clear();
        }
        writeMode = false;
        return entriesRead;
    } catch (const std::system_error &error) {
        return FailOpening(error.code().value());
    } catch (const std::bad_alloc &) {
        return FailOpening(ENOMEM);
    } catch (const std::exception &) {
        return FailOpening(0);
    }
}

bool ZipArchive::FailOpening(int error) {
    errmsg = "Unexpected error (exception)";
    fileError = error;
    if (!entriesRead) {
        d->zipStream.reset();
        d->writeStream.reset();
    }
    return false;
}

// A missing file is created as a new empty archive; an existing one is read and its new entries
// go where its directory begins. Either way the directory is written again on closing.
bool ZipArchive::OpenWritable(const qvfiles::FolderItem &file) {
    justCreated = !file.Exists();
    errno = 0;
    d->writeStream =
        justCreated ? qvfiles::WritableFile::Create(file.Path()) : qvfiles::WritableFile::Open(file.Path());
    if (!d->writeStream) {
        fileError = errno;
        return Fail(justCreated ? "Creating the archive file failed" : "Opening the archive file failed");
    }
    errno = 0;
    d->zipStream = d->writeStream->ReadOnlyView();
    if (!d->zipStream)
        throw std::system_error(errno, std::generic_category(), "the archive file cannot be read back");
    entriesRead = justCreated || z_readDirectory();
    // A directory this library cannot write back must not be written over.
    if (entriesRead && z_writeBackRefusal() != nullptr) {
        entriesRead = false;
        errmsg = z_writeBackRefusal();
    }
    if (!entriesRead) {
        d->zipStream.reset();
        d->writeStream.reset();
        entries.clear();
        justCreated = false;
    }
    writeMode = entriesRead;
    d->dirty = writeMode;
    return entriesRead;
}

int ZipArchive::SystemError() const {
    return d->writeStream && d->writeStream->Error() != 0 ? d->writeStream->Error() : fileError;
}

bool ZipArchive::OpenForTrial(const qvfiles::FolderItem &file, const qvfiles::TextEncoding &encoding) {
    if (!Open(file, false, encoding))
        return false;
    if (const char *refusal = z_writeBackRefusal()) {
        Close();
        return Fail(refusal);
    }
    trial = true;
    return true;
}

const char *ZipArchive::z_writeBackRefusal() const {
    if (entries.size() > kMaxRecordCount || startOfDirInArchive > kMaxOffset)
        return "The archive has ZIP64 records, which this library can read but not write";
    return nullptr;
}

bool ZipArchive::Close() {
    if (!d->zipStream)
        return true;
    const bool written = z_writeDirectory();
    fileError = SystemError();
    d->zipStream.reset();
    d->writeStream.reset();
    entries.clear();
    d->forgetEntryList();
    entriesRead = false;
    justCreated = false;
    marked = false;
    trial = false;
    return written;
}

int32_t ZipArchive::EntryCount() const {
    if (!entriesRead)
        throw RuntimeException("the archive is not open");
    return int32_t(entries.size());
}

std::shared_ptr<ZipEntry> ZipArchive::Entry(int32_t index) const {
    if (index < 1 || index > EntryCount())
        throw OutOfBoundsException("no entry " + std::to_string(index));
    return entries[size_t(index) - 1];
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

// Checks the file's first bytes and the end record, then reads the central directory.
bool ZipArchive::z_readDirectory() {
    const qvfiles::ReadOnlyFile &file = *d->zipStream;
    uint8_t signature[4];
    if (file.ReadAt(0, signature, 4) < 4 || GetLE32(signature) != kLocalHeaderSignature)
        return Fail("File does not appear to by a Zip file ('PK' header missing)");
    ZipEndRecord end;
    if (const char *failure = ReadZipEndRecord(file, end))
        return Fail(failure);
    comment_ = std::move(end.comment);
    startOfDirInArchive = end.directoryOffset;
    if (end.directorySize / kCentralRecordSize < end.count)
        return Fail(kCorrupted);
    if (end.count == 0)
        return true;
    if (!z_readEntries(end))
        return false;
    MarkOverlappingEntries(entries, file.Size());
    return true;
}

// The records' extra fields are locked; those without one share one empty field, which keeps
// archives of many entries small in memory.
std::shared_ptr<ZipExtraField> ZipArchive::z_lockedExtraField(const std::string &data,
                                                              std::shared_ptr<ZipExtraField> &empty) const {
    if (data.empty() && empty)
        return empty;
    auto field = MakeZipExtraField(data);
    field->Lock();
    if (data.empty())
        empty = field;
    return field;
}

// Makes one entry per central record, in directory order, until the directory ends or `count`
// records have been read. The records are read through a buffer of fixed size, so memory
// follows the records that are there, not the sizes the end record declares. A record that
// follows the counted ones refuses the archive rather than leave entries out.
bool ZipArchive::z_readEntries(const ZipEndRecord &end) {
    qvfiles::BufferedFileReader in(*d->zipStream, end.directoryOffset);
    std::shared_ptr<ZipExtraField> noExtra;
    const uint64_t directoryEnd = end.directoryOffset + end.directorySize;
    while (entries.size() < end.count && in.Position() < directoryEnd) {
        CentralRecord header;
        if (in.Read(header.data(), header.size()) != header.size() ||
            GetLE32(header.data()) != kCentralRecordSignature)
            return Fail(kCorrupted);
        const uint16_t versionNeeded = GetLE16(header.data() + central::kVersionNeeded);
        if (versionNeeded > kHighestVersionNeeded && versionNeeded != kVersionZip64)
            return Fail("Archive was written in a newer format than what this software supports (it "
                        "supports up to v2.0 archives)");
        std::string name, extraData, comment;
        if (!in.ReadString(name, GetLE16(header.data() + central::kNameLength)) ||
            !in.ReadString(extraData, GetLE16(header.data() + central::kExtraLength)) ||
            !in.ReadString(comment, GetLE16(header.data() + central::kCommentLength)))
            return Fail(kCorrupted);
        if (const char *failure = TakeZip64Values(header, extraData))
            return Fail(failure);
        entries.push_back(std::make_shared<ZipEntry>(
            d, header, std::move(name), z_lockedExtraField(extraData, noExtra), std::move(comment)));
    }
    uint8_t next[4];
    if (entries.size() == end.count && in.Read(next, 4) == 4 && GetLE32(next) == kCentralRecordSignature)
        return Fail("Central Directory holds more entries than the end record counts");
    return true;
}

} // namespace qvzip
