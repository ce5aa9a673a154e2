#pragma once

#include "platform/files/FolderItem.h"
#include "zip/archive/ZipRecords.h"
#include "zip/entry/MacBinaryHeader.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvzip {

class EntryDecoder;
class EntrySink;
class FileWriter;
class SeqDataOutputStream;
class ZipArchiveData;
class ZipExtraField;

// Whether a file's Mac data can go into its sidecar: yes; no, another entry's file has the
// sidecar's name; no, the sidecar's name would be longer than a name may be.
enum class MacDataRoom { Free, TakenByEntry, NameTooLong };

// One entry of an archive: its central record, its name and comment as stored and converted to
// UTF-8, the name split into path components, its extra field, and its extraction.
class ZipEntry {
public:
    // `record` is the entry's central record; `rawName` and `rawComment` are as stored.
    ZipEntry(std::shared_ptr<ZipArchiveData> data, const CentralRecord &record, std::string rawName,
             std::shared_ptr<ZipExtraField> field, std::string rawComment);

    // The last path component; OutOfBoundsException for a name without components.
    std::string Name() const;
    void GetPath(std::vector<std::string> &components) const { components = z_pathComponents(); }
    // The whole converted name as the archive has it.
    const std::string &RawPath() const { return sysEncName; }
    const std::string &Comment() const { return sysEncComment; }
    const std::string &z_origEncodedName() const { return zipEncName; }
    const std::string &z_origEncodedComment() const { return zipEncComment; }
    // True when `rawPath`, in the archive's encoding, is the stored name, ignoring case.
    bool SameRawPath(const std::string &rawPath) const;
    const CentralRecord &z_Header() const { return header; }
    // The record itself, which the archive completes after storing and rewrites when it writes
    // the directory.
    CentralRecord &z_Header() { return header; }

    // Changes that mark the archive dirty: the comment (stored in the archive's encoding, or in
    // UTF-8 for an entry flagged so) and the extra field of the central directory (null: none).
    void SetComment(const std::string &text);
    void SetExtraFieldInCentralDir(std::shared_ptr<ZipExtraField> field);
    // Changes of the record alone; they reach the file with the next directory write.
    void SetTextFileFlag(bool isText);
    // True when the entry is one of the archive whose shared state is `data`.
    bool z_belongsTo(const ZipArchiveData *data) const { return d.get() == data; }
    void SetOSMadeBy(int32_t value);

    uint16_t CompressionMethod() const;
    uint32_t Size() const;
    uint32_t CompressedSize() const;
    bool IsEncrypted() const;
    bool IsTextFile() const;
    uint8_t OSMadeBy() const;
    bool IsDirectory() const { return isFolder; }
    uint32_t LocalHeaderOffset() const;
    bool CanExtract() const;
    // The last-modified time, or nothing when the entry has no date.
    std::optional<DosDateTime> Time() const;
    const std::string &ErrorMessage() const { return errmsg; }
    // The system's error number behind the last failure of MakeDestination, Extract or Verify:
    // reading the archive file; making a folder, or creating, writing or closing the entry's file,
    // its Mac data or its date; memory running out (ENOMEM). 0 when nothing failed or the entry
    // itself did: its data, or a clash with an item the archive put on its path.
    int SystemError() const { return systemError; }
    // The system's error number behind the last failure of MakeDestination, Extract or Verify, for
    // its text: SystemError, or ENOTDIR where a file stands on the entry's path. 0 when no
    // system call failed.
    int SystemReason() const { return systemReason; }
    // Why the last successful extraction could not keep the entry's Mac data; "" when it kept all.
    const std::string &MacDataLeftOut() const { return macDataLeftOut; }
    // The same with the entry's name, for a log; "" when it kept all.
    std::string MacDataNotice() const;

    // The extra field of the entry's local header, read from the archive; null on failure.
    std::shared_ptr<ZipExtraField> ExtraField();
    // The central directory's extra field; RuntimeException when no entry has adopted it.
    std::shared_ptr<ZipExtraField> ExtraFieldInCentralDir() const;

    void EnableFileLocking(bool enable) { lockFiles = enable; }
    void EnableMacBinary1Detection(bool enable) { supportMB1 = enable; }

    // The item below `base` that the entry becomes; the folders above it are created on the way.
    // Symbolic links are never followed, whatever `followAliases` says: a ".." never climbs above
    // base, and a folder on the way that is a link, a name with a NUL byte or a file entry that
    // resolves to base itself give no destination.
    std::optional<qvfiles::FolderItem> MakeDestination(const std::optional<qvfiles::FolderItem> &base,
                                                       bool followAliases);

    // Writes the entry at `destination`: a folder, or a file with its data, its resource fork and
    // its Mac information. False with a text in ErrorMessage; a file left partly written is removed.
    bool Extract(const std::optional<qvfiles::FolderItem> &destination);
    bool Extract(const std::optional<qvfiles::FolderItem> &destination, bool withRsrc);
    // The file the last successful Extract wrote, under the name it finally has (a Mac name may
    // have renamed it); empty for a folder and after a failure.
    const std::filesystem::path &ExtractedFile() const { return extractedFile; }
    // Decodes the entry into caller streams; `header` receives the MacBinary header found.
    bool Extract(bool withRsrc, SeqDataOutputStream *dataOut, SeqDataOutputStream *rsrcOut,
                 std::optional<MacBinaryHeader> &macBinaryHeader);
    // Decodes the whole entry without output.
    bool Verify();
    // True with the entry's MacBinary header; false when it holds none or cannot be read.
    bool GetMacBinaryHeader(std::optional<MacBinaryHeader> &macBinaryHeader);

    // Applies a MacBinary header's dates, Mac name, type, creator, Finder flags and lock to a file.
    void ApplyMacBinaryInformation(qvfiles::FolderItem &file,
                                   const std::optional<MacBinaryHeader> &macBinaryHeader);
    int z_MBHdrLevel(const MacBinaryHeader &block) const { return MacBinaryLevel(block, supportMB1); }

    // Set by the archive when it is opened: the entry's local header and data must end by `limit`,
    // and `sharesEarlierHeader` says that an entry before it in the directory has the same local
    // header, which only a duplicate made by the library may share.
    void z_setPlacement(uint64_t limit, bool sharesHeader);

private:
    void z_checkRawPath();
    // Names and comments flagged UTF-8 are not converted.
    bool IsUtf8() const;
    std::vector<std::string> z_pathComponents() const;
    bool z_unzip(SeqDataOutputStream *dataOut, SeqDataOutputStream *rsrcOut, bool macBinary, bool headerOnly,
                 std::optional<MacBinaryHeader> &macBinaryHeader);
    struct LocalHeader;
    struct DecodePass;
    bool z_readLocalHeader(LocalHeader &local);
    bool z_readLocalZip64Values(LocalHeader &local, uint64_t extraAt, size_t extraLength);
    bool z_checkLocalHeader(LocalHeader &local);
    bool z_copyData(EntryDecoder &decoder, EntrySink &sink, DecodePass &pass,
                    std::optional<MacBinaryHeader> &macBinaryHeader);
    bool z_readPiece(EntryDecoder &decoder, uint8_t *out, uint64_t n, DecodePass &pass,
                     std::string_view &piece);
    bool z_detectMacBinary(std::string_view &piece, EntrySink &sink, uint64_t left,
                           std::optional<MacBinaryHeader> &macBinaryHeader);
    bool z_finishPass(EntryDecoder &decoder, DecodePass &pass, SeqDataOutputStream *dataOut,
                      SeqDataOutputStream *rsrcOut);
    std::unique_ptr<EntryDecoder> z_makeDecoder(const LocalHeader &local);
    bool z_checkPlacement(uint64_t dataEnd, uint16_t localFlags);
    std::optional<qvfiles::FolderItem> z_checkSidecarClaims(qvfiles::FolderItem file) const;
    bool z_ensureFolder(const qvfiles::FolderItem &folder, bool isBase);
    std::time_t z_localTime(const DosDateTime &time) const;
    bool z_extractFile(qvfiles::FolderItem destination, bool withRsrc);
    bool z_prepareExisting(qvfiles::FolderItem &destination, FileWriter &dataOut);
    bool z_writeFile(qvfiles::FolderItem &destination, FileWriter &dataOut, bool withRsrc, MacDataRoom room);
    bool z_extractFolder(const qvfiles::FolderItem &destination);
    bool z_applyMacInformation(qvfiles::FolderItem &destination,
                               const std::optional<MacBinaryHeader> &macBinaryHeader, MacDataRoom room);
    // Renames the file to its Mac name given in `script`'s encoding.
    void z_adjustMacFilename(const std::string &macName, int script, qvfiles::FolderItem &file);
    // Renames the file to `name` (UTF-8) when the rules allow it.
    void z_renameToMacName(const std::string &name, qvfiles::FolderItem &file);
    static bool z_icMapFilename(const std::string &name, std::string &type, std::string &creator);
    bool Fail(std::string message);
    // Fails with the text for an exception raised inside, keeping the system's error behind it.
    bool z_failOn(const std::exception &failure);
    // Keeps the first system error of the current call.
    void z_noteSystemError(int error);
    void z_noteOutputError(const SeqDataOutputStream *dataOut, const SeqDataOutputStream *rsrcOut);

    uint64_t dataLimit = UINT64_MAX;
    bool sharesEarlierHeader = false;
    std::string macDataLeftOut;
    bool lockFiles = false;
    bool supportMB1 = false;
    std::string zipEncComment;
    std::string sysEncName;
    std::shared_ptr<ZipArchiveData> d;
    bool isFolder = false;
    std::string errmsg;
    int systemError = 0;
    int systemReason = 0;
    std::filesystem::path extractedFile;
    std::shared_ptr<ZipExtraField> extra;
    CentralRecord header;
    std::string zipEncName;
    std::string sysEncComment;
};

} // namespace qvzip
