/*
 * Converts names and comments between the archive's encoding and UTF-8 through a pair of
 * converters that are rebuilt whenever the archive encoding is set. A text comes back unchanged
 * whenever its converter is missing or gives nothing. The constructor starts with IBM437 as the
 * archive encoding. Static helpers flatten path separators in a name and recognise a central
 * record that shares another entry's local header.
 */
#include "zip/archive/ZipArchiveData.h"

#include <algorithm>

namespace qvzip {

namespace {

std::string Convert(const qvfiles::TextConverter *converter, const std::string &text) {
    if (converter == nullptr || text.empty())
        return text;
    std::string converted = converter->Convert(text);
    // An empty result counts as a failed conversion, so the original bytes are kept instead of
    // losing the text.
    return converted.empty() ? text : converted;
}

std::unique_ptr<qvfiles::TextConverter> MakeConverter(const qvfiles::TextEncoding &from,
                                                      const qvfiles::TextEncoding &to) {
    auto converter = std::make_unique<qvfiles::TextConverter>(from, to);
    // A converter that is not valid becomes null, which Convert treats as no conversion.
    return converter->IsValid() ? std::move(converter) : nullptr;
}

} // namespace

ZipArchiveData::ZipArchiveData() : dosLatinUS("IBM437"), filenameEncoding(findFileNameEncoding()) {
    // This runs after the initializers, so filenameEncoding is already set when both converters
    // are built.
    setArchiveEncoding(dosLatinUS);
}

qvfiles::TextEncoding ZipArchiveData::findFileNameEncoding() {
    return qvfiles::TextEncoding("UTF-8");
}

void ZipArchiveData::setArchiveEncoding(const qvfiles::TextEncoding &encoding) {
    archiveEncoding = encoding;
    if (encoding.IsNone()) {
        archiveToSystem.reset();
        systemToArchive.reset();
        return;
    }
    archiveToSystem = MakeConverter(encoding, filenameEncoding);
    systemToArchive = MakeConverter(filenameEncoding, encoding);
}

std::string ZipArchiveData::decodeFromZip(const std::string &text) const {
    return Convert(archiveToSystem.get(), text);
}

std::string ZipArchiveData::encodeForZip(const std::string &text) const {
    return Convert(systemToArchive.get(), text);
}

std::string ZipArchiveData::cleanName(const std::string &name) {
    std::string clean = name;
    std::replace(clean.begin(), clean.end(), '/', '-');
    std::replace(clean.begin(), clean.end(), '\\', '-');
    return clean;
}

std::string ZipArchiveData::cleanReencodedName(const std::string & /*name*/) {
    return "";
}

bool ZipArchiveData::isFakeEntry(const CentralRecord &record, uint16_t localFlags) {
    const uint16_t flags = GetLE16(record.data() + central::kFlags);
    if ((flags & kFlagDataDescriptor) == 0)
        return false;
    // Only bit 3 may differ. For example, record flags 0x0009 match local flags 0x0001, but not
    // 0x0009.
    return localFlags == (flags & ~kFlagDataDescriptor);
}

} // namespace qvzip
