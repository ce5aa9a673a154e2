/*
 * Builds an entry from its central record and its stored name and comment, converting both to
 * UTF-8 through the archive's shared ZipArchiveData unless the record's UTF-8 flag is set. Getters
 * read the record's fields in place, and setters write back into the same bytes. Setters that
 * change what the directory holds mark the shared data dirty and drop its cached records length.
 * ExtraField reads the local header afresh from the open archive and reports failure through
 * errmsg with a null result, while Name and ExtraFieldInCentralDir raise exceptions.
 */
#include "zip/entry/ZipEntry.h"

#include "zip/archive/TextCompare.h"
#include "zip/archive/ZipArchiveData.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipExtraField.h"

namespace qvzip {

ZipEntry::ZipEntry(std::shared_ptr<ZipArchiveData> data, const CentralRecord &record, std::string rawName,
                   std::shared_ptr<ZipExtraField> field, std::string rawComment)
    : zipEncComment(std::move(rawComment)), d(std::move(data)), extra(std::move(field)), header(record),
      zipEncName(std::move(rawName)) {
    // The converted name is fixed here, so the folder flag and the path components follow the name
    // as it was read.
    sysEncName = IsUtf8() ? zipEncName : d->decodeFromZip(zipEncName);
    sysEncComment = IsUtf8() ? zipEncComment : d->decodeFromZip(zipEncComment);
    // An entry without an extra field gets an empty locked one, so `extra` is never null.
    if (!extra) {
        extra = std::make_shared<ZipExtraField>(d, "");
        extra->Lock();
    }
    z_checkRawPath();
}

// A final "/" marks a folder.
void ZipEntry::z_checkRawPath() {
    // A name of "/" alone is a folder; an empty name is not.
    isFolder = !sysEncName.empty() && sysEncName.back() == '/';
}

// Splits the converted name at "/": ":" becomes "-", a "." component is dropped unless it ends
// the name, and an empty component is kept. The components are made when asked for rather than
// kept, which keeps archives of many entries small in memory.
std::vector<std::string> ZipEntry::z_pathComponents() const {
    std::vector<std::string> components;
    std::string component;
    for (size_t i = 0; i < sysEncName.size(); ++i) {
        const char c = sysEncName[i];
        if (c != '/') {
            component += c == ':' ? '-' : c;
            continue;
        }
        // For "a/./b:c/" this gives "a" and "b-c"; the final "/" leaves an empty component that is
        // never added. "a//b" gives "a", "" and "b".
        if (component != ".")
            components.push_back(component);
        component.clear();
    }
    if (!component.empty())
        components.push_back(component);
    return components;
}

std::string ZipEntry::Name() const {
    std::vector<std::string> components = z_pathComponents();
    // An empty name, or one such as "./", has no components.
    if (components.empty())
        throw OutOfBoundsException("the entry's name has no components");
    return std::move(components.back());
}

bool ZipEntry::SameRawPath(const std::string &rawPath) const {
    // The comparison is made on stored bytes, so for a non-UTF-8 entry the candidate is first
    // encoded in the archive's encoding.
    return EqualsIgnoringCase(IsUtf8() ? rawPath : d->encodeForZip(rawPath), zipEncName);
}

bool ZipEntry::IsUtf8() const {
    return (GetLE16(header.data() + central::kFlags) & kFlagUtf8) != 0;
}

void ZipEntry::SetComment(const std::string &text) {
    sysEncComment = text;
    // The stored bytes follow the entry's UTF-8 flag, the same way the constructor decodes them.
    zipEncComment = IsUtf8() ? text : d->encodeForZip(text);
    d->dirty = true;
    // The comment's length changes the directory's size, so the cached length is dropped and
    // measured again.
    d->recordsLength.reset();
}

void ZipEntry::SetExtraFieldInCentralDir(std::shared_ptr<ZipExtraField> field) {
    if (!field)
        field = std::make_shared<ZipExtraField>(d, "");
    field->Lock();
    extra = std::move(field);
    // The record's extra length is kept in step with the adopted field.
    PutLE16(header.data() + central::kExtraLength, uint16_t(extra->AsData().size()));
    d->dirty = true;
    d->recordsLength.reset();
}

void ZipEntry::SetTextFileFlag(bool isText) {
    const uint16_t attributes = GetLE16(header.data() + central::kInternalAttributes);
    // Bit 0 of the internal attributes is the text flag, and the other bits are kept. Unlike
    // SetComment, this does not mark the archive dirty.
    PutLE16(header.data() + central::kInternalAttributes, isText ? attributes | 1 : attributes & ~1);
}

void ZipEntry::SetOSMadeBy(int32_t value) {
    // Only the low byte of `value` is stored, as the record's host-system byte.
    header[central::kHostSystem] = uint8_t(value & 0xFF);
}

uint16_t ZipEntry::CompressionMethod() const {
    return GetLE16(header.data() + central::kMethod);
}
uint32_t ZipEntry::Size() const {
    return GetLE32(header.data() + central::kSize);
}
uint32_t ZipEntry::LocalHeaderOffset() const {
    return GetLE32(header.data() + central::kLocalHeaderOffset);
}

void ZipEntry::z_setPlacement(uint64_t limit, bool sharesHeader) {
    dataLimit = limit;
    sharesEarlierHeader = sharesHeader;
}

uint32_t ZipEntry::CompressedSize() const {
    return GetLE32(header.data() + central::kCompressedSize);
}
bool ZipEntry::IsEncrypted() const {
    return (GetLE16(header.data() + central::kFlags) & kFlagEncrypted) != 0;
}
bool ZipEntry::IsTextFile() const {
    return (GetLE16(header.data() + central::kInternalAttributes) & 1) != 0;
}
uint8_t ZipEntry::OSMadeBy() const {
    return header[central::kHostSystem];
}

bool ZipEntry::CanExtract() const {
    const uint16_t method = CompressionMethod();
    // Only stored or deflated files that are not encrypted can be extracted, and a folder never
    // can.
    return (method == kMethodStored || method == kMethodDeflated) && !IsEncrypted() && !IsDirectory();
}

std::optional<DosDateTime> ZipEntry::Time() const {
    return DecodeDosDateTime(GetLE16(header.data() + central::kTime),
                             GetLE16(header.data() + central::kDate));
}

std::shared_ptr<ZipExtraField> ZipEntry::ExtraField() {
    if (!d->zipStream) {
        errmsg = "Archive is closed";
        return nullptr;
    }
    const qvfiles::ReadOnlyFile &file = *d->zipStream;
    // The offset comes from the central record, and the local header's own name and extra lengths
    // then locate the extra field.
    const uint64_t offset = GetLE32(header.data() + central::kLocalHeaderOffset);
    uint8_t local[kLocalHeaderSize];
    if (file.ReadAt(offset, local, sizeof local) != sizeof local || GetLE32(local) != kLocalHeaderSignature) {
        errmsg = "Invalid Local File Header signature (archive appears to be severely corrupted)";
        return nullptr;
    }
    const uint64_t nameLength = GetLE16(local + local::kNameLength);
    std::string bytes(GetLE16(local + local::kExtraLength), '\0');
    // The bytes are cut to what the read returned, so a field running past the end of the file
    // gives a shorter field rather than a failure.
    bytes.resize(file.ReadAt(offset + kLocalHeaderSize + nameLength, bytes.data(), bytes.size()));
    auto field = std::make_shared<ZipExtraField>(d, std::move(bytes));
    field->Lock();
    return field;
}

std::shared_ptr<ZipExtraField> ZipEntry::ExtraFieldInCentralDir() const {
    if (!extra->IsLocked())
        throw RuntimeException("the extra field has not been adopted");
    return extra;
}

// Fail records the message and returns false, so a caller can fail in one statement.
bool ZipEntry::Fail(std::string message) {
    errmsg = std::move(message);
    return false;
}

} // namespace qvzip
