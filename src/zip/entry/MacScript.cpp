#include "zip/entry/MacScript.h"

#include "zip/archive/Utf8.h"

#include <array>

namespace qvzip {

namespace {

constexpr uint8_t kScriptValid = 0x80;
constexpr std::array kScripts = {0, 1, 2, 3, 7, 25, 29};

// The name in `script`'s encoding, dropping characters from its end until it fits.
bool Encode(const std::string &utf8, int script, size_t maxBytes, std::string &bytes) {
    const qvfiles::TextEncoding encoding = ScriptEncoding(script);
    qvfiles::TextConverter converter(qvfiles::TextEncoding("UTF-8"), encoding);
    if (encoding.IsNone() || !converter.IsValid())
        return false;
    std::string name = utf8;
    while (!name.empty()) {
        // An empty conversion counts as a failure, so the next script is tried.
        bytes = converter.Convert(name);
        if (bytes.empty())
            return false;
        if (bytes.size() <= maxBytes)
            return true;
        // When the result is too long, CutUtf8 shortens the name and it is converted again, until
        // it fits or the name is empty.
        name = CutUtf8(name, name.size() - 1);
    }
    return false;
}

// Printable ASCII stays (":" aside, the Mac's path separator); every other character of a UTF-8
// name, or every other byte of a name that is not UTF-8, becomes "_".
std::string StandInName(const std::string &name, size_t maxBytes) {
    const bool utf8 = IsValidUtf8(name);
    std::string standIn;
    for (const char c : name) {
        const auto byte = uint8_t(c);
        // Continuation bytes are skipped, so each multi-byte character becomes one "_": "é" gives
        // "_".
        if (utf8 && (byte & 0xC0) == 0x80)
            continue;
        standIn += byte >= 0x20 && byte < 0x7F && c != ':' ? c : '_';
    }
    return standIn.substr(0, maxBytes);
}

} // namespace

qvfiles::TextEncoding ScriptEncoding(int script) {
    switch (script) {
    case 0:
        return qvfiles::TextEncoding("MACINTOSH");
    case 1:
        return qvfiles::TextEncoding("SHIFT_JIS");
    case 2:
        return qvfiles::TextEncoding("BIG5");
    case 3:
        return qvfiles::TextEncoding("EUC-KR");
    case 7:
        return qvfiles::TextEncoding("MAC-CYRILLIC");
    case 25:
        return qvfiles::TextEncoding("EUC-CN");
    case 29:
        return qvfiles::TextEncoding("MAC-CENTRALEUROPE");
    default:
        return {};
    }
}

MacName ToMacName(const std::string &utf8, uint8_t preferredScript, size_t maxBytes) {
    MacName name;
    if ((preferredScript & kScriptValid) != 0 && Encode(utf8, preferredScript & 0x7F, maxBytes, name.bytes)) {
        // Script 0 is stored as 0 without the flag; any other preferred script keeps the flag.
        name.script = (preferredScript & 0x7F) == 0 ? 0 : preferredScript;
        return name;
    }
    for (int script : kScripts) {
        if (Encode(utf8, script, maxBytes, name.bytes)) {
            name.script = script == 0 ? 0 : uint8_t(kScriptValid | script);
            return name;
        }
    }
    name.bytes = StandInName(utf8, maxBytes);
    name.script = name.bytes.empty() ? 0 : kUninterpretedScript;
    return name;
}

} // namespace qvzip
