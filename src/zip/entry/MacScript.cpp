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
        bytes = converter.Convert(name);
        if (bytes.empty())
            return false;
        if (bytes.size() <= maxBytes)
            return true;
        name = CutUtf8(name, name.size() - 1);
    }
    return false;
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
        name.script = (preferredScript & 0x7F) == 0 ? 0 : preferredScript;
        return name;
    }
    for (int script : kScripts) {
        if (Encode(utf8, script, maxBytes, name.bytes)) {
            name.script = script == 0 ? 0 : uint8_t(kScriptValid | script);
            return name;
        }
    }
    name.bytes = CutUtf8(utf8, maxBytes);
    name.script = 0;
    return name;
}

} // namespace qvzip
