/*
 * Runs every archive in the QV_ZIP_CORPUS directory through one open-and-extract sequence and
 * compares each outcome text with the kOutcomes table. Outcome opens with names taken as UTF-8,
 * extracts every entry into a fresh folder, and joins the failures into one line per archive. The
 * test then checks that only that folder appeared in the temporary directory. Damage in directory
 * fields (count, namelen, extralen, size, diroffset) fails the open. Damage in a local header
 * (localnamelen, localoffset) only shows when entry 1 is extracted.
 */
#include "ArchiveBuilder.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

// Opens an archive and extracts it entry by entry into out, as the server does: "whole" when
// every entry extracts, otherwise the failures in order ("open: text" or "entry N: text").
std::string Outcome(const fs::path &archive, const fs::path &out) {
    ZipArchive zip;
    // A failed open ends the outcome at once, and no entry is tried.
    if (!zip.Open(FolderItem(archive), false, ZipArchive::EncodedAsUnicode()))
        return "open: " + zip.ErrorMessage();
    std::ostringstream failures;
    // Entry numbers run from 1 to EntryCount inclusive.
    for (int32_t i = 1; i <= zip.EntryCount(); ++i) {
        auto entry = zip.Entry(i);
        // When no destination comes back, Extract is still called below with the empty value.
        auto destination = entry->MakeDestination(FolderItem(out), false);
        // Clears a file that an earlier entry with the same path may have left, so this entry is
        // judged on its own.
        if (destination && destination->Exists())
            destination->Delete();
        // A failure does not stop the loop: later entries are still tried, and each failure is
        // joined to the others with "; ".
        if (!entry->Extract(destination))
            failures << (failures.tellp() > 0 ? "; " : "") << "entry " << i << ": " << entry->ErrorMessage();
    }
    // Close can fail too, and its text joins the same list.
    if (!zip.Close())
        failures << (failures.tellp() > 0 ? "; " : "") << "close: " << zip.ErrorMessage();
    // tellp() > 0 means at least one failure was written.
    return failures.tellp() > 0 ? failures.str() : "whole";
}

// What each archive of the malformed-archive corpus gives when opened and extracted: the sound
// ones (no "-" in their names) extract whole, and each damaged one fails with the text that names
// its damage. Two damages leave the archive readable: a directory size larger than the records
// (the records are read up to the count) and a comment cut short (read as far as it goes).
const std::map<std::string, std::string> kOutcomes = {
    {"deflated-count.zip", "open: Central Directory is corrupted."},
    {"deflated-cut167.zip", "open: Central Directory not found, probably not a Zip file"},
    {"deflated-cut250.zip", "open: Central Directory not found, probably not a Zip file"},
    {"deflated-cut496.zip", "whole"},
    {"deflated-diroffset.zip", "open: Central Directory is corrupted."},
    {"deflated-dirsize.zip", "whole"},
    {"deflated-extralen.zip", "open: Central Directory is corrupted."},
    {"deflated-localnamelen.zip", "entry 1: Entry overlaps another entry of the archive (possible zip bomb)"},
    {"deflated-localoffset.zip",
     "entry 1: Invalid Local File Header signature (archive appears to be severely corrupted)"},
    {"deflated-namelen.zip", "open: Central Directory is corrupted."},
    {"deflated-size.zip", "open: Central Directory is corrupted."},
    {"deflated.zip", "whole"},
    {"descriptor-count.zip", "open: Central Directory is corrupted."},
    {"descriptor-cut127.zip", "open: Central Directory not found, probably not a Zip file"},
    {"descriptor-cut250.zip", "open: Central Directory not found, probably not a Zip file"},
    {"descriptor-cut85.zip", "open: Central Directory not found, probably not a Zip file"},
    {"descriptor-diroffset.zip", "open: Central Directory is corrupted."},
    {"descriptor-dirsize.zip", "whole"},
    {"descriptor-extralen.zip", "open: Central Directory is corrupted."},
    {"descriptor-localnamelen.zip",
     "entry 1: Entry overlaps another entry of the archive (possible zip bomb)"},
    {"descriptor-localoffset.zip",
     "entry 1: Invalid Local File Header signature (archive appears to be severely corrupted)"},
    {"descriptor-namelen.zip", "open: Central Directory is corrupted."},
    {"descriptor-size.zip", "open: Central Directory is corrupted."},
    {"descriptor.zip", "whole"},
    {"macbinary-count.zip", "open: Central Directory is corrupted."},
    {"macbinary-cut165.zip", "open: Central Directory not found, probably not a Zip file"},
    {"macbinary-cut56.zip", "open: Central Directory not found, probably not a Zip file"},
    {"macbinary-cut85.zip", "open: Central Directory not found, probably not a Zip file"},
    {"macbinary-diroffset.zip", "open: Central Directory is corrupted."},
    {"macbinary-dirsize.zip", "whole"},
    {"macbinary-extralen.zip", "open: Central Directory is corrupted."},
    {"macbinary-localnamelen.zip",
     "entry 1: Entry overlaps another entry of the archive (possible zip bomb)"},
    {"macbinary-localoffset.zip",
     "entry 1: Invalid Local File Header signature (archive appears to be severely corrupted)"},
    {"macbinary-namelen.zip", "open: Central Directory is corrupted."},
    {"macbinary-size.zip", "open: Central Directory is corrupted."},
    {"macbinary.zip", "whole"},
    {"stored-count.zip", "open: Central Directory is corrupted."},
    {"stored-cut254.zip", "open: Central Directory not found, probably not a Zip file"},
    {"stored-cut381.zip", "open: Central Directory not found, probably not a Zip file"},
    {"stored-cut758.zip", "open: Central Directory not found, probably not a Zip file"},
    {"stored-diroffset.zip", "open: Central Directory is corrupted."},
    {"stored-dirsize.zip", "whole"},
    {"stored-extralen.zip", "open: Central Directory is corrupted."},
    {"stored-localnamelen.zip", "entry 1: Entry overlaps another entry of the archive (possible zip bomb)"},
    {"stored-localoffset.zip",
     "entry 1: Invalid Local File Header signature (archive appears to be severely corrupted)"},
    {"stored-namelen.zip", "open: Central Directory is corrupted."},
    {"stored-size.zip", "open: Central Directory is corrupted."},
    {"stored.zip", "whole"},
    {"traversal-count.zip", "open: Central Directory is corrupted."},
    {"traversal-cut144.zip", "open: Central Directory not found, probably not a Zip file"},
    {"traversal-cut284.zip", "open: Central Directory not found, probably not a Zip file"},
    {"traversal-cut96.zip", "open: Central Directory not found, probably not a Zip file"},
    {"traversal-diroffset.zip", "open: Central Directory is corrupted."},
    {"traversal-dirsize.zip", "whole"},
    {"traversal-extralen.zip", "open: Central Directory is corrupted."},
    {"traversal-localnamelen.zip",
     "entry 1: Entry overlaps another entry of the archive (possible zip bomb)"},
    {"traversal-localoffset.zip",
     "entry 1: Invalid Local File Header signature (archive appears to be severely corrupted)"},
    {"traversal-namelen.zip", "open: Central Directory is corrupted."},
    {"traversal-size.zip", "open: Central Directory is corrupted."},
    {"traversal.zip", "whole"},
    {"zpit-count.zip", "open: Central Directory is corrupted."},
    {"zpit-cut145.zip", "open: Central Directory not found, probably not a Zip file"},
    {"zpit-cut286.zip", "open: Central Directory not found, probably not a Zip file"},
    {"zpit-cut97.zip", "open: Central Directory not found, probably not a Zip file"},
    {"zpit-diroffset.zip", "open: Central Directory is corrupted."},
    {"zpit-dirsize.zip", "whole"},
    {"zpit-extralen.zip", "open: Central Directory is corrupted."},
    {"zpit-localnamelen.zip", "entry 1: Entry overlaps another entry of the archive (possible zip bomb)"},
    {"zpit-localoffset.zip",
     "entry 1: Invalid Local File Header signature (archive appears to be severely corrupted)"},
    {"zpit-namelen.zip", "open: Central Directory is corrupted."},
    {"zpit-size.zip", "open: Central Directory is corrupted."},
    {"zpit.zip", "whole"},
};

} // namespace

// An archive that the reader accepts in silence, or refuses with another text, shows up as one
// differing line; nothing lands outside the destination.
TEST(ZipCorpus, EveryArchiveGivesItsOutcomeAndWritesOnlyIntoTheDestination) {
    // Both sides are flattened into one text of "name => outcome" lines, so a failed comparison
    // prints the whole table with the differing lines in place.
    std::ostringstream expected, actual;
    for (const auto &[name, outcome] : kOutcomes)
        expected << name << " => " << outcome << "\n";
    // directory_iterator gives no fixed order, so outcomes are collected in a std::map, which
    // sorts by name as kOutcomes does.
    std::map<std::string, std::string> outcomes;
    for (const auto &item : fs::directory_iterator(QV_ZIP_CORPUS)) {
        const fs::path archive = item.path();
        // Each archive gets its own temporary directory, so nothing one extraction writes affects
        // the next.
        TempDir dir;
        outcomes[archive.filename().string()] = Outcome(archive, dir / "out");
        // Extraction may write only under out, so any other item directly in the temporary
        // directory was written beside out rather than into it.
        for (const auto &written : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(written.path(), dir / "out") << archive.filename();
    }
    for (const auto &[name, outcome] : outcomes)
        actual << name << " => " << outcome << "\n";
    // An archive in the corpus but not in the table, or the other way round, also shows as a
    // differing line.
    EXPECT_EQ(actual.str(), expected.str());
}
