/*
 * Checks and cuts UTF-8: SequenceLength tells from a lead byte how long its character is,
 * IsContinuation checks the bytes after it, and SecondByteFits narrows the second byte for the
 * leads whose ranges reach too far.
 */
#include "zip/archive/Utf8.h"

#include <algorithm>

namespace qvzip {

namespace {

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The byte length of the character that begins with `lead`, 0 when `lead` cannot begin one.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0x80 to 0xBF are continuations,
    // so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    // Leads past 0xF4 would begin code points beyond U+10FFFF.
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
bool SecondByteFits(unsigned char lead, unsigned char second) {
    switch (lead) {
    case 0xE0:
        return second >= 0xA0;
    case 0xED:
        return second <= 0x9F;
    case 0xF0:
        return second >= 0x90;
    case 0xF4:
        return second <= 0x8F;
    default:
        return true;
    }
}

} // namespace

bool IsPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

bool IsValidUtf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = (unsigned char)text[at];
        const size_t length = SequenceLength(lead);
        if (length == 0 || at + length > text.size())
            return false;
        for (size_t i = 1; i < length; ++i)
            if (!IsContinuation((unsigned char)text[at + i]))
                return false;
        if (length > 1 && !SecondByteFits(lead, (unsigned char)text[at + 1]))
            return false;
        at += length;
    }
    return true;
}

std::string CutUtf8(const std::string &text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Steps back over continuation bytes to the lead of the character the cut would split, then
    // leaves that character out: "a" followed by the two bytes of é, cut to 2, keeps only "a".
    while (end > 0 && IsContinuation((unsigned char)text[end]))
        --end;
    return text.substr(0, end);
}

} // namespace qvzip
