#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvzip {

class ZipArchiveData;

// The raw bytes of a zip extra field, with the type/creator ("ZPIT") record found in them.
// Record with name: id 0x2605, size 13 + n, "ZPIT", name length n, name, type, creator.
// Record without name: id 0x2705, size 12, "ZPIT", type, creator.
class ZipExtraField {
public:
    ZipExtraField(std::shared_ptr<const ZipArchiveData> archiveData, std::string raw);

    // The type, creator and name (decoded from the archive's encoding; "" for the record without
    // name) of the last ZPIT record; false, leaving the arguments as they were, when there is
    // no usable record.
    bool GetTypeCreatorName(std::string &type, std::string &creator, std::string &name) const;
    void Lock() { locked = true; }
    bool IsLocked() const { return locked; }
    const std::string &AsData() const { return data; }

private:
    std::shared_ptr<const ZipArchiveData> d;
    std::string data;
    // Offset of the last ZPIT record, -1 for none; with the lock flag it fits one word.
    int32_t zpit_rec = -1;
    bool locked = false;
};

} // namespace qvzip
