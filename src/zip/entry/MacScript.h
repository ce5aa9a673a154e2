#pragma once

#include "platform/files/TextEncoding.h"

#include <cstdint>
#include <string>

namespace qvzip {

// The text encoding of a Mac script code, where Linux has one; "none" otherwise.
qvfiles::TextEncoding ScriptEncoding(int script);

// A file name as a Mac keeps it: its bytes in a Mac script and the script byte that names it
// (bit 7 set and the script in bits 0 to 6, or 0 for Mac OS Roman).
struct MacName {
    std::string bytes;
    uint8_t script = 0;
};

// The script byte of a stand-in name: its bytes are marked as no text of any script, so the
// name is not taken for the file's own (ScriptEncoding has no encoding for it).
constexpr uint8_t kUninterpretedScript = 0x80 | 32;

// `utf8` in the first of `preferredScript` (a script byte as above) and the Mac scripts that
// can hold it, cut to `maxBytes` on a character boundary. When none can, or the name is not
// UTF-8, a stand-in: its printable ASCII characters with "_" for each other character or byte,
// cut to `maxBytes`, under kUninterpretedScript. Only an empty name gives an empty name.
MacName ToMacName(const std::string &utf8, uint8_t preferredScript, size_t maxBytes);

} // namespace qvzip
