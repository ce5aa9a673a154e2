#include "zip/archive/ZipArchiveData.h"
#include "zip/archive/ZipProgressNotifier.h"
#include "zip/entry/EntryDecoder.h"
#include "zip/entry/EntrySink.h"
#include "zip/entry/SeqDataOutputStream.h"
#include "zip/entry/ZipEntry.h"

#include <algorithm>

namespace qvzip {

namespace {

constexpr size_t kLocalHeaderReadAhead = size_t{64} * 1024;
// Local extra fields are often somewhat longer than the central ones.
constexpr size_t kLocalExtraSlack = 64;

// A scratch buffer of at least `size` bytes; it only grows.
std::span<uint8_t> Scratch(std::vector<uint8_t> &buffer, uint64_t size) {
    if (buffer.size() < size)
        buffer.resize(size);
    return {buffer.data(), size_t(size)};
}

} // namespace

// The fields of a local header that decoding uses.
struct ZipEntry::LocalHeader {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint64_t dataStart = 0;
    // The first bytes of the data, read with the header.
    std::span<const uint8_t> dataPrefix;
};

// Stored data is read as it lies in the archive; deflated data is inflated on the way.
std::unique_ptr<EntryDecoder> ZipEntry::z_makeDecoder(const LocalHeader &local) {
    const qvfiles::ReadOnlyFile &file = *d->zipStream;
    if (local.method == kMethodDeflated) {
        if (!d->inflateState)
            d->inflateState = std::make_unique_for_overwrite<inflate_state>();
        const uint64_t inputSize =
            std::max<uint64_t>(1, std::min<uint64_t>(d->copyChunkSize, local.compressedSize));
        return std::make_unique<InflateDecoder>(
            ZipBinaryStreamReader(file, local.dataStart, local.compressedSize, local.dataPrefix), local.crc,
            Scratch(d->inputBuffer, inputSize), *d->inflateState);
    }
    if (local.method == kMethodStored)
        return std::make_unique<StoredDecoder>(
            ZipBinaryStreamReader(file, local.dataStart, local.size, local.dataPrefix), local.crc);
    Fail("Unsupported compression method (" + std::to_string(local.method) + ")");
    return nullptr;
}

// Refuses an entry whose local header and data overlap another entry's; only the library's own
// duplicates share a local header.
bool ZipEntry::z_checkPlacement(uint64_t dataEnd, uint16_t localFlags) {
    if (dataEnd > dataLimit || (sharesEarlierHeader && !ZipArchiveData::isFakeEntry(header, localFlags)))
        return Fail("Entry overlaps another entry of the archive (possible zip bomb)");
    return true;
}

// One reading of an entry's data: what it asks for and how far it got.
struct ZipEntry::DecodePass {
    uint32_t total = 0;
    uint64_t chunk = 0;
    uint64_t left = 0;
    uint64_t consumed = 0;
    // The first piece is the 128 bytes tested for a MacBinary header.
    bool detect = false;
    // Only the first piece is read: nothing is written and no progress is reported.
    bool headerOnly = false;
    ZipProgressNotifier *monitor = nullptr;
    bool abort = false;
    bool decoderFailed = false;
    bool writeFailed = false;
};

// The one routine through which every reading of an entry's data passes: checks the local header
// against the central record, then copies the data in pieces to the outputs, splitting a
// MacBinary entry into its forks when asked to look for one.
bool ZipEntry::z_unzip(SeqDataOutputStream *dataOut, SeqDataOutputStream *rsrcOut, bool macBinary,
                       bool headerOnly, std::optional<MacBinaryHeader> &macBinaryHeader) {
    macBinaryHeader.reset();
    if (!d->zipStream)
        return Fail("Archive is closed");
    LocalHeader local;
    if (!z_readLocalHeader(local))
        return false;
    DecodePass pass{.detect = macBinary, .headerOnly = headerOnly};
    if (pass.detect && local.size < MacBinaryHeader::kSize) {
        if (headerOnly)
            return true;
        pass.detect = false;
    }
    if (!z_checkLocalHeader(local))
        return false;
    // The header test needs the first 128 bytes of data, whichever record gave the size.
    if (local.size < MacBinaryHeader::kSize)
        pass.detect = false;
    std::unique_ptr<EntryDecoder> decoder = z_makeDecoder(local);
    if (!decoder)
        return false;
    if (!decoder->Failure().empty())
        return Fail(decoder->Failure());

    SeqDataOutputStream *output = nullptr;
    if (dataOut != nullptr && !headerOnly) {
        if (!dataOut->Open()) {
            z_noteOutputError(dataOut, nullptr);
            return Fail("Opening destination file failed");
        }
        output = dataOut;
    }
    pass.total = local.size;
    pass.left = local.size;
    pass.chunk = std::max<uint64_t>(2048, d->copyChunkSize);
    pass.monitor = headerOnly ? nullptr : d->monitor;
    if (pass.monitor != nullptr)
        pass.monitor->UpdateProgress(*this, pass.total, 0, pass.abort);
    EntrySink sink(output, dataOut, rsrcOut);
    if (z_copyData(*decoder, sink, pass, macBinaryHeader) && z_finishPass(*decoder, pass, dataOut, rsrcOut))
        return true;
    z_noteOutputError(dataOut, rsrcOut);
    return false;
}

// The local header is read together with the first bytes of the data, as many as the central
// record suggests up to a limit, so that a small entry takes one read of the archive.
bool ZipEntry::z_readLocalHeader(LocalHeader &local) {
    const size_t expected = kLocalHeaderSize + zipEncName.size() +
                            GetLE16(header.data() + central::kExtraLength) + kLocalExtraSlack +
                            CompressedSize();
    std::vector<uint8_t> &buffer = d->headerBuffer;
    buffer.resize(std::clamp<size_t>(expected, kLocalHeaderSize, kLocalHeaderReadAhead));
    const uint64_t offset = LocalHeaderOffset();
    const size_t got = d->zipStream->ReadAt(offset, buffer.data(), buffer.size());
    const uint8_t *bytes = buffer.data();
    if (got < kLocalHeaderSize || GetLE32(bytes) != kLocalHeaderSignature)
        return Fail("Invalid Local File Header signature (archive appears to be severely corrupted)");
    local.flags = GetLE16(bytes + local::kFlags);
    local.method = GetLE16(bytes + local::kMethod);
    local.crc = GetLE32(bytes + local::kCrc);
    local.compressedSize = GetLE32(bytes + local::kCompressedSize);
    local.size = GetLE32(bytes + local::kSize);
    const size_t extraAt = kLocalHeaderSize + GetLE16(bytes + local::kNameLength);
    const size_t dataAt = extraAt + GetLE16(bytes + local::kExtraLength);
    // With a data descriptor the central record gives the sizes.
    if ((local.flags & kFlagDataDescriptor) == 0 &&
        (local.size == kMaxOffset || local.compressedSize == kMaxOffset) &&
        !z_readLocalZip64Values(local, offset + extraAt, dataAt - extraAt))
        return false;
    local.dataStart = offset + dataAt;
    if (dataAt < got)
        local.dataPrefix = std::span<const uint8_t>(bytes + dataAt, got - dataAt);
    return true;
}

// Sizes at 0xFFFFFFFF are in the local extra field's ZIP64 record, the size before the compressed
// size. A size there that 32 bits cannot hold stays 0xFFFFFFFF, which no central record of an
// entry this library reads has.
bool ZipEntry::z_readLocalZip64Values(LocalHeader &local, uint64_t extraAt, size_t extraLength) {
    std::string localExtra(extraLength, '\0');
    if (d->zipStream->ReadAt(extraAt, localExtra.data(), localExtra.size()) != localExtra.size())
        return Fail("Invalid Local File Header signature (archive appears to be severely corrupted)");
    uint64_t size = local.size;
    uint64_t compressedSize = local.compressedSize;
    if (!ReadZip64Values(localExtra, {&size, &compressedSize}))
        return Fail("File Headers mismatch");
    local.size = uint32_t(std::min(size, kMaxOffset));
    local.compressedSize = uint32_t(std::min(compressedSize, kMaxOffset));
    return true;
}

// Takes the sizes and CRC-32 from the central record when a data descriptor follows the data,
// then refuses a local header that disagrees with the record or that the engine cannot read.
bool ZipEntry::z_checkLocalHeader(LocalHeader &local) {
    if ((local.flags & kFlagDataDescriptor) != 0) {
        local.compressedSize = CompressedSize();
        local.size = Size();
        local.crc = GetLE32(header.data() + central::kCrc);
    }
    if (local.method != CompressionMethod() || local.crc != GetLE32(header.data() + central::kCrc) ||
        CompressedSize() != local.compressedSize || Size() != local.size ||
        (local.flags != GetLE16(header.data() + central::kFlags) &&
         !ZipArchiveData::isFakeEntry(header, local.flags)))
        return Fail("File Headers mismatch");
    if ((local.flags & kFlagEncrypted) != 0)
        return Fail("Unsupported format (encrypted)");
    return z_checkPlacement(local.dataStart + local.compressedSize, local.flags);
}

// Copies the data to the sink piece by piece until it is all taken, the notifier aborts or a
// read or write fails. False when the call must end at once, without closing the outputs.
bool ZipEntry::z_copyData(EntryDecoder &decoder, EntrySink &sink, DecodePass &pass,
                          std::optional<MacBinaryHeader> &macBinaryHeader) {
    const std::span<uint8_t> buffer =
        Scratch(d->dataBuffer,
                std::max<uint64_t>(MacBinaryHeader::kSize, std::min<uint64_t>(pass.chunk, pass.total)));
    uint64_t adjustment = 0;
    while (pass.left > 0 && !pass.abort) {
        uint64_t n = 0;
        const EntrySink::Step step = sink.Next(pass.chunk - adjustment, pass.left, pass.consumed, n);
        if (step == EntrySink::Step::RsrcOpenFailed)
            return Fail("Opening destination rsrc fork failed");
        if (step == EntrySink::Step::DataCloseFailed) {
            pass.writeFailed = true;
            break;
        }
        // The header is read alone, so the next piece is shorter by as much.
        adjustment = pass.detect ? MacBinaryHeader::kSize : 0;
        if (pass.detect)
            n = MacBinaryHeader::kSize;
        std::string_view piece;
        if (!z_readPiece(decoder, buffer.data(), n, pass, piece))
            break;
        if (pass.detect) {
            pass.detect = false;
            if (!z_detectMacBinary(piece, sink, pass.left, macBinaryHeader))
                break;
        }
        if (pass.headerOnly)
            break;
        if (!sink.Write(piece)) {
            pass.writeFailed = true;
            break;
        }
        pass.left -= n;
        if (pass.monitor != nullptr && pass.left > 0)
            pass.monitor->UpdateProgress(*this, pass.total, uint32_t(pass.total - pass.left), pass.abort);
    }
    return true;
}

// Reads the next `n` bytes into `out`; false when decoding failed or the data ended early.
bool ZipEntry::z_readPiece(EntryDecoder &decoder, uint8_t *out, uint64_t n, DecodePass &pass,
                           std::string_view &piece) {
    const size_t got = decoder.Read(out, size_t(n));
    if (!decoder.Failure().empty()) {
        pass.decoderFailed = true;
        errmsg = decoder.Failure();
        return false;
    }
    pass.consumed += got;
    piece = std::string_view(reinterpret_cast<const char *>(out), got);
    return got == n;
}

// Tests the first 128 bytes for a MacBinary header. A header found is kept out of the outputs and
// splits the rest into its forks; false when the entry is too short for the forks it declares.
// Otherwise the bytes are ordinary data.
bool ZipEntry::z_detectMacBinary(std::string_view &piece, EntrySink &sink, uint64_t left,
                                 std::optional<MacBinaryHeader> &macBinaryHeader) {
    MacBinaryHeader block;
    std::copy_n(piece.begin(), MacBinaryHeader::kSize, block.bytes.begin());
    if (z_MBHdrLevel(block) <= 0)
        return true;
    macBinaryHeader = block;
    if (left < block.ResourceForkStart() + uint32_t(block.ResourceForkLength()))
        return false;
    sink.Split(block);
    piece = {};
    return true;
}

// Checks the CRC-32 once the data was taken in full, reports the end, closes the outputs and
// gives the verdict.
bool ZipEntry::z_finishPass(EntryDecoder &decoder, DecodePass &pass, SeqDataOutputStream *dataOut,
                            SeqDataOutputStream *rsrcOut) {
    if (!pass.decoderFailed && !pass.abort && !pass.headerOnly && !pass.writeFailed &&
        pass.consumed == pass.total) {
        decoder.Finish();
        if (!decoder.Failure().empty()) {
            pass.decoderFailed = true;
            errmsg = decoder.Failure();
        }
    }
    if (pass.monitor != nullptr)
        pass.monitor->UpdateProgress(*this, pass.total, pass.total, pass.abort);
    if (rsrcOut != nullptr && !rsrcOut->Close())
        pass.writeFailed = true;
    if (dataOut != nullptr && !dataOut->Close())
        pass.writeFailed = true;

    if (pass.decoderFailed)
        return false;
    if (pass.abort)
        return Fail("Aborted");
    if (!pass.headerOnly && !pass.writeFailed && pass.consumed != pass.total)
        return Fail("Data appears to be corrupted");
    if (pass.writeFailed)
        return Fail("File write error (disk full?)");
    return true;
}

} // namespace qvzip
