#pragma once

#include "platform/files/FolderItem.h"
#include "platform/files/TextEncoding.h"
#include "zip/archive/ZipArchiveData.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvzip {

class ZipEntry;
class ZipExtraField;
class ZipProgressNotifier;
struct ZipEndRecord;

// A zip archive opened for reading: its end record and central directory are read at Open, and
// every central record becomes a ZipEntry, counted from 1 in directory order.
class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Opens an existing archive whose names and comments are in `encoding`. Only reading is
    // supported: `writable` must be false. False with a text in ErrorMessage on failure.
    bool Open(const std::optional<qvfiles::FolderItem> &file, bool writable,
              const qvfiles::TextEncoding &encoding);
    bool Open(const std::optional<qvfiles::FolderItem> &file, bool writable);
    // Closes the file and forgets the entries; true, since a read-only archive writes nothing.
    bool Close();

    // Both raise RuntimeException when the archive is not open; Entry raises
    // OutOfBoundsException for an index outside 1 to EntryCount.
    int32_t EntryCount() const;
    std::shared_ptr<ZipEntry> Entry(int32_t index) const;

    bool IsOpen() const;
    bool IsWritable() const;
    // The archive comment, raw as stored.
    const std::string &Comment() const { return comment_; }
    const std::string &ErrorMessage() const { return errmsg; }
    ZipProgressNotifier *ProgressMonitor() const { return d->monitor; }
    void SetProgressMonitor(ZipProgressNotifier *monitor) { d->monitor = monitor; }

    static qvfiles::TextEncoding EncodedAsDOSLatinUS();
    static qvfiles::TextEncoding EncodedAsWinLatin1();
    static qvfiles::TextEncoding EncodedAsUnicode();
    static qvfiles::TextEncoding EncodedAsMacDefault();

    std::shared_ptr<ZipExtraField> MakeZipExtraField(const std::string &data) const;

private:
    bool z_readDirectory();
    bool z_readEntries(const ZipEndRecord &end);
    std::shared_ptr<ZipExtraField> z_lockedExtraField(const std::string &data,
                                                      std::shared_ptr<ZipExtraField> &empty) const;
    bool Fail(const char *message);

    std::shared_ptr<ZipArchiveData> d;
    std::vector<std::shared_ptr<ZipEntry>> entries_;
    bool writeMode = false;
    std::string comment_;
    std::string errmsg;
    bool entriesRead = false;
};

} // namespace qvzip
