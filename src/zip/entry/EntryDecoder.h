#pragma once

#include "zip/entry/ZipBinaryStreamReader.h"

#include <isa-l/igzip_lib.h>
#include <span>
#include <string>

namespace qvzip {

// Turns an entry's bytes in the archive into its data, piece by piece, and checks them.
class EntryDecoder {
public:
    virtual ~EntryDecoder() = default;
    // The next bytes of data, exactly n while that many remain; fewer at the end of the data or
    // on a failure.
    virtual size_t Read(uint8_t *out, size_t n) = 0;
    // Called once every declared byte has been read: checks the CRC-32 and that nothing follows.
    virtual void Finish() = 0;
    // The failure text once decoding has failed, else "".
    const std::string &Failure() const { return failure_; }

protected:
    std::string failure_;
};

// Stored data, read as it lies in the archive.
class StoredDecoder : public EntryDecoder {
public:
    StoredDecoder(ZipBinaryStreamReader source, uint32_t expected);
    size_t Read(uint8_t *out, size_t n) override;
    void Finish() override;

private:
    ZipBinaryStreamReader input;
    uint32_t expectedCrc;
    uint32_t crc = 0;
};

// Raw DEFLATE data inflated with ISA-L, which also computes the CRC-32 of what it gives; the
// compressed bytes are read into `buffer`, and `inflater` is the inflater's state, which the
// decoder sets up. Failures carry zlib's code for bad data (-3).
class InflateDecoder : public EntryDecoder {
public:
    InflateDecoder(ZipBinaryStreamReader source, uint32_t expected, std::span<uint8_t> buffer,
                   inflate_state &inflater);

    size_t Read(uint8_t *out, size_t n) override;
    void Finish() override;

private:
    // Inflates into the state's output space until it is full, the data ends, the input is
    // exhausted or inflation fails.
    void Inflate();
    void Fail();
    bool Ended() const { return state.block_state == ISAL_BLOCK_FINISH; }

    ZipBinaryStreamReader input;
    std::span<uint8_t> inputBuffer;
    inflate_state &state;
    uint32_t expectedCrc;
};

} // namespace qvzip
