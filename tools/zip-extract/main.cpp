// qvzip-extract ARCHIVE DEST: extracts an archive with the zip library the way the server's
// unpacking step does: for each entry, make its destination without following aliases, delete
// what is there, extract; stop at the first failure.
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DEST\n", argv[0]);
        return 2;
    }
    qvzip::ZipArchive archive;
    if (!archive.Open(qvfiles::FolderItem(argv[1]), false, qvzip::ZipArchive::EncodedAsUnicode())) {
        std::fprintf(stderr, "Error: %s\n", archive.ErrorMessage().c_str());
        return 1;
    }
    const qvfiles::FolderItem base(argv[2]);
    for (int32_t i = 1; i <= archive.EntryCount(); ++i) {
        auto entry = archive.Entry(i);
        auto destination = entry->MakeDestination(base, false);
        if (destination && destination->Exists())
            destination->Delete();
        if (!entry->Extract(destination)) {
            std::fprintf(stderr, "%s: %s\n", entry->RawPath().c_str(), entry->ErrorMessage().c_str());
            archive.Close();
            return 1;
        }
        if (!entry->MacDataNotice().empty())
            std::fprintf(stderr, "%s: %s\n", entry->RawPath().c_str(), entry->MacDataNotice().c_str());
    }
    return archive.Close() ? 0 : 1;
}
