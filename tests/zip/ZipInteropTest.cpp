/*
 * Runs the extractor named by QVZIP on archives from other tools and from BuildArchive, comparing
 * its output tree with unzip's from the same archive. The Interop fixture writes a source tree for
 * each test; ExpectSameTreeAsUnzip extracts into two fresh folders and needs diff -r to find them
 * equal. Other tests damage one entry or use names that reach outside the destination, then check
 * the exit status, the printed line and which files exist.
 */
#include "ArchiveBuilder.h"

#include <gtest/gtest.h>
#include <random>

using namespace qvzip::test;
namespace fs = std::filesystem;

namespace {

// Runs qvzip extract; its exit status, with what it printed in `output`.
int ExtractWithTool(const fs::path &archive, const fs::path &destination, std::string *output = nullptr) {
    // The log sits beside the destination, not in it, so it never enters the trees that are
    // compared.
    const fs::path log = destination.string() + ".log";
    const int status = RunShell(std::string(QVZIP) + " extract '" + archive.string() + "' '" +
                                destination.string() + "' >'" + log.string() + "' 2>&1");
    if (output != nullptr)
        *output = ReadFile(log);
    fs::remove(log);
    return status;
}

class Interop : public ::testing::Test {
protected:
    // The tree has 5,000 lines of compressible text, 300,000 pseudo-random bytes from the fixed
    // seed 7 so each run has the same data, nested, empty and non-ASCII names and an empty file.
    void SetUp() override {
        const fs::path src = dir / "src";
        fs::create_directories(src / "nested/deeper");
        fs::create_directories(src / "empty folder");
        std::string text;
        for (int i = 0; i < 5000; ++i)
            text += "line " + std::to_string(i) + " of a text that compresses well\n";
        WriteFile(src / "text.txt", text);
        std::mt19937 generator(7);
        std::string noise(300000, '\0');
        for (char &c : noise)
            c = char(generator());
        WriteFile(src / "nested/noise.bin", noise);
        WriteFile(src / "nested/deeper/small.txt", "small\n");
        WriteFile(src / "empty.txt", "");
        WriteFile(src / "caf\xc3\xa9 menu.txt", "accents\n");
    }

    // Extracts with the tool and with unzip and compares the two trees.
    void ExpectSameTreeAsUnzip(const fs::path &archive) {
        // "ours" is recreated empty while "theirs" is only removed, since unzip -d creates it.
        const fs::path ours = dir / "ours";
        const fs::path theirs = dir / "theirs";
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::create_directory(ours);
        std::string output;
        ASSERT_EQ(ExtractWithTool(archive, ours, &output), 0) << output;
        ASSERT_EQ(RunShell("unzip -q '" + archive.string() + "' -d '" + theirs.string() + "'"), 0);
        EXPECT_EQ(RunShell("diff -r '" + ours.string() + "' '" + theirs.string() + "'"), 0);
        // diff alone would pass if both extractions missed the same files, so one deep file must
        // exist.
        EXPECT_TRUE(fs::exists(ours / "nested/deeper/small.txt"));
    }

    TempDir dir;
};

} // namespace

TEST_F(Interop, ExtractsArchivesOfOtherToolsLikeUnzip) {
    // Each producer runs inside the source folder so entry names are relative to it, and a.zip is
    // removed first so zip does not update the previous producer's archive.
    const std::string src = "cd '" + (dir / "src").string() + "' && ";
    const fs::path archive = dir / "a.zip";
    const struct {
        const char *name;
        std::string command;
    } producers[] = {
        {"Info-ZIP zip", src + "zip -qr '" + archive.string() + "' ."},
        {"Info-ZIP zip piped, with data descriptors", src + "zip -qr - . | cat > '" + archive.string() + "'"},
        {"bsdtar", src + "bsdtar -a -cf '" + archive.string() + "' ."},
        {"Python zipfile, deflated",
         src +
             "python3 -c \"import os, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for root, dirs, files in os.walk('.'):\n"
             "        for n in dirs + files: z.write(os.path.join(root, n))\" '" +
             archive.string() + "'"},
        {"Python zipfile, stored", src +
                                       "python3 -c \"import os, sys, zipfile\n"
                                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                       "    for root, dirs, files in os.walk('.'):\n"
                                       "        for n in dirs + files: z.write(os.path.join(root, n))\" '" +
                                       archive.string() + "'"},
        // ZIP64 records in entries that need them for nothing: version needed 4.5.
        {"Info-ZIP zip -fz", src + "zip -qr -fz '" + archive.string() + "' ."},
        {"Python zipfile, force_zip64",
         src +
             "python3 -c \"import os, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for root, dirs, files in os.walk('.'):\n"
             "        for n in dirs: z.write(os.path.join(root, n))\n"
             "        for n in files:\n"
             "            p = os.path.normpath(os.path.join(root, n))\n"
             "            with open(p, 'rb') as f, z.open(p, 'w', force_zip64=True) as o: "
             "o.write(f.read())\" '" +
             archive.string() + "'"},
        {"bsdtar, zip64", src + "bsdtar --format zip --options zip:zip64 -cf '" + archive.string() + "' ."},
    };
    for (const auto &producer : producers) {
        SCOPED_TRACE(producer.name);
        fs::remove(archive);
        // A failing producer ends the test before the extractor is judged.
        ASSERT_EQ(RunShell(producer.command), 0);
        ExpectSameTreeAsUnzip(archive);
    }
}

TEST_F(Interop, StopsAtTheFirstEntryThatFails) {
    BuiltArchive built = BuildArchive({{.name = "one", .data = "1"},
                                       {.name = "two", .data = std::string(1000, '2'), .method = 8},
                                       {.name = "three", .data = "3"}});
    // Offsets 14 of the local header and 16 of the central record hold the CRC-32; zeroing both
    // for the deflated entry two makes it fail, and the tool stops there with status 1, keeping
    // "one" and creating nothing after.
    PutLE32(built.bytes, built.localOffsets[1] + 14, 0);
    PutLE32(built.bytes, built.centralOffsets[1] + 16, 0);
    WriteFile(dir / "bad.zip", built.bytes);
    fs::create_directory(dir / "out");
    std::string output;
    EXPECT_EQ(ExtractWithTool(dir / "bad.zip", dir / "out", &output), 1);
    EXPECT_EQ(output, "two: An error -3 occured while deflation\n");
    EXPECT_TRUE(fs::exists(dir / "out/one"));
    EXPECT_FALSE(fs::exists(dir / "out/two"));
    EXPECT_FALSE(fs::exists(dir / "out/three"));

    // A file without the signature is reported under its own path, also with status 1.
    WriteFile(dir / "not.zip", "plain text, no archive");
    EXPECT_EQ(ExtractWithTool(dir / "not.zip", dir / "out", &output), 1);
    EXPECT_EQ(output,
              (dir / "not.zip").string() + ": File does not appear to by a Zip file ('PK' header missing)\n");
}

// A damaged entry in the middle of a large archive: the entries before it are extracted exactly as
// unzip extracts them, it and everything after it are not, and its error is the one reported.
TEST_F(Interop, AFailingEntryInTheMiddleLeavesTheEntriesBeforeItAndItsError) {
    // 2,000 entries over 13 folders, every third stored; index 1000 is "d12/f1000" since 1000 % 13
    // is 12, and deflated since 1000 % 3 is 1.
    std::vector<EntrySpec> entries;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "d" + std::to_string(i % 13) + "/f" + std::to_string(i);
        entries.push_back({.name = name,
                           .data = std::string(size_t(i * 37 % 5000), char('a' + i % 26)) + name,
                           .method = uint16_t(i % 3 == 0 ? 0 : 8)});
    }
    BuiltArchive damaged = BuildArchive(entries);
    PutLE32(damaged.bytes, damaged.localOffsets[1000] + 14, 1);
    PutLE32(damaged.bytes, damaged.centralOffsets[1000] + 16, 1);
    WriteFile(dir / "damaged.zip", damaged.bytes);
    // The first 1,000 specs rebuild, undamaged, exactly the entries before the damaged one;
    // unzip's extraction of them is the expected tree.
    entries.resize(1000);
    WriteFile(dir / "before.zip", BuildArchive(entries).bytes);

    fs::create_directory(dir / "ours");
    std::string output;
    EXPECT_EQ(ExtractWithTool(dir / "damaged.zip", dir / "ours", &output), 1);
    EXPECT_EQ(output, "d12/f1000: An error -3 occured while deflation\n");
    ASSERT_EQ(
        RunShell("unzip -q '" + (dir / "before.zip").string() + "' -d '" + (dir / "theirs").string() + "'"),
        0);
    EXPECT_EQ(RunShell("diff -r '" + (dir / "ours").string() + "' '" + (dir / "theirs").string() + "'"), 0);
}

TEST_F(Interop, KeepsEveryEntryInsideTheDestination) {
    // The link inside the destination points at a sibling folder that must stay empty.
    fs::create_directories(dir / "jobs/job");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "jobs/job/link");
    WriteFile(dir / "traversal.zip", BuildArchive({{.name = "../up.txt", .data = "up"},
                                                   {.name = "a/../../../far.txt", .data = "far"},
                                                   {.name = "/abs.txt", .data = "abs"},
                                                   {.name = "./", .data = ""},
                                                   {.name = "link/through.txt", .data = "no"}})
                                         .bytes);
    std::string output;
    // By the expectations, ".." components that would climb above the destination and a leading
    // slash are dropped, so "a/../../../far.txt" lands as far.txt, and only the entry through the
    // link fails.
    EXPECT_EQ(ExtractWithTool(dir / "traversal.zip", dir / "jobs/job", &output), 1);
    EXPECT_EQ(output, "link/through.txt: No destination given\n");
    EXPECT_EQ(ReadFile(dir / "jobs/job/up.txt"), "up");
    EXPECT_EQ(ReadFile(dir / "jobs/job/far.txt"), "far");
    EXPECT_EQ(ReadFile(dir / "jobs/job/abs.txt"), "abs");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "up.txt"));
    EXPECT_FALSE(fs::exists(dir / "far.txt"));
    // The sorted find listing names every path under both folders, so no other file or folder was
    // made.
    EXPECT_EQ(
        RunShell(
            "cd '" + dir.Path().string() +
            "' && test \"$(find jobs elsewhere | sort | tr '\\n' ' ')\" = "
            "'elsewhere jobs jobs/job jobs/job/abs.txt jobs/job/far.txt jobs/job/link jobs/job/up.txt '"),
        0);
}
