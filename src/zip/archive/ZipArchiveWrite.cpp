// Writing the central directory and the end record, flushing, the mark and the comment.
#include "zip/archive/ZipArchive.h"

#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qvzip {

namespace {

constexpr const char *kTooLarge = "The archive would pass 4 GiB, the largest size a zip archive can have";
constexpr const char *kTooMany = "The archive cannot hold more than 65,535 entries";
constexpr std::string_view kEndSignatureBytes{"PK\x05\x06", 4};
// Records are gathered into pieces of about this size before they are written.
constexpr size_t kDirectoryPiece = size_t{256} * 1024;

// Collects bytes for the archive file and writes them in pieces at consecutive offsets.
class PieceWriter {
public:
    PieceWriter(qvfiles::WritableFile &target, uint64_t start) : file(target), offset(start) {}
    void Append(const void *data, size_t n) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        buffer.insert(buffer.end(), bytes, bytes + n);
        if (buffer.size() >= kDirectoryPiece)
            Write();
    }
    void Append(const std::string &text) { Append(text.data(), text.size()); }
    // Writes what is gathered; returns the offset after it.
    uint64_t Write() {
        if (!file.WriteAt(offset, buffer.data(), buffer.size()))
            throw std::runtime_error("writing the central directory failed");
        offset += buffer.size();
        buffer.clear();
        return offset;
    }

private:
    qvfiles::WritableFile &file;
    uint64_t offset;
    std::vector<uint8_t> buffer;
};

using EndRecord = std::array<uint8_t, kEndRecordSize>;

EndRecord MakeEndRecord(size_t count, uint64_t directorySize, uint64_t directoryOffset,
                        size_t commentLength) {
    EndRecord end{};
    PutLE32(end.data(), kEndRecordSignature);
    PutLE16(end.data() + end::kRecordsOnDisk, uint16_t(count));
    PutLE16(end.data() + end::kTotalRecords, uint16_t(count));
    PutLE32(end.data() + end::kDirectorySize, uint32_t(directorySize));
    PutLE32(end.data() + end::kDirectoryOffset, uint32_t(directoryOffset));
    PutLE16(end.data() + end::kCommentLength, uint16_t(commentLength));
    return end;
}

// Readers find the end record by its signature, searching back from the end of the file: one
// that the comment holds, or that the bytes after the real signature make with the comment's
// first bytes or its length, would be found first and the archive could not be opened. Without a
// comment the end record fills the last 22 bytes, where readers look first. Null when there is none.
const char *EndSignatureProblem(const EndRecord &end, const std::string &comment) {
    if (comment.empty())
        return nullptr;
    if (comment.find(kEndSignatureBytes) != std::string::npos)
        return "The comment holds the end record's signature (PK\\5\\6); no reader could open the archive";
    std::string after(reinterpret_cast<const char *>(end.data()) + 1, end.size() - 1);
    after += comment.substr(0, kEndSignatureBytes.size() - 1);
    const size_t found = after.find(kEndSignatureBytes);
    if (found == std::string::npos)
        return nullptr;
    // The windows from here on hold bytes of the length field or the comment.
    if (found + 1 >= end::kCommentLength - (kEndSignatureBytes.size() - 1))
        return "The comment makes the end record's signature (PK\\5\\6) with the bytes before it; no "
               "reader could open the archive";
    return "The central directory's place, size or entry count makes the end record's signature "
           "(PK\\5\\6) in the end record; with a comment no reader could open the archive";
}

uint64_t RecordLength(const ZipEntry &entry) {
    return kCentralRecordSize + entry.z_origEncodedName().size() +
           entry.ExtraFieldInCentralDir()->AsData().size() + entry.z_origEncodedComment().size();
}

} // namespace

void ZipArchive::z_noWriteMsg() {
    errmsg = "Archive was opened read-only";
}

bool ZipArchive::Flush() {
    if (!writeMode) {
        z_noWriteMsg();
        return false;
    }
    if (!entriesRead)
        throw RuntimeException("the archive is not open");
    return z_writeDirectory();
}

void ZipArchive::Mark() {
    markDirStart = startOfDirInArchive;
    markEntries = entries.size();
    marked = true;
}

bool ZipArchive::Rollback() {
    if (!marked || startOfDirInArchive < markDirStart || entries.size() < markEntries) {
        marked = false;
        return false;
    }
    startOfDirInArchive = markDirStart;
    entries.resize(markEntries);
    d->forgetEntryList();
    d->dirty = true;
    return true;
}

bool ZipArchive::SetComment(const std::string &comment) {
    if (!z_editable()) {
        z_noWriteMsg();
        return false;
    }
    if (comment.size() > kMaxFieldLength)
        return Fail("The comment is too long (65,536 bytes or more)");
    const uint64_t recordsLength = z_directoryLength(0) - kEndRecordSize - comment_.size();
    if (const char *problem = EndSignatureProblem(
            MakeEndRecord(entries.size(), recordsLength, startOfDirInArchive, comment.size()), comment))
        return Fail(problem);
    if (entriesRead &&
        z_directoryLength(0) - comment_.size() + comment.size() > kMaxOffset - startOfDirInArchive)
        return Fail(kTooLarge);
    comment_ = comment;
    d->dirty = true;
    return true;
}

uint64_t ZipArchive::z_directoryLength(uint64_t extra) const {
    if (!d->recordsLength) {
        uint64_t length = 0;
        for (const auto &entry : entries)
            length += RecordLength(*entry);
        d->recordsLength = length;
    }
    return *d->recordsLength + kEndRecordSize + comment_.size() + extra;
}

// Every record is checked before the first is written, so that a refused write leaves the file
// as it was; a trial stops after the check. An archive without entries gets the entry "/" first:
// every archive begins with a local header.
bool ZipArchive::z_writeDirectory() {
    if (!d->dirty)
        return true;
    if (!trial && (!writeMode || !d->writeStream)) {
        z_noWriteMsg();
        return false;
    }
    if (entries.empty() && !trial)
        z_zip(nullptr, 0, nullptr, 0, std::nullopt, "/", std::nullopt, nullptr);
    uint64_t directorySize = 0;
    try {
        if (const char *problem = z_checkDirectory(directorySize))
            return Fail(problem);
    } catch (const RuntimeException &) {
        return Fail("Internal error (Exception in z_writeDirectory)");
    }
    if (trial)
        return true;
    try {
        z_putDirectory(directorySize);
    } catch (const std::exception &) {
        return Fail("Writing the central directory failed");
    }
    d->dirty = false;
    return true;
}

// The first reason why the directory cannot be written as it stands, or null with the size of
// its records.
const char *ZipArchive::z_checkDirectory(uint64_t &directorySize) const {
    if (entries.size() > kMaxRecordCount)
        return kTooMany;
    directorySize = 0;
    for (const auto &entry : entries) {
        const auto &extra = entry->ExtraFieldInCentralDir()->AsData();
        if (entry->z_origEncodedName().size() > kMaxFieldLength || extra.size() > kMaxFieldLength ||
            entry->z_origEncodedComment().size() > kMaxFieldLength)
            return "An entry's name, extra field or comment is too long (65,536 bytes or more)";
        if (GetLE16(entry->z_Header().data() + central::kExtraLength) != extra.size())
            return "Internal error (extra field length mismatch)";
        directorySize += RecordLength(*entry);
    }
    if (uint64_t(startOfDirInArchive) + directorySize + kEndRecordSize + comment_.size() > kMaxOffset)
        return kTooLarge;
    // The comment was checked against the directory of its time, which entries stored since may
    // have changed.
    return EndSignatureProblem(
        MakeEndRecord(entries.size(), directorySize, startOfDirInArchive, comment_.size()), comment_);
}

// Writes the records, the end record and the archive comment, and cuts the file behind them.
void ZipArchive::z_putDirectory(uint64_t directorySize) {
    PieceWriter out(*d->writeStream, startOfDirInArchive);
    for (const auto &entry : entries) {
        CentralRecord &record = entry->z_Header();
        const std::string &name = entry->z_origEncodedName();
        const std::string &extra = entry->ExtraFieldInCentralDir()->AsData();
        const std::string &comment = entry->z_origEncodedComment();
        PutLE16(record.data() + central::kNameLength, uint16_t(name.size()));
        PutLE16(record.data() + central::kExtraLength, uint16_t(extra.size()));
        PutLE16(record.data() + central::kCommentLength, uint16_t(comment.size()));
        out.Append(record.data(), record.size());
        out.Append(name);
        out.Append(extra);
        out.Append(comment);
    }
    const EndRecord end = MakeEndRecord(entries.size(), directorySize, startOfDirInArchive, comment_.size());
    out.Append(end.data(), end.size());
    out.Append(comment_);
    if (!d->writeStream->SetLength(out.Write()))
        throw std::runtime_error("cutting the archive file failed");
}

} // namespace qvzip
