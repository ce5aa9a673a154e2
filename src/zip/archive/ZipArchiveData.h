#pragma once

#include "platform/files/FolderItem.h"
#include "platform/files/ReadOnlyFile.h"
#include "platform/files/TextEncoding.h"
#include "platform/files/WritableFile.h"
#include "zip/archive/ParallelDeflater.h"
#include "zip/archive/ZipRecords.h"
#include "zip/entry/SidecarClaims.h"

#include <isa-l/igzip_lib.h>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qvzip {

class ZipProgressNotifier;

// The state one archive shares with its entries and extra fields: the open archive file, the
// name encodings and their converters, the copy chunk size and the progress notifier.
class ZipArchiveData {
public:
    ZipArchiveData();

    // Names and comments inside the archive are in `encoding`; a "none" encoding turns the
    // conversion off.
    void setArchiveEncoding(const qvfiles::TextEncoding &encoding);
    // Convert between the archive's encoding and UTF-8; a text stays unchanged when there is no
    // converter, when it is empty or when the conversion gives nothing.
    std::string decodeFromZip(const std::string &text) const;
    std::string encodeForZip(const std::string &text) const;
    // True when a record flagged as a duplicate shares the local header of another entry, whose
    // flags are `localFlags`.
    static bool isFakeEntry(const CentralRecord &record, uint16_t localFlags);

    static qvfiles::TextEncoding findFileNameEncoding();
    // Every "/" and "\" of a name becomes "-": a name never adds a path level.
    static std::string cleanName(const std::string &name);
    // Always "": nothing re-encodes cleaned names.
    static std::string cleanReencodedName(const std::string &name);

    // Host-system byte of new central records.
    int32_t defaultOSMadeBy = 0;
    qvfiles::TextEncoding dosLatinUS;
    qvfiles::TextEncoding filenameEncoding;
    qvfiles::TextEncoding archiveEncoding;
    std::unique_ptr<qvfiles::TextConverter> archiveToSystem;
    std::unique_ptr<qvfiles::TextConverter> systemToArchive;
    // Bytes per read and write when extracting.
    uint32_t copyChunkSize = 256 * 1024;
    // The open archive as its readers see it, and, while it is open writable, the same file
    // for writing.
    std::unique_ptr<qvfiles::ReadOnlyFile> zipStream;
    std::unique_ptr<qvfiles::WritableFile> writeStream;
    std::optional<qvfiles::FolderItem> theFile;
    ZipProgressNotifier *monitor = nullptr;
    // Items that adding passes over as it passes over the archive itself.
    std::vector<std::filesystem::path> standIns;
    // Names (fnmatch patterns) of folders that hold working copies, which adding passes over.
    std::vector<std::string> workingFolderPatterns;
    // The directory must be written when the archive is closed or flushed.
    bool dirty = false;
    // The bytes the central records take, while known; a change of an entry's comment or extra
    // field forgets it.
    std::optional<uint64_t> recordsLength;
    // The entries' names by the path each leads to (see ZipArchive::PathOf), while known:
    // storing an entry adds its name.
    std::optional<std::unordered_map<std::string, std::string>> entryNames;
    // What is known of the entry list as a whole is forgotten when an entry goes or is replaced.
    void forgetEntryList() {
        recordsLength.reset();
        entryNames.reset();
    }
    // Scratch buffers of the decoding engine, kept from entry to entry so that extracting many
    // small entries does not allocate and clear a buffer for each: the decoded pieces, the
    // compressed input and the local header read ahead.
    std::vector<uint8_t> dataBuffer;
    std::vector<uint8_t> inputBuffer;
    // A local header with the first bytes of its data.
    std::vector<uint8_t> headerBuffer;
    // The inflater's state (87 KB), set up afresh for each entry.
    std::unique_ptr<inflate_state> inflateState;
    // The deflater of stored items with its threads' slots, kept from item to item (made by the
    // first store).
    std::unique_ptr<ParallelDeflater> deflater;
    // The "._" names that the extractions from this archive have written, and the folders that
    // finding their destinations has found or made.
    SidecarClaims sidecarClaims;
    std::unordered_set<std::string> knownFolders;
    // Local times of the MS-DOS date and time fields (date << 16 | time) converted so far.
    std::unordered_map<uint32_t, std::time_t> localTimes;
};

} // namespace qvzip
