// Compacting: every local entry moves right behind the one before it, from byte 0 on.
#include "zip/archive/ZipArchive.h"

#include "zip/entry/ZipEntry.h"

#include <algorithm>
#include <array>
#include <functional>
#include <system_error>

namespace qvzip {

namespace {

constexpr const char *kBadSignature =
    "Invalid Local File Header signature (archive appears to be severely corrupted)";
constexpr const char *kMismatch = "File Headers mismatch (archive appears to be severely corrupted)";
constexpr const char *kOverlap = "The archive's local entries overlap; it is left as it is";
constexpr const char *kUnexpected = "Compact() encountered an unexpected error";

// What a local header says of its data: the sizes from its ZIP64 record where its 32-bit fields
// are 0xFFFFFFFF, as Info-ZIP zip -fz and Python's force_zip64 write them.
struct LocalData {
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
};

// Reads bytes of the archive file at an offset; how many it read.
using ReadAt = std::function<size_t(uint64_t offset, void *buffer, size_t n)>;

// False when the header points to a ZIP64 record that is not there.
bool ReadLocalData(const ReadAt &readAt, uint64_t offset, const std::array<uint8_t, kLocalHeaderSize> &header,
                   LocalData &data) {
    data.method = GetLE16(header.data() + local::kMethod);
    data.crc = GetLE32(header.data() + local::kCrc);
    data.compressedSize = GetLE32(header.data() + local::kCompressedSize);
    data.size = GetLE32(header.data() + local::kSize);
    if (data.compressedSize != kMaxOffset && data.size != kMaxOffset)
        return true;
    const uint16_t nameLength = GetLE16(header.data() + local::kNameLength);
    std::string extra(GetLE16(header.data() + local::kExtraLength), '\0');
    return readAt(offset + kLocalHeaderSize + nameLength, extra.data(), extra.size()) == extra.size() &&
           ReadZip64Values(extra, {&data.size, &data.compressedSize});
}

bool SameData(const LocalData &local, const CentralRecord &record) {
    return local.method == GetLE16(record.data() + central::kMethod) &&
           local.crc == GetLE32(record.data() + central::kCrc) &&
           local.compressedSize == GetLE32(record.data() + central::kCompressedSize) &&
           local.size == GetLE32(record.data() + central::kSize);
}

void ClearDataDescriptorFlag(CentralRecord &record) {
    PutLE16(record.data() + central::kFlags,
            uint16_t(GetLE16(record.data() + central::kFlags) & ~kFlagDataDescriptor));
}

} // namespace

// One local entry and the records that point to it (a source and its duplicates).
struct ZipArchive::LocalPlacement {
    uint64_t offset = 0;
    std::vector<CentralRecord *> records;
    std::array<uint8_t, kLocalHeaderSize> header{};
    LocalData data;
    // The header had its CRC-32 and sizes in a data descriptor and now carries them.
    bool completed = false;
    uint64_t length = 0;
};

bool ZipArchive::Compact() {
    if (!z_editable()) {
        z_noWriteMsg();
        return false;
    }
    try {
        std::vector<LocalPlacement> plan;
        if (!z_planCompaction(plan))
            return false;
        // A trial has checked the local entries; nothing moves.
        if (trial)
            return true;
        marked = false;
        d->dirty = true;
        uint64_t position = 0;
        for (const auto &local : plan) {
            if (local.offset != position || local.completed) {
                if (!d->writeStream->WriteAt(position, local.header.data(), local.header.size()))
                    throw std::runtime_error("writing a local header failed");
                z_copy(local.offset + kLocalHeaderSize, position + kLocalHeaderSize,
                       local.length - kLocalHeaderSize);
            }
            for (CentralRecord *record : local.records)
                PutLE32(record->data() + central::kLocalHeaderOffset, uint32_t(position));
            // The entry's record loses the data descriptor's flag with its header; records that
            // share the header keep it and stay duplicates.
            if (local.completed)
                ClearDataDescriptorFlag(*local.records.front());
            position += local.length;
        }
        startOfDirInArchive = position;
        return true;
    } catch (const std::system_error &error) {
        // Only the archive file is read here: its reason is kept for SystemError.
        fileError = error.code().value();
        errmsg = kUnexpected;
        return false;
    } catch (const std::exception &) {
        errmsg = kUnexpected;
        return false;
    }
}

// Reads and checks every local header, in file order, before anything moves: each must begin
// with its signature, agree with its records and end before the next one begins.
bool ZipArchive::z_planCompaction(std::vector<LocalPlacement> &plan) {
    // A trial reads the archive opened read-only.
    const ReadAt readAt = [this](uint64_t offset, void *buffer, size_t n) {
        return d->writeStream ? d->writeStream->ReadAt(offset, buffer, n)
                              : d->zipStream->ReadAt(offset, buffer, n);
    };
    std::vector<std::pair<uint64_t, CentralRecord *>> byOffset;
    for (const auto &entry : entries)
        byOffset.emplace_back(GetLE32(entry->z_Header().data() + central::kLocalHeaderOffset),
                              &entry->z_Header());
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[offset, record] : byOffset) {
        if (!plan.empty() && plan.back().offset == offset) {
            const uint16_t localFlags = GetLE16(plan.back().header.data() + local::kFlags);
            if (!ZipArchiveData::isFakeEntry(*record, localFlags) || !SameData(plan.back().data, *record))
                return Fail(kOverlap);
            plan.back().records.push_back(record);
            continue;
        }
        LocalPlacement local;
        local.offset = offset;
        local.records.push_back(record);
        if (readAt(offset, local.header.data(), kLocalHeaderSize) != kLocalHeaderSize ||
            GetLE32(local.header.data()) != kLocalHeaderSignature)
            return Fail(kBadSignature);
        uint16_t flags = GetLE16(local.header.data() + local::kFlags);
        if ((flags & kFlagDataDescriptor) != 0) {
            std::copy_n(record->data() + central::kCrc, 12, local.header.data() + local::kCrc);
            flags &= uint16_t(~kFlagDataDescriptor);
            PutLE16(local.header.data() + local::kFlags, flags);
            local.completed = true;
        }
        const uint16_t recordFlags = GetLE16(record->data() + central::kFlags);
        if (!ReadLocalData(readAt, offset, local.header, local.data) || !SameData(local.data, *record) ||
            (recordFlags != flags && !ZipArchiveData::isFakeEntry(*record, flags)))
            return Fail(kMismatch);
        local.length = kLocalHeaderSize + local.data.compressedSize +
                       GetLE16(local.header.data() + local::kNameLength) +
                       GetLE16(local.header.data() + local::kExtraLength);
        if (!plan.empty() && plan.back().offset + plan.back().length > offset)
            return Fail(kOverlap);
        plan.push_back(local);
    }
    if (!plan.empty() && plan.back().offset + plan.back().length > startOfDirInArchive)
        return Fail(kOverlap);
    return true;
}

// Copies front to back in chunks, each read before it is written: right for overlapping ranges
// when the destination lies before the source, the only way compacting moves data.
void ZipArchive::z_copy(uint64_t source, uint64_t destination, uint64_t length) {
    if (source == destination)
        return;
    std::vector<uint8_t> buffer(std::min<uint64_t>(length, d->copyChunkSize));
    while (length > 0) {
        const size_t n = size_t(std::min<uint64_t>(length, buffer.size()));
        if (d->writeStream->ReadAt(source, buffer.data(), n) != n ||
            !d->writeStream->WriteAt(destination, buffer.data(), n))
            throw std::runtime_error("moving a local entry failed");
        source += n;
        destination += n;
        length -= n;
    }
}

} // namespace qvzip
