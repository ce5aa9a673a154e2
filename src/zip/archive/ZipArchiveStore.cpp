// Storing one item as a new entry: its local header, its deflated data and its central record.
#include "zip/archive/ZipArchive.h"

#include "zip/archive/Utf8.h"
#include "zip/archive/ZipBinaryStreamWriter.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/archive/ZipProgressNotifier.h"
#include "zip/entry/SeqDataInputStream.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>

namespace qvzip {

namespace {

constexpr int32_t kBadName = -50;
constexpr int32_t kStoreError = -2;
constexpr int32_t kOpenError = -38;
constexpr const char *kTooLarge = "The archive would pass 4 GiB, the largest size a zip archive can have";
constexpr const char *kItemTooLarge = "The item is too large for a zip archive (4 GiB or more)";
constexpr const char *kUnexpected = "An unexpected error occured while storing an item";
constexpr const char *kReadError = "Read error, the archived item may be corrupted";
constexpr const char *kDotDotOrNul = "Name must not contain a \"..\" component or a NUL byte";

// Ends a store with its result code and text.
struct StoreFailure {
    int32_t code;
    std::string text;
};

// The text, with the system's reason after it when there is one.
std::string WithReason(const char *text, int systemError) {
    return systemError != 0 ? std::string(text) + ": " + std::strerror(systemError) : text;
}

// Why a name is refused, or null: a ".." component (between "/" or "\" separators) or a NUL
// byte could land outside the folder another tool extracts it into, and a "." component makes
// the name one more spelling of a path without it.
const char *UnsafeName(const std::string &name) {
    if (name.find('\0') != std::string::npos)
        return kDotDotOrNul;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return kDotDotOrNul;
        if (name.compare(start, end - start, ".") == 0)
            return "Name must not contain a \".\" component";
        start = end + 1;
    }
    return nullptr;
}

} // namespace

struct ZipArchive::StoreJob {
    SeqDataInputStream *data = nullptr;
    uint64_t dataLength = 0;
    SeqDataInputStream *rsrc = nullptr;
    uint64_t rsrcLength = 0;
    std::optional<MacBinaryHeader> header;
    uint64_t storedSize = 0;
    std::string localHeader;
    std::shared_ptr<ZipEntry> entry;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    bool abort = false;
    // The data stream is a whole file, read to its end: more or fewer bytes than its length are
    // a change of size, unless it said it was empty, as the kernel's pseudo files do; all that
    // such a file gives is stored.
    bool wholeFile = false;
    bool openEnded = false;
    const char *sizeChange = nullptr;
};

int32_t ZipArchive::AddItemByStreams(SeqDataInputStream *data, uint64_t dataLength, SeqDataInputStream *rsrc,
                                     uint64_t rsrcLength, const std::optional<MacBinaryHeader> &header,
                                     const std::string &name, std::shared_ptr<ZipExtraField> extra,
                                     const std::optional<DosDateTime> &date) {
    if (rsrc != nullptr && !header)
        throw RuntimeException("a resource fork is stored only with a MacBinary header");
    if (!writeMode) {
        z_noWriteMsg();
        return 0;
    }
    return z_zip(data, dataLength, rsrc, rsrcLength, header, name, date, std::move(extra));
}

// The result is the new entry's index, or a code with
// a text in errmsg; a failed store leaves the archive as it was, its bytes beyond the entries.
int32_t ZipArchive::z_zip(SeqDataInputStream *dataStream, uint64_t dataLength, SeqDataInputStream *rsrcStream,
                          uint64_t rsrcLength, const std::optional<MacBinaryHeader> &macBinaryHeader,
                          const std::string &itemName, const std::optional<DosDateTime> &itemDate,
                          std::shared_ptr<ZipExtraField> itemExtra, bool wholeFile) {
    std::string name;
    bool utf8 = false;
    const char *nameFailure = nullptr;
    if (const int32_t code = z_entryName(itemName, name, utf8, nameFailure); code != 0) {
        errmsg = nameFailure;
        return code;
    }
    try {
        StoreJob job = z_prepareItem(dataStream, dataLength, rsrcStream, rsrcLength, macBinaryHeader, name,
                                     utf8, itemDate, std::move(itemExtra));
        job.wholeFile = wholeFile;
        job.openEnded = wholeFile && job.data != nullptr && !job.header && job.dataLength == 0;
        z_store(job);
        return int32_t(entries.size());
    } catch (const StoreFailure &failure) {
        errmsg = failure.text;
        return failure.code;
    } catch (const std::system_error &error) {
        errmsg = WithReason(kUnexpected, error.code().value());
        return kStoreError;
    } catch (const std::exception &) {
        errmsg = kUnexpected;
        return kStoreError;
    }
}

// Every leading "/" goes ("/" alone stays: it names the entry of an empty archive); a name with
// a "." or ".." component or a NUL byte is refused. A name that is not plain ASCII is stored in UTF-8
// and flagged so, which every tool reads.
int32_t ZipArchive::z_entryName(const std::string &itemName, std::string &encoded, bool &utf8,
                                const char *&failure) const {
    std::string name = itemName;
    if (name != "/")
        name.erase(0, name.find_first_not_of('/'));
    failure = name.empty() ? "Name must not be empty" : UnsafeName(name);
    if (failure == nullptr) {
        utf8 = !IsPlainAscii(name) && IsValidUtf8(name);
        encoded = utf8 ? name : d->encodeForZip(name);
        if (encoded.size() > kMaxFieldLength)
            failure = "The name is too long (65,536 bytes or more)";
    }
    return failure == nullptr ? 0 : kBadName;
}

// Checks the item against the limits of the format and builds its central record, entry and
// local header; nothing is written yet.
ZipArchive::StoreJob ZipArchive::z_prepareItem(SeqDataInputStream *dataStream, uint64_t dataLength,
                                               SeqDataInputStream *rsrcStream, uint64_t rsrcLength,
                                               const std::optional<MacBinaryHeader> &macBinaryHeader,
                                               const std::string &encodedName, bool utf8,
                                               const std::optional<DosDateTime> &itemDate,
                                               std::shared_ptr<ZipExtraField> itemExtra) {
    StoreJob job;
    job.data = dataStream;
    job.dataLength = dataStream != nullptr ? dataLength : 0;
    job.rsrc = macBinaryHeader ? rsrcStream : nullptr;
    job.rsrcLength = job.rsrc != nullptr ? rsrcLength : 0;
    job.header = macBinaryHeader;
    if (job.header) {
        if (uint32_t(job.header->DataForkLength()) != job.dataLength ||
            uint32_t(job.header->ResourceForkLength()) != job.rsrcLength)
            throw RuntimeException("the MacBinary header's fork lengths differ from the lengths given");
        job.storedSize = MacBinaryHeader::kSize + FilledTo128(job.dataLength) + FilledTo128(job.rsrcLength);
    } else {
        job.storedSize = job.dataLength;
    }
    if (job.storedSize > kMaxOffset)
        throw StoreFailure{kStoreError, kItemTooLarge};
    if (entries.size() >= kMaxRecordCount)
        throw StoreFailure{kStoreError, "The archive cannot hold more than 65,535 entries"};
    const std::string extra = itemExtra ? itemExtra->AsData() : std::string();
    if (extra.size() > kMaxFieldLength)
        throw StoreFailure{kStoreError, "The extra field is too long (65,536 bytes or more)"};
    const uint64_t localLength = kLocalHeaderSize + encodedName.size() + extra.size();
    const uint64_t recordLength = kCentralRecordSize + encodedName.size() + extra.size();
    if (startOfDirInArchive + localLength + z_directoryLength(recordLength) > kMaxOffset)
        throw StoreFailure{kStoreError, kTooLarge};

    CentralRecord record{};
    PutLE32(record.data(), kCentralRecordSignature);
    record[central::kVersionMadeBy] = kVersion20;
    record[central::kHostSystem] = uint8_t(d->defaultOSMadeBy);
    PutLE16(record.data() + central::kVersionNeeded, kVersion20);
    PutLE16(record.data() + central::kFlags, utf8 ? kFlagUtf8 : 0);
    PutLE16(record.data() + central::kMethod, job.storedSize > 0 ? kMethodDeflated : kMethodStored);
    const DosFields when = EncodeDosDateTime(itemDate);
    PutLE16(record.data() + central::kTime, when.time);
    PutLE16(record.data() + central::kDate, when.date);
    PutLE32(record.data() + central::kSize, uint32_t(job.storedSize));
    PutLE16(record.data() + central::kNameLength, uint16_t(encodedName.size()));
    PutLE16(record.data() + central::kExtraLength, uint16_t(extra.size()));

    job.localHeader.assign(kLocalHeaderSize, '\0');
    auto *local = reinterpret_cast<uint8_t *>(job.localHeader.data());
    PutLE32(local, kLocalHeaderSignature);
    std::copy_n(record.data() + central::kVersionNeeded, 10, local + local::kVersionNeeded);
    PutLE32(local + local::kSize, uint32_t(job.storedSize));
    PutLE16(local + local::kNameLength, uint16_t(encodedName.size()));
    PutLE16(local + local::kExtraLength, uint16_t(extra.size()));
    job.localHeader += encodedName;
    job.localHeader += extra;

    job.entry = std::make_shared<ZipEntry>(d, record, encodedName, itemExtra, "");
    if (z_nameTaken(job.entry->RawPath()))
        throw StoreFailure{kBadName, errmsg};
    if (itemExtra)
        itemExtra->Lock();
    return job;
}

// Writes the local header and the data at the end of the entries, completes the header and the
// record, and appends the entry.
void ZipArchive::z_store(StoreJob &job) {
    d->dirty = true;
    const uint64_t headerOffset = startOfDirInArchive;
    const uint64_t dataStart = headerOffset + job.localHeader.size();
    if (!d->writeStream->WriteAt(headerOffset, job.localHeader.data(), job.localHeader.size()))
        throw StoreFailure{kStoreError, "Write error, the archived item may be corrupted"};
    if (job.storedSize > 0 || job.openEnded) {
        ZipBinaryStreamWriter writer(*d->writeStream, dataStart, 0);
        z_compress(job, writer);
    }
    // A file that gave nothing after all is stored empty.
    const uint16_t method = job.storedSize > 0 ? kMethodDeflated : kMethodStored;
    if (job.storedSize == 0) {
        job.crc = 0;
        job.compressedSize = 0;
    }
    const uint64_t dataEnd = dataStart + job.compressedSize;
    if (dataEnd + z_directoryLength(kCentralRecordSize + job.localHeader.size() - kLocalHeaderSize) >
        kMaxOffset)
        throw StoreFailure{kStoreError, kTooLarge};
    auto *local = reinterpret_cast<uint8_t *>(job.localHeader.data());
    PutLE16(local + local::kMethod, method);
    PutLE32(local + local::kCrc, job.crc);
    PutLE32(local + local::kCompressedSize, uint32_t(job.compressedSize));
    PutLE32(local + local::kSize, uint32_t(job.storedSize));
    if (!d->writeStream->WriteAt(headerOffset + local::kMethod, local + local::kMethod,
                                 local::kNameLength - local::kMethod))
        throw StoreFailure{kStoreError, "Write error, the archived item may be corrupted"};
    CentralRecord &record = job.entry->z_Header();
    PutLE16(record.data() + central::kMethod, method);
    PutLE32(record.data() + central::kCrc, job.crc);
    PutLE32(record.data() + central::kCompressedSize, uint32_t(job.compressedSize));
    PutLE32(record.data() + central::kSize, uint32_t(job.storedSize));
    PutLE32(record.data() + central::kLocalHeaderOffset, uint32_t(headerOffset));
    startOfDirInArchive = dataEnd;
    if (d->recordsLength)
        *d->recordsLength += kCentralRecordSize + job.localHeader.size() - kLocalHeaderSize;
    if (d->entryNames)
        d->entryNames->emplace(PathOf(job.entry->RawPath()), job.entry->RawPath());
    entries.push_back(job.entry);
}

namespace {

// Feeds `length` bytes of a source to the compressor, reading at most `limit` bytes the first
// time and a chunk each time after; a source that gives fewer bytes ends the copy early.
void CopySource(SeqDataInputStream &source, uint64_t length, size_t &limit, size_t chunk,
                ParallelDeflater &deflater, const std::function<void()> &progress, const bool &abort) {
    uint64_t remaining = length;
    while (remaining > 0 && !abort) {
        const size_t n = size_t(std::min<uint64_t>(remaining, limit));
        limit = chunk;
        const std::string piece = source.Read(n);
        deflater.Feed(piece);
        remaining -= n;
        if (piece.size() < n)
            break;
        progress();
    }
}

void FeedZeros(ParallelDeflater &deflater, uint64_t count) {
    if (count > 0)
        deflater.Feed(std::string(size_t(count), '\0'));
}

// Reads what a whole file holds past the `length` bytes copied from it: everything, when it said
// it was empty; else one byte, which shows that it grew. The change of size, or nullptr.
const char *ReadFileEnd(SeqDataInputStream &file, uint64_t length, uint64_t copied, bool openEnded,
                        size_t chunk, ParallelDeflater &deflater, const std::function<void()> &progress,
                        const bool &abort) {
    if (copied < length)
        return "The file shrank while it was being stored";
    if (!openEnded)
        return file.Read(1).empty() ? nullptr : "The file grew while it was being stored";
    for (std::string piece = file.Read(chunk); !piece.empty() && !abort; piece = file.Read(chunk)) {
        deflater.Feed(piece);
        if (deflater.Fed() > kMaxOffset)
            throw StoreFailure{kStoreError, kItemTooLarge};
        progress();
    }
    return nullptr;
}

void OpenSource(SeqDataInputStream &source, const char *failure) {
    if (!source.Open())
        throw StoreFailure{kOpenError, WithReason(failure, source.SystemError())};
}

// A source that failed while it was read fails the store, with the system's reason.
void CheckRead(const SeqDataInputStream &source) {
    if (source.SystemError() != 0)
        throw StoreFailure{kStoreError, WithReason(kReadError, source.SystemError())};
}

} // namespace

// Deflates the item's bytes (a MacBinary stream when it has a header: the header, the data fork,
// the resource fork, each fork filled to a multiple of 128) into the archive, with progress.
void ZipArchive::z_compress(StoreJob &job, ZipBinaryStreamWriter &writer) {
    ZipProgressNotifier *monitor = d->monitor;
    const uint32_t total = uint32_t(job.storedSize);
    if (monitor != nullptr)
        monitor->UpdateProgress(*job.entry, total, 0, job.abort);
    const size_t chunk = std::max<size_t>(d->copyChunkSize, 2 * MacBinaryHeader::kSize);
    if (!d->deflater)
        d->deflater = std::make_unique<ParallelDeflater>();
    ParallelDeflater &deflater = *d->deflater;
    deflater.Start([&writer](std::string_view output) {
        writer.Write(output);
        if (writer.Position() > kMaxOffset)
            throw StoreFailure{kStoreError, kTooLarge};
    });
    auto progress = [&] {
        if (monitor != nullptr && deflater.Fed() < job.storedSize)
            monitor->UpdateProgress(*job.entry, total, uint32_t(deflater.Fed()), job.abort);
    };
    if (!job.abort) {
        size_t limit = chunk;
        if (job.header) {
            deflater.Feed({reinterpret_cast<const char *>(job.header->bytes.data()), MacBinaryHeader::kSize});
            limit = chunk - MacBinaryHeader::kSize;
        }
        if (job.data != nullptr) {
            OpenSource(*job.data, "Opening the source data stream failed");
            const uint64_t before = deflater.Fed();
            CopySource(*job.data, job.dataLength, limit, chunk, deflater, progress, job.abort);
            if (job.wholeFile && !job.abort)
                job.sizeChange = ReadFileEnd(*job.data, job.dataLength, deflater.Fed() - before,
                                             job.openEnded, chunk, deflater, progress, job.abort);
            job.data->Close();
        }
        if (job.header && !job.abort) {
            FeedZeros(deflater, FilledTo128(job.dataLength) - job.dataLength);
            if (job.rsrc != nullptr) {
                OpenSource(*job.rsrc, "Opening the source rsrc stream failed");
                CopySource(*job.rsrc, job.rsrcLength, limit, chunk, deflater, progress, job.abort);
                CheckRead(*job.rsrc);
                job.rsrc->Close();
            }
            FeedZeros(deflater, FilledTo128(job.rsrcLength) - job.rsrcLength);
        }
        deflater.Finish();
    }
    if (monitor != nullptr)
        monitor->UpdateProgress(*job.entry, total, total, job.abort);
    if (job.abort)
        throw StoreFailure{0, "Aborted"};
    if (job.sizeChange != nullptr)
        throw StoreFailure{kStoreError, job.sizeChange};
    if (job.openEnded)
        job.storedSize = deflater.Fed();
    if (deflater.Fed() != job.storedSize)
        throw StoreFailure{kStoreError, kReadError};
    if (writer.Position() != writer.Start() + writer.BytesWritten())
        throw StoreFailure{kStoreError, "Write error, the archived item may be corrupted"};
    job.crc = deflater.Crc();
    job.compressedSize = writer.BytesWritten();
}

} // namespace qvzip
