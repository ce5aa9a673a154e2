/*
 * Walks the bytes once, at each position copying a whole printing character when
 * PrintingCharacterLength finds one, else escaping a single byte and moving on by one.
 */
#include "zip/archive/PrintableText.h"

#include "zip/archive/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace qvzip {

namespace {

// The length of the well-formed, printing UTF-8 character at `at`; 0 for a byte that is none.
size_t PrintingCharacterLength(std::string_view bytes, size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    // The length comes from the lead alone; a bad lead or a cut-off tail is caught by the size and
    // validity checks below.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view character = bytes.substr(at, length);
    // U+0080 to U+009F are control characters too.
    const bool control =
        lead == 0xC2 && character.size() > 1 && static_cast<unsigned char>(character[1]) < 0xA0;
    return character.size() == length && !control && IsValidUtf8(character) ? length : 0;
}

} // namespace

std::string PrintableText(const std::string &bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size();) {
        const char byte = bytes[at];
        const size_t length = PrintingCharacterLength(bytes, at);
        // Checked before the length, so a backslash, a printing character of length 1, is escaped
        // and not copied.
        if (byte == '\t' || byte == '\n' || byte == '\\') {
            text += byte == '\t' ? "\\t" : byte == '\n' ? "\\n" : "\\\\";
        } else if (length > 0) {
            text.append(bytes, at, length);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(byte));
            text += escaped;
        }
        // An escaped byte advances one, so a broken character costs one escape per bad byte: C3
        // followed by 41 gives \xC3 and then A.
        at += std::max<size_t>(length, 1);
    }
    return text;
}

} // namespace qvzip
