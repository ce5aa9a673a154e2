#include "zip/entry/EntryDecoder.h"

#include <isa-l/crc.h>

namespace qvzip {

StoredDecoder::StoredDecoder(ZipBinaryStreamReader input, uint32_t crc) : input_(input), expectedCrc_(crc) {}

size_t StoredDecoder::Read(uint8_t *out, size_t n) {
    const size_t got = input_.Read(out, n);
    crc_ = crc32_gzip_refl(crc_, out, got);
    return got;
}

void StoredDecoder::Finish() {
    if (crc_ != expectedCrc_)
        failure_ = "Data appears to be corrupted";
}

InflateDecoder::InflateDecoder(ZipBinaryStreamReader input, uint32_t crc, std::span<uint8_t> inputBuffer,
                               inflate_state &state)
    : input_(input), inputBuffer_(inputBuffer), state_(state), expectedCrc_(crc) {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP_NO_HDR;
}

// zlib's code for data that is not valid DEFLATE data, which the texts have always carried.
void InflateDecoder::Fail() {
    failure_ = "An error -3 occured while deflation";
}

// ISA-L may still hold output when all input has been taken, so it is called once more even
// without new input. A call that takes no input and gives no output ends the loop: at the end of
// the input that is the end of the data there is, else the data are bad.
void InflateDecoder::Inflate() {
    while (state_.avail_out > 0 && !Ended() && failure_.empty()) {
        if (state_.avail_in == 0 && input_.Remaining() > 0) {
            state_.avail_in = uint32_t(input_.Read(inputBuffer_.data(), inputBuffer_.size()));
            state_.next_in = inputBuffer_.data();
        }
        const uint32_t outputBefore = state_.avail_out;
        const uint32_t inputBefore = state_.avail_in;
        if (isal_inflate(&state_) < 0) {
            Fail();
        } else if (state_.avail_out == outputBefore && state_.avail_in == inputBefore && !Ended()) {
            if (inputBefore > 0)
                Fail();
            return;
        }
    }
}

size_t InflateDecoder::Read(uint8_t *out, size_t n) {
    if (!failure_.empty())
        return 0;
    state_.next_out = out;
    state_.avail_out = uint32_t(n);
    Inflate();
    return n - state_.avail_out;
}

// Data that goes on past the declared size, or whose CRC-32 differs, is a data error.
void InflateDecoder::Finish() {
    if (!failure_.empty())
        return;
    uint8_t more;
    state_.next_out = &more;
    state_.avail_out = 1;
    Inflate();
    if (failure_.empty() && (state_.avail_out == 0 || state_.crc != expectedCrc_))
        Fail();
}

} // namespace qvzip
