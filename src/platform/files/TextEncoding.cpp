/*
 * Wraps an iconv descriptor from one encoding to another; Convert resets it, converts the whole
 * text into a buffer that doubles when full, then flushes shift state, and gives an empty string
 * on any other iconv error.
 */
#include "platform/files/TextEncoding.h"

#include <cerrno>
#include <iconv.h>

namespace qvfiles {

namespace {
// iconv_open reports failure with this value.
const auto kInvalid = reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)
} // namespace

TextConverter::TextConverter(const TextEncoding &from, const TextEncoding &to)
    : handle_(iconv_open(to.Name().c_str(), from.Name().c_str())) {}

TextConverter::~TextConverter() {
    if (IsValid())
        iconv_close(static_cast<iconv_t>(handle_));
}

bool TextConverter::IsValid() const {
    return static_cast<iconv_t>(handle_) != kInvalid;
}

std::string TextConverter::Convert(std::string_view text) const {
    if (!IsValid() || text.empty())
        return {};
    auto cd = static_cast<iconv_t>(handle_);
    // The descriptor is reused across calls, so shift state left by an earlier failed Convert is
    // cleared first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Starts with four output bytes per input byte plus 16: ten input bytes get 56, and E2BIG
    // doubles that to 112.
    std::string out(text.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    size_t done = 0;
    bool flushing = false;
    for (;;) {
        char *outPtr = out.data() + done;
        size_t outLeft = out.size() - done;
        // After the input, one more call with no input writes out any pending shift state.
        const size_t result = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                       : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // done is taken from the room iconv left, so after a resize the next call writes on where
        // it stopped; in and inLeft have already moved past the consumed input.
        done = out.size() - outLeft;
        if (result == static_cast<size_t>(-1)) {
            if (errno != E2BIG)
                return {};
            out.resize(out.size() * 2);
        } else if (!flushing) {
            flushing = true;
        } else {
            break;
        }
    }
    out.resize(done);
    return out;
}

} // namespace qvfiles
