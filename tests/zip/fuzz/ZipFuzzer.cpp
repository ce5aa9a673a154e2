// libFuzzer target: opens the input as an archive and extracts every entry, as the server does.
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Creates a unique empty folder under the system temp path; mkdtemp fills in the trailing XXXXXX
// in place, and any failure aborts the run.
fs::path WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "qvzip-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Static, so the folder is made once per process and reused by every input.
    static const fs::path work = WorkFolder();
    const fs::path archive = work / "input.zip";
    const fs::path out = work / "out";
    // The temporary stream closes at the end of this statement, so the whole input is on disk
    // before Open reads it.
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    // Clears the previous input's output so the final check sees only this run.
    fs::remove_all(out);
    qvzip::ZipArchive zip;
    if (zip.Open(qvfiles::FolderItem(archive), false, qvzip::ZipArchive::EncodedAsUnicode())) {
        // Entries are numbered from 1 through EntryCount inclusive.
        for (int32_t i = 1; i <= zip.EntryCount(); ++i) {
            auto entry = zip.Entry(i);
            auto destination = entry->MakeDestination(qvfiles::FolderItem(out), false);
            // A null destination skips the delete but is still passed to Extract.
            if (destination && destination->Exists())
                destination->Delete();
            entry->Extract(destination);
            std::optional<qvzip::MacBinaryHeader> header;
            entry->GetMacBinaryHeader(header);
        }
        zip.Close();
    }
    // Nothing may land beside the destination.
    for (const auto &item : fs::directory_iterator(work))
        if (item.path() != archive && item.path() != out)
            std::abort();
    return 0;
}
