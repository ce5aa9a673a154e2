#include "zip/entry/EntryDecoder.h"

#include <algorithm>

namespace qvzip {

StoredDecoder::StoredDecoder(const qvfiles::ReadOnlyFile &file, uint64_t offset, uint32_t size, uint32_t crc)
    : input_(file, offset, size), expectedCrc_(crc), crc_(crc32(0, nullptr, 0)) {}

size_t StoredDecoder::Read(uint8_t *out, size_t n) {
    const size_t got = input_.Read(out, n);
    crc_ = crc32_z(crc_, out, got);
    return got;
}

void StoredDecoder::Finish() {
    if (crc_ != expectedCrc_)
        failure_ = "Data appears to be corrupted";
}

InflateDecoder::InflateDecoder(const qvfiles::ReadOnlyFile &file, uint64_t offset, uint32_t compressedSize,
                               uint32_t crc, std::span<uint8_t> inputBuffer)
    : input_(file, offset, compressedSize), inputBuffer_(inputBuffer), expectedCrc_(crc),
      crc_(crc32(0, nullptr, 0)) {
    const int result = inflateInit2(&stream_, -MAX_WBITS);
    initialised_ = result == Z_OK;
    if (!initialised_)
        Fail(result);
}

InflateDecoder::~InflateDecoder() {
    if (initialised_)
        inflateEnd(&stream_);
}

void InflateDecoder::Fail(int code) {
    failure_ = "An error " + std::to_string(code) + " occured while deflation";
}

// zlib may still hold output when all input has been taken, so it is called once more even
// without new input; it answers Z_BUF_ERROR when it can make no progress at all.
void InflateDecoder::Inflate() {
    while (stream_.avail_out > 0 && !ended_ && failure_.empty()) {
        if (stream_.avail_in == 0 && input_.Remaining() > 0) {
            stream_.avail_in = uInt(input_.Read(inputBuffer_.data(), inputBuffer_.size()));
            stream_.next_in = inputBuffer_.data();
        }
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            ended_ = true;
        else if (result == Z_BUF_ERROR && stream_.avail_in == 0 && input_.Remaining() == 0)
            return;
        else if (result != Z_OK)
            Fail(result);
    }
}

size_t InflateDecoder::Read(uint8_t *out, size_t n) {
    if (!failure_.empty())
        return 0;
    stream_.next_out = out;
    stream_.avail_out = uInt(n);
    Inflate();
    const size_t got = n - stream_.avail_out;
    crc_ = crc32_z(crc_, out, got);
    return got;
}

// Data that goes on past the declared size, or whose CRC-32 differs, is a data error.
void InflateDecoder::Finish() {
    if (!failure_.empty())
        return;
    uint8_t more;
    stream_.next_out = &more;
    stream_.avail_out = 1;
    Inflate();
    if (failure_.empty() && (stream_.avail_out == 0 || crc_ != expectedCrc_))
        Fail(Z_DATA_ERROR);
}

} // namespace qvzip
