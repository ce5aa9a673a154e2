#include "ArchiveBuilder.h"
#include "MemoryStreams.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace qvzip;
using namespace qvzip::test;
using qvfiles::FolderItem;
namespace fs = std::filesystem;

namespace {

const DosDateTime kWhen{2021, 7, 14, 13, 45, 26};

int32_t Store(ZipArchive &zip, const std::string &name, const std::string &data,
              std::optional<DosDateTime> when = kWhen) {
    StringSource source(data);
    return zip.AddItemByStreams(&source, data.size(), nullptr, 0, std::nullopt, name, nullptr, when);
}

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator());
    return bytes;
}

std::string Text(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    return text;
}

// No date reads as Python shows zero date fields.
std::string DateText(const std::optional<DosDateTime> &when) {
    if (!when)
        return "1980-00-00 00:00:00";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when->year, when->month, when->day, when->hour,
                  when->minute, when->second);
    return text;
}

std::string Line(const std::string &name, const std::string &data, const std::optional<DosDateTime> &when) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(data));
    return name + " " + std::to_string(data.size()) + " " + crc + " " + DateText(when) + "\n";
}

// One line per entry, read back with this library: name, size, CRC-32 of the bytes read, date.
std::string ListWithLibrary(const fs::path &archive) {
    ZipArchive zip;
    if (!zip.Open(FolderItem(archive), false))
        return "open failed: " + zip.ErrorMessage();
    std::string listing;
    for (int32_t i = 1; i <= zip.EntryCount(); ++i) {
        auto entry = zip.Entry(i);
        StringSink sink;
        std::optional<MacBinaryHeader> header;
        if (!entry->Extract(false, &sink, nullptr, header))
            return entry->RawPath() + ": " + entry->ErrorMessage();
        listing += Line(entry->RawPath(), sink.bytes, entry->Time());
    }
    return listing;
}

// The same listing made by Python's zipfile, after its testzip found nothing wrong.
std::string ListWithPython(const fs::path &archive) {
    const fs::path out = archive.string() + ".python";
    const int status =
        RunShell("python3 -c \"import sys, zipfile, zlib\n"
                 "z = zipfile.ZipFile(sys.argv[1])\n"
                 "bad = z.testzip()\n"
                 "if bad: sys.exit('testzip: ' + bad)\n"
                 "for i in z.infolist():\n"
                 "    d = z.read(i)\n"
                 "    print(i.filename, len(d), '%08x' % zlib.crc32(d), '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)\n"
                 "\" '" +
                 archive.string() + "' >'" + out.string() + "' 2>&1");
    std::string listing = ReadFile(out);
    fs::remove(out);
    return status == 0 ? listing : "python failed: " + listing;
}

// The names bsdtar lists, one per line.
std::string NamesWithBsdtar(const fs::path &archive) {
    const fs::path out = archive.string() + ".bsdtar";
    const int status = RunShell("LC_ALL=C.UTF-8 bsdtar -tf '" + archive.string() + "' >'" + out.string() + "' 2>&1");
    std::string names = ReadFile(out);
    fs::remove(out);
    return status == 0 ? names : "bsdtar failed: " + names;
}

std::string NamesOf(const std::string &listing) {
    std::string names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        names += line.substr(0, line.find(' ')) + "\n";
    return names;
}

// Checks an archive with this library, unzip -t, bsdtar and Python's zipfile; the listing they
// agree on.
std::string CheckEverywhere(const fs::path &archive) {
    const std::string ours = ListWithLibrary(archive);
    EXPECT_EQ(ListWithPython(archive), ours);
    EXPECT_EQ(NamesWithBsdtar(archive), NamesOf(ours));
    EXPECT_EQ(RunShell("unzip -tq '" + archive.string() + "' >/dev/null"), 0);
    return ours;
}

class ZipWrite : public ::testing::Test {
protected:
    fs::path Create(ZipArchive &zip, const std::string &name = "new.zip") {
        const fs::path path = dir / name;
        EXPECT_TRUE(zip.Open(FolderItem(path), true)) << zip.ErrorMessage();
        return path;
    }
    TempDir dir;
};

} // namespace

TEST_F(ZipWrite, StoresItemsThatEveryToolReadsAlike) {
    const std::string text = Text(20000);
    const std::string noise = Noise(700000, 3);
    {
        ZipArchive zip;
        const fs::path path = Create(zip);
        EXPECT_TRUE(zip.IsWritable());
        EXPECT_EQ(zip.EntryCount(), 0);
        EXPECT_EQ(Store(zip, "text.txt", text), 1);
        EXPECT_EQ(Store(zip, "folder/", ""), 2);
        EXPECT_EQ(Store(zip, "folder/noise.bin", noise), 3);
        EXPECT_EQ(Store(zip, "empty.txt", ""), 4);
        EXPECT_EQ(Store(zip, "caf\xc3\xa9/men\xc3\xbc.txt", "accents\n"), 5);
        EXPECT_EQ(Store(zip, "///rooted.txt", "rooted\n", std::nullopt), 6);
        EXPECT_EQ(zip.Entry(4)->CompressionMethod(), 0);
        EXPECT_EQ(zip.Entry(3)->CompressionMethod(), 8);
        ASSERT_TRUE(zip.Close()) << zip.ErrorMessage();
    }
    EXPECT_EQ(CheckEverywhere(dir / "new.zip"),
              Line("text.txt", text, kWhen) + Line("folder/", "", kWhen) + Line("folder/noise.bin", noise, kWhen) +
                  Line("empty.txt", "", kWhen) + Line("caf\xc3\xa9/men\xc3\xbc.txt", "accents\n", kWhen) +
                  Line("rooted.txt", "rooted\n", std::nullopt));
}
