#pragma once

#include "platform/files/FolderItem.h"
#include "platform/files/TextEncoding.h"
#include "zip/archive/ZipArchiveData.h"
#include "zip/archive/ZipRecords.h"
#include "zip/entry/MacBinaryHeader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvzip {

class SeqDataInputStream;
class ZipBinaryStreamWriter;
class ZipEntry;
class ZipExtraField;
class ZipProgressNotifier;
struct ZipEndRecord;

// A zip archive: its end record and central directory are read at Open, and every central
// record becomes a ZipEntry, counted from 1 in directory order. An archive opened writable
// stores new entries where its directory began and writes the directory anew on Close or Flush;
// the file is a valid archive again only after that write. Sizes and offsets stay below 4 GiB,
// counts and the lengths of names, extra fields and comments below 65,536: an operation that
// would pass them fails and leaves the archive as it was.
class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Opens an archive whose names and comments are in `encoding`; writable, a missing file is
    // created as a new empty archive. False with a text in ErrorMessage on failure.
    bool Open(const std::optional<qvfiles::FolderItem> &file, bool writable,
              const qvfiles::TextEncoding &encoding);
    bool Open(const std::optional<qvfiles::FolderItem> &file, bool writable);
    // Opens the archive read-only to try edits on it before they are made on a copy: the edits of
    // the entry list and SetComment check their arguments and change the entries in memory only,
    // Compact checks the local entries and moves nothing, and Close says whether the directory
    // could be written as it then stands, writing nothing. Refused, as a writable Open refuses it,
    // when this library cannot write the archive back. Storing items fails as when read-only.
    bool OpenForTrial(const qvfiles::FolderItem &file, const qvfiles::TextEncoding &encoding);
    // Writes the directory when something changed, closes the file and forgets the entries;
    // false only when the directory write failed (the archive is closed all the same).
    bool Close();
    // Writes the directory when something changed and leaves the archive open.
    bool Flush();
    // Remembers the write position and the entry count; Rollback drops the entries stored since.
    void Mark();
    bool Rollback();
    // The archive comment, stored raw; one holding the end record's signature is refused.
    bool SetComment(const std::string &comment);

    int32_t DefaultOSMadeBy() const { return d->defaultOSMadeBy; }
    // The host-system byte of records made from now on.
    void SetDefaultOSMadeBy(int32_t value) { d->defaultOSMadeBy = value; }

    // Stores caller streams as one entry (see z_zip); `rsrc` needs a MacBinary `header`, else
    // RuntimeException. The new entry's index, or 0, -2, -38 or -50 with a text in ErrorMessage.
    int32_t AddItemByStreams(SeqDataInputStream *data, uint64_t dataLength, SeqDataInputStream *rsrc,
                             uint64_t rsrcLength, const std::optional<MacBinaryHeader> &header,
                             const std::string &name, std::shared_ptr<ZipExtraField> extra,
                             const std::optional<DosDateTime> &date);

    // Both raise RuntimeException when the archive is not open; Entry raises
    // OutOfBoundsException for an index outside 1 to EntryCount.
    int32_t EntryCount() const;
    std::shared_ptr<ZipEntry> Entry(int32_t index) const;

    bool IsOpen() const;
    bool IsWritable() const;
    // The archive comment, raw as stored.
    const std::string &Comment() const { return comment_; }
    // The last failure's text; a name in it shows as PrintableText shows names.
    const std::string &ErrorMessage() const { return errmsg; }
    // The system's error number behind a failure of the archive file itself since the last Open:
    // opening or reading it (or memory running out while its directory was read), or the first
    // write to it that failed (no space, a file too large, an I/O error); 0 when the file has not
    // failed, as when the archive's bytes were at fault or the item is not a regular file. An
    // archive whose file failed must not be trusted.
    int SystemError() const;
    ZipProgressNotifier *ProgressMonitor() const { return d->monitor; }
    void SetProgressMonitor(ZipProgressNotifier *monitor) { d->monitor = monitor; }
    // Adding passes over the item at `path` as it passes over the archive itself: for a caller
    // that writes the archive as a working copy, the file the copy replaces and the copy's folder.
    void PassOverAsThisArchive(const std::filesystem::path &path) { d->standIns.push_back(path); }
    // A folder walk passes over, with a note, every folder whose name matches the fnmatch(3)
    // `pattern`: for a caller whose working copies lie in folders of such names.
    void PassOverWorkingFolders(const std::string &pattern) { d->workingFolderPatterns.push_back(pattern); }

    static qvfiles::TextEncoding EncodedAsDOSLatinUS();
    static qvfiles::TextEncoding EncodedAsWinLatin1();
    static qvfiles::TextEncoding EncodedAsUnicode();
    static qvfiles::TextEncoding EncodedAsMacDefault();

    std::shared_ptr<ZipExtraField> MakeZipExtraField(const std::string &data) const;
    // A type/creator record; the name goes in the archive's encoding, cut to 255 bytes.
    std::shared_ptr<ZipExtraField> MakeZipExtraField(const std::string &type, const std::string &creator,
                                                     const std::string &name) const;
    // The record for a file or folder under `name`; null for a folder with an empty name. Mac data
    // that cannot be read raise std::system_error.
    std::shared_ptr<ZipExtraField> MakeZipExtraField(const qvfiles::FolderItem &item,
                                                     const std::string &name) const;
    std::shared_ptr<ZipExtraField> MakeZipExtraField(const qvfiles::FolderItem &item) const;

    // How a file is stored: its data fork alone; as MacBinary (with its resource fork and Finder
    // data) when its resource fork is not empty; always as MacBinary.
    static constexpr int32_t MacBinaryNever() { return 0; }
    static constexpr int32_t MacBinarySmart() { return 1; }
    static constexpr int32_t MacBinaryAlways() { return 2; }
    // Stores a file or folder under `path`; the new entry's index, or 0, -1, -2, -38 or -50 with a
    // text in ErrorMessage. Only what can be stored as what it is, is stored: anything but a
    // regular file or folder (a link, a FIFO, socket or device), an item whose status cannot be
    // read and a file whose sidecar holds Mac data that cannot be read fail with -38; a file that
    // grows while it is read with -2; the archive itself is refused with 0.
    int32_t AddItemWithRawPath(const std::optional<qvfiles::FolderItem> &item, const std::string &path,
                               int32_t mode);
    // Stores it at the top level under its cleaned name (a folder's with "/").
    int32_t AddItemToRoot(const std::optional<qvfiles::FolderItem> &item, int32_t mode);
    // Stores every file below the folder under `prefix`, files before sub-folders, skipping the
    // AppleDouble sidecars of the files and folders there (their data go with them) and, with a
    // note to the notifier, the archive itself. A folder that cannot be listed fails like a file.
    // A failed write to the archive file ends the walk at once (see SystemError).
    // Links are followed only with `followAliases`, only to files inside the folder given. True
    // when every file was stored or the notifier passed over its failure.
    bool AddFolderContents(const std::optional<qvfiles::FolderItem> &folder, std::string prefix, int32_t mode,
                           bool followAliases);
    // The uncompressed bytes that adding would store; -1 when a folder's total would pass 4 GiB.
    int64_t CalcItemSize(const std::optional<qvfiles::FolderItem> &item, int32_t mode);
    int64_t CalcFolderSize(const std::optional<qvfiles::FolderItem> &folder, bool followAliases,
                           int32_t mode);
    static std::string CleanName(const std::string &name) { return ZipArchiveData::cleanName(name); }
    static bool IsValidName(const std::string &name) { return name == ZipArchiveData::cleanName(name); }
    // The path below the extraction folder that an entry of this name leads to, as extraction walks
    // it: empty and "." components go, ".." steps back but never above the top, ":" reads as "-".
    static std::string PathOf(const std::string &rawPath);
    // Cleaned names joined by "/".
    static std::string RawPath(const std::vector<std::string> &names);
    // The item's path below `base`, "" when it does not lie below it.
    static std::string RawPath(const qvfiles::FolderItem &base, const qvfiles::FolderItem &item);

    // Edits of the entry list; they reach the file with the next directory write. An index
    // outside 1 to EntryCount, a missing entry or another archive's entry fails with a text and
    // changes nothing.
    bool RemoveEntry(int32_t index);
    // The entry that stood at the index; null on failure.
    std::shared_ptr<ZipEntry> ReplaceEntry(int32_t index, std::shared_ptr<ZipEntry> entry);
    // A second record for an entry's local data under another name, date and extra field (null:
    // the local header's); its index, 0 when refused, -1 on an unexpected failure.
    int32_t AddFakeDuplicate(const std::shared_ptr<ZipEntry> &entry, const std::string &name,
                             const std::optional<DosDateTime> &date, std::shared_ptr<ZipExtraField> extra);
    static CentralRecord z_cloneMB(const CentralRecord &block) { return block; }
    // Moves every local entry right behind the one before it, from byte 0 on. Refuses, moving
    // nothing, an archive whose local entries are damaged or overlap (duplicates aside).
    bool Compact();

    // MacBinary III headers, from given values or from a file's Finder data and dates. An empty
    // name raises RuntimeException, Mac data that cannot be read std::system_error.
    static MacBinaryHeader MakeMacBinaryHeader(uint32_t dataLength, uint32_t rsrcLength,
                                               const std::string &name, const std::string &type,
                                               const std::string &creator, std::optional<std::time_t> created,
                                               std::optional<std::time_t> modified);
    static MacBinaryHeader MakeMacBinaryHeader(const qvfiles::FolderItem &item, uint32_t dataLength,
                                               uint32_t rsrcLength, const std::string &name);
    static MacBinaryHeader MakeMacBinaryHeader(const qvfiles::FolderItem &item);
    // An unsigned 32-bit value carried in a signed one: x - 2^32 from 2^31 on.
    static int32_t z_dblToLong(double x);

private:
    // Checks an entry name and gives its stored bytes and whether they are flagged UTF-8; a
    // failure's code and text, else 0.
    int32_t z_entryName(const std::string &itemName, std::string &encoded, bool &utf8,
                        const char *&failure) const;
    bool z_checkIndex(int32_t index);
    // Whether an entry leads to the same path as this name (see PathOf); errmsg says so.
    bool z_nameTaken(const std::string &rawPath);
    struct LocalPlacement;
    bool z_planCompaction(std::vector<LocalPlacement> &plan);
    void z_copy(uint64_t source, uint64_t destination, uint64_t length);
    int64_t z_addItem(const std::optional<qvfiles::FolderItem> &item, const std::string &path, int32_t mode,
                      bool sizeOnly);
    int64_t z_addFile(const qvfiles::FolderItem &item, const std::string &path, int32_t mode, bool sizeOnly);
    struct FolderWalk;
    int64_t z_addFolder(const qvfiles::FolderItem &folder, const std::string &prefix, FolderWalk &walk);
    struct FolderListing;
    bool z_listChild(const qvfiles::FolderItem &item, const qvfiles::FolderItem &folder, FolderWalk &walk,
                     FolderListing &listing);
    int64_t z_addFolderFiles(const std::vector<qvfiles::FolderItem> &files, const std::string &prefix,
                             FolderWalk &walk);
    // Reports a failed item; true when the walk must stop.
    bool z_abort(const std::optional<qvfiles::FolderItem> &item, int32_t code, const std::string &message,
                 bool canContinue);
    static bool z_sameFolder(const qvfiles::FolderItem &a, const qvfiles::FolderItem &b);
    // Whether `item` is the file being written or stands for it.
    bool IsThisArchive(const qvfiles::FolderItem &item) const;
    // Whether a folder of that name holds working copies of archives.
    bool IsWorkingFolder(const std::string &name) const;
    bool OpenWritable(const qvfiles::FolderItem &file);
    // Why this library could not write the open archive's directory back, or null: it has more
    // entries, or its directory starts further in, than a directory without ZIP64 records can say.
    const char *z_writeBackRefusal() const;
    // Whether the entry list may be edited: open writable or for a trial.
    bool z_editable() const { return writeMode || trial; }
    bool z_readDirectory();
    bool z_readEntries(const ZipEndRecord &end);
    std::shared_ptr<ZipExtraField> z_lockedExtraField(const std::string &data,
                                                      std::shared_ptr<ZipExtraField> &empty) const;
    bool Fail(const char *message);
    bool FailOpening(int error);

    // Stores one item as a new entry at the end of the entries; see ZipArchiveStore.cpp. With
    // `wholeFile` the data stream is a file of `dataLength` bytes, which must not have grown.
    int32_t z_zip(SeqDataInputStream *dataStream, uint64_t dataLength, SeqDataInputStream *rsrcStream,
                  uint64_t rsrcLength, const std::optional<MacBinaryHeader> &macBinaryHeader,
                  const std::string &itemName, const std::optional<DosDateTime> &itemDate,
                  std::shared_ptr<ZipExtraField> itemExtra, bool wholeFile = false);
    struct StoreJob;
    StoreJob z_prepareItem(SeqDataInputStream *dataStream, uint64_t dataLength,
                           SeqDataInputStream *rsrcStream, uint64_t rsrcLength,
                           const std::optional<MacBinaryHeader> &macBinaryHeader,
                           const std::string &encodedName, bool utf8,
                           const std::optional<DosDateTime> &itemDate,
                           std::shared_ptr<ZipExtraField> itemExtra);
    void z_store(StoreJob &job);
    void z_compress(StoreJob &job, ZipBinaryStreamWriter &writer);
    bool z_writeDirectory();
    const char *z_checkDirectory(uint64_t &directorySize) const;
    void z_putDirectory(uint64_t directorySize);
    void z_noWriteMsg();
    // The bytes the directory and end record take with `extra` more bytes of records.
    uint64_t z_directoryLength(uint64_t extra) const;
    static MacBinaryHeader z_makeMBHdr(uint32_t dataLength, uint32_t rsrcLength, const std::string &name,
                                       const std::string &type, const std::string &creator,
                                       std::optional<std::time_t> created,
                                       std::optional<std::time_t> modified, const qvfiles::FolderItem *item,
                                       const qvfiles::MacData &mac);

    std::shared_ptr<ZipArchiveData> d;
    std::vector<std::shared_ptr<ZipEntry>> entries;
    uint64_t markDirStart = 0;
    size_t markEntries = 0;
    bool marked = false;
    bool justCreated = false;
    // Where the next local header, or else the directory, is written.
    uint64_t startOfDirInArchive = 0;
    bool writeMode = false;
    // Opened for a trial of edits: see OpenForTrial.
    bool trial = false;
    std::string comment_;
    std::string errmsg;
    // The system's error of a failed opening of the archive file, or of its last writing.
    int fileError = 0;
    bool entriesRead = false;
};

} // namespace qvzip
