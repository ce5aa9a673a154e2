#include "zip/entry/EntryDecoder.h"

#include <isa-l/crc.h>

namespace qvzip {

StoredDecoder::StoredDecoder(ZipBinaryStreamReader source, uint32_t expected)
    : input(source), expectedCrc(expected) {}

size_t StoredDecoder::Read(uint8_t *out, size_t n) {
    const size_t got = input.Read(out, n);
    crc = crc32_gzip_refl(crc, out, got);
    return got;
}

void StoredDecoder::Finish() {
    if (crc != expectedCrc)
        failure_ = "Data appears to be corrupted";
}

InflateDecoder::InflateDecoder(ZipBinaryStreamReader source, uint32_t expected, std::span<uint8_t> buffer,
                               inflate_state &inflater)
    : input(source), inputBuffer(buffer), state(inflater), expectedCrc(expected) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;
}

// zlib's code for data that is not valid DEFLATE data, which the texts have always carried.
void InflateDecoder::Fail() {
    failure_ = "An error -3 occured while deflation";
}

// ISA-L may still hold output when all input has been taken, so it is called once more even
// without new input. A call that takes no input and gives no output ends the loop: at the end of
// the input that is the end of the data there is, else the data are bad.
void InflateDecoder::Inflate() {
    while (state.avail_out > 0 && !Ended() && failure_.empty()) {
        if (state.avail_in == 0 && input.Remaining() > 0) {
            state.avail_in = uint32_t(input.Read(inputBuffer.data(), inputBuffer.size()));
            state.next_in = inputBuffer.data();
        }
        const uint32_t outputBefore = state.avail_out;
        const uint32_t inputBefore = state.avail_in;
        if (isal_inflate(&state) < 0) {
            Fail();
        } else if (state.avail_out == outputBefore && state.avail_in == inputBefore && !Ended()) {
            if (inputBefore > 0)
                Fail();
            return;
        }
    }
}

size_t InflateDecoder::Read(uint8_t *out, size_t n) {
    if (!failure_.empty())
        return 0;
    state.next_out = out;
    state.avail_out = uint32_t(n);
    Inflate();
    return n - state.avail_out;
}

// Data that goes on past the declared size, or whose CRC-32 differs, is a data error.
void InflateDecoder::Finish() {
    if (!failure_.empty())
        return;
    uint8_t more;
    state.next_out = &more;
    state.avail_out = 1;
    Inflate();
    if (failure_.empty() && (state.avail_out == 0 || state.crc != expectedCrc))
        Fail();
}

} // namespace qvzip
