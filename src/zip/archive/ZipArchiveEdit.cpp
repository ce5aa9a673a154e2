// Editing the entry list: removing, replacing and duplicating entries.
#include "zip/archive/ZipArchive.h"

#include "zip/archive/PrintableText.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <system_error>

namespace qvzip {

namespace {
constexpr const char *kUnexpectedDuplicate = "An unexpected error occured while adding a duplicate item";
}

// Arguments are checked before anything changes, the mark and the dirty flag included.
bool ZipArchive::z_checkIndex(int32_t index) {
    if (!z_editable()) {
        z_noWriteMsg();
        return false;
    }
    if (!entriesRead)
        throw RuntimeException("the archive is not open");
    if (index < 1 || size_t(index) > entries.size()) {
        errmsg = "There is no entry " + std::to_string(index) + " in the archive";
        return false;
    }
    return true;
}

// A second entry of a path would leave it to chance which of the two an extraction keeps.
bool ZipArchive::z_nameTaken(const std::string &rawPath) {
    if (!d->entryNames) {
        d->entryNames.emplace();
        for (const auto &entry : entries)
            d->entryNames->emplace(PathOf(entry->RawPath()), entry->RawPath());
    }
    const auto held = d->entryNames->find(PathOf(rawPath));
    if (held == d->entryNames->end())
        return false;
    errmsg = "The archive holds an entry named \"" + PrintableText(held->second) + "\" already";
    if (held->second != rawPath)
        errmsg += ", for the same path as \"" + PrintableText(rawPath) + "\"";
    return true;
}

std::string ZipArchive::PathOf(const std::string &rawPath) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= rawPath.size()) {
        const size_t end = std::min(rawPath.find('/', start), rawPath.size());
        std::string component = rawPath.substr(start, end - start);
        std::replace(component.begin(), component.end(), ':', '-');
        if (component == "..") {
            if (!components.empty())
                components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(std::move(component));
        }
        start = end + 1;
    }
    std::string path;
    for (const auto &component : components)
        path += (path.empty() ? "" : "/") + component;
    return path;
}

bool ZipArchive::RemoveEntry(int32_t index) {
    if (!z_checkIndex(index))
        return false;
    marked = false;
    d->dirty = true;
    d->forgetEntryList();
    entries.erase(entries.begin() + (index - 1));
    return true;
}

std::shared_ptr<ZipEntry> ZipArchive::ReplaceEntry(int32_t index, std::shared_ptr<ZipEntry> entry) {
    if (!z_checkIndex(index))
        return nullptr;
    if (!entry || !entry->z_belongsTo(d.get())) {
        errmsg = "The replacing entry must be an entry of this archive";
        return nullptr;
    }
    marked = false;
    d->dirty = true;
    d->forgetEntryList();
    std::swap(entries[size_t(index) - 1], entry);
    return entry;
}

// The duplicate's record is the source's with flag bit 3 set, its own name, date and extra field;
// it shares the source's local header and data. Its name is stored like the source's (in UTF-8
// when the source's is flagged so), since the shared header's flags must match.
int32_t ZipArchive::AddFakeDuplicate(const std::shared_ptr<ZipEntry> &entry, const std::string &name,
                                     const std::optional<DosDateTime> &date,
                                     std::shared_ptr<ZipExtraField> extra) {
    if (!z_editable()) {
        z_noWriteMsg();
        return 0;
    }
    if (!entry || !entry->z_belongsTo(d.get())) {
        errmsg = "no entry reference given";
        return 0;
    }
    // A name of the caller's choice is taken as given: stored without its "/", an absolute one
    // would be another name than asked for.
    if (name.starts_with('/')) {
        errmsg = "Name must not begin with \"/\"";
        return 0;
    }
    std::string encoded;
    bool utf8 = false;
    const char *failure = nullptr;
    if (z_entryName(name, encoded, utf8, failure) != 0) {
        errmsg = failure;
        return 0;
    }
    CentralRecord record = z_cloneMB(entry->z_Header());
    const uint16_t flags = GetLE16(record.data() + central::kFlags);
    if (utf8 && (flags & kFlagUtf8) == 0)
        encoded = d->encodeForZip(encoded);
    try {
        if (!extra)
            extra = entry->ExtraField();
        const uint64_t added = kCentralRecordSize + encoded.size() + (extra ? extra->AsData().size() : 0) +
                               entry->z_origEncodedComment().size();
        if (entries.size() >= kMaxRecordCount ||
            startOfDirInArchive + z_directoryLength(added) > kMaxOffset) {
            errmsg = "The archive cannot take another entry: it would pass 65,535 entries or 4 GiB";
            return 0;
        }
        PutLE16(record.data() + central::kNameLength, uint16_t(encoded.size()));
        if (date) {
            const DosFields when = EncodeDosDateTime(date);
            PutLE16(record.data() + central::kTime, when.time);
            PutLE16(record.data() + central::kDate, when.date);
        }
        PutLE16(record.data() + central::kFlags, flags | kFlagDataDescriptor);
        auto duplicate =
            std::make_shared<ZipEntry>(d, record, encoded, nullptr, entry->z_origEncodedComment());
        if (z_nameTaken(duplicate->RawPath()))
            return 0;
        duplicate->SetExtraFieldInCentralDir(extra);
        entries.push_back(duplicate);
        d->dirty = true;
        d->forgetEntryList();
        return int32_t(entries.size());
    } catch (const std::system_error &error) {
        // Only the archive file is read here (the source's local extra field): its reason is
        // kept for SystemError.
        fileError = error.code().value();
        errmsg = kUnexpectedDuplicate;
        return -1;
    } catch (const std::exception &) {
        errmsg = kUnexpectedDuplicate;
        return -1;
    }
}

} // namespace qvzip
