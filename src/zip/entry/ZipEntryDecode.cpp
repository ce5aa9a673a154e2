#include "zip/archive/ZipArchiveData.h"
#include "zip/archive/ZipProgressNotifier.h"
#include "zip/entry/EntryDecoder.h"
#include "zip/entry/SeqDataOutputStream.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>

namespace qvzip {

namespace {

struct LocalHeader {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint64_t dataStart = 0;
    // The first bytes of the data, read with the header.
    std::span<const uint8_t> dataPrefix;
};

constexpr size_t kLocalHeaderReadAhead = 64 * 1024;
// Local extra fields are often somewhat longer than the central ones.
constexpr size_t kLocalExtraSlack = 64;

// The local header is read together with the first bytes of the data, as many as the central
// record suggests up to a limit, so that a small entry takes one read of the archive.
bool ReadLocalHeader(const qvfiles::ReadOnlyFile &file, uint64_t offset, size_t expected,
                     std::vector<uint8_t> &buffer, LocalHeader &local) {
    buffer.resize(std::clamp<size_t>(expected, kLocalHeaderSize, kLocalHeaderReadAhead));
    const size_t got = file.ReadAt(offset, buffer.data(), buffer.size());
    const uint8_t *bytes = buffer.data();
    if (got < kLocalHeaderSize || GetLE32(bytes) != kLocalHeaderSignature)
        return false;
    local.flags = GetLE16(bytes + local::kFlags);
    local.method = GetLE16(bytes + local::kMethod);
    local.crc = GetLE32(bytes + local::kCrc);
    local.compressedSize = GetLE32(bytes + local::kCompressedSize);
    local.size = GetLE32(bytes + local::kSize);
    const size_t dataAt =
        kLocalHeaderSize + GetLE16(bytes + local::kNameLength) + GetLE16(bytes + local::kExtraLength);
    local.dataStart = offset + dataAt;
    if (dataAt < got)
        local.dataPrefix = std::span<const uint8_t>(bytes + dataAt, got - dataAt);
    return true;
}

// Where the pieces of a MacBinary entry go: the header, the data fork, the fill up to the
// resource fork, the resource fork and whatever follows it.
struct Split {
    bool active = false;
    uint64_t dataLeft = 0;
    uint64_t resourceStart = 0;
    uint64_t resourceLeft = 0;
    bool resourceOpened = false;
};

// A scratch buffer of at least `size` bytes; it only grows.
std::span<uint8_t> Scratch(std::vector<uint8_t> &buffer, uint64_t size) {
    if (buffer.size() < size)
        buffer.resize(size);
    return {buffer.data(), size_t(size)};
}

} // namespace

std::unique_ptr<EntryDecoder> ZipEntry::z_makeDecoder(uint16_t method, uint64_t dataStart,
                                                      std::span<const uint8_t> prefix, uint32_t compressed,
                                                      uint32_t total, uint32_t crc) {
    const qvfiles::ReadOnlyFile &file = *d->zipStream;
    if (method == kMethodDeflated) {
        if (!d->inflateState)
            d->inflateState = std::make_unique_for_overwrite<inflate_state>();
        return std::make_unique<InflateDecoder>(
            ZipBinaryStreamReader(file, dataStart, compressed, prefix), crc,
            Scratch(d->inputBuffer, std::max<uint64_t>(1, std::min<uint64_t>(d->copyChunkSize, compressed))),
            *d->inflateState);
    }
    if (method == kMethodStored)
        return std::make_unique<StoredDecoder>(ZipBinaryStreamReader(file, dataStart, total, prefix), crc);
    Fail("Unsupported compression method (" + std::to_string(method) + ")");
    return nullptr;
}

// Refuses an entry whose local header and data overlap another entry's; only the library's own
// duplicates share a local header.
bool ZipEntry::z_checkPlacement(uint64_t dataEnd, uint16_t localFlags) {
    if (dataEnd > dataLimit || (sharesEarlierHeader && !ZipArchiveData::isFakeEntry(header, localFlags)))
        return Fail("Entry overlaps another entry of the archive (possible zip bomb)");
    return true;
}

// The one routine through which every reading of an entry's data passes: checks the local header
// against the central record, then copies the data in pieces to the outputs, splitting a
// MacBinary entry into its forks when asked to look for one.
bool ZipEntry::z_unzip(SeqDataOutputStream *dataOut, SeqDataOutputStream *rsrcOut, bool macBinary,
                       bool headerOnly, std::optional<MacBinaryHeader> &macBinaryHeader) {
    macBinaryHeader.reset();
    bool detect = macBinary;
    if (!d->zipStream)
        return Fail("Archive is closed");
    LocalHeader local;
    const size_t expected = kLocalHeaderSize + zipEncName.size() +
                            GetLE16(header.data() + central::kExtraLength) + kLocalExtraSlack +
                            CompressedSize();
    if (!ReadLocalHeader(*d->zipStream, LocalHeaderOffset(), expected, d->headerBuffer, local))
        return Fail("Invalid Local File Header signature (archive appears to be severely corrupted)");
    if (detect && local.size < MacBinaryHeader::kSize) {
        if (headerOnly)
            return true;
        detect = false;
    }
    uint32_t crc = local.crc;
    uint32_t compressed = local.compressedSize;
    uint32_t total = local.size;
    if ((local.flags & kFlagDataDescriptor) != 0) {
        compressed = CompressedSize();
        total = Size();
        crc = GetLE32(header.data() + central::kCrc);
    }
    // The header test needs the first 128 bytes of data, whichever record gave the size.
    if (total < MacBinaryHeader::kSize)
        detect = false;
    if (local.method != CompressionMethod() || crc != GetLE32(header.data() + central::kCrc) ||
        CompressedSize() != compressed || Size() != total ||
        (local.flags != GetLE16(header.data() + central::kFlags) &&
         !ZipArchiveData::isFakeEntry(header, local.flags)))
        return Fail("File Headers mismatch");
    if ((local.flags & kFlagEncrypted) != 0)
        return Fail("Unsupported format (encrypted)");
    if (!z_checkPlacement(local.dataStart + compressed, local.flags))
        return false;
    std::unique_ptr<EntryDecoder> decoder =
        z_makeDecoder(local.method, local.dataStart, local.dataPrefix, compressed, total, crc);
    if (!decoder)
        return false;
    if (!decoder->Failure().empty())
        return Fail(decoder->Failure());

    SeqDataOutputStream *output = nullptr;
    if (dataOut != nullptr && !headerOnly) {
        if (!dataOut->Open())
            return Fail("Opening destination file failed");
        output = dataOut;
    }
    ZipProgressNotifier *monitor = headerOnly ? nullptr : d->monitor;
    bool abort = false;
    if (monitor != nullptr)
        monitor->UpdateProgress(*this, total, 0, abort);

    const uint64_t chunk = std::max<uint64_t>(2048, d->copyChunkSize);
    const std::span<uint8_t> buffer =
        Scratch(d->dataBuffer, std::max<uint64_t>(MacBinaryHeader::kSize, std::min<uint64_t>(chunk, total)));
    uint64_t left = total;
    uint64_t consumed = 0;
    uint64_t adjustment = 0;
    Split split;
    bool decoderFailed = false;
    bool writeFailed = false;
    while (left > 0 && !abort) {
        const uint64_t want = chunk - adjustment;
        uint64_t n = std::min(want, left);
        if (split.active) {
            if (split.dataLeft > 0) {
                n = std::min(want, split.dataLeft);
                split.dataLeft -= n;
            } else if (consumed < split.resourceStart) {
                n = split.resourceStart - consumed;
                output = nullptr;
            } else if (split.resourceLeft > 0) {
                if (!split.resourceOpened) {
                    if (dataOut != nullptr && !dataOut->Close()) {
                        writeFailed = true;
                        break;
                    }
                    if (rsrcOut != nullptr && !rsrcOut->Open())
                        return Fail("Opening destination rsrc fork failed");
                    output = rsrcOut;
                    split.resourceOpened = true;
                }
                n = std::min(want, split.resourceLeft);
                split.resourceLeft -= n;
            } else {
                output = nullptr;
            }
        }
        adjustment = 0;
        if (detect) {
            n = MacBinaryHeader::kSize;
            adjustment = MacBinaryHeader::kSize;
        }
        const size_t got = decoder->Read(buffer.data(), size_t(n));
        if (!decoder->Failure().empty()) {
            decoderFailed = true;
            errmsg = decoder->Failure();
            break;
        }
        consumed += got;
        if (got != n)
            break;
        std::string_view piece(reinterpret_cast<const char *>(buffer.data()), got);
        if (detect) {
            detect = false;
            MacBinaryHeader block;
            std::copy_n(buffer.begin(), MacBinaryHeader::kSize, block.bytes.begin());
            if (z_MBHdrLevel(block) > 0) {
                macBinaryHeader = block;
                split.dataLeft = uint32_t(block.DataForkLength());
                split.resourceStart = block.ResourceForkStart();
                split.resourceLeft = uint32_t(block.ResourceForkLength());
                if (left < split.resourceStart + split.resourceLeft)
                    break;
                split.active = true;
                piece = {};
            }
        }
        if (headerOnly)
            break;
        if (output != nullptr && !output->Write(piece)) {
            writeFailed = true;
            break;
        }
        left -= n;
        if (monitor != nullptr && left > 0)
            monitor->UpdateProgress(*this, total, uint32_t(total - left), abort);
    }

    if (!decoderFailed && !abort && !headerOnly && !writeFailed && consumed == total) {
        decoder->Finish();
        if (!decoder->Failure().empty()) {
            decoderFailed = true;
            errmsg = decoder->Failure();
        }
    }
    if (monitor != nullptr)
        monitor->UpdateProgress(*this, total, total, abort);
    if (rsrcOut != nullptr && !rsrcOut->Close())
        writeFailed = true;
    if (dataOut != nullptr && !dataOut->Close())
        writeFailed = true;

    if (decoderFailed)
        return false;
    if (abort)
        return Fail("Aborted");
    if (!headerOnly && !writeFailed && consumed != total)
        return Fail("Data appears to be corrupted");
    if (writeFailed)
        return Fail("File write error (disk full?)");
    return true;
}

} // namespace qvzip
