/*
 * Tests how a ZipEntry decodes its data: stored and deflated copies, refusal of damaged,
 * mismatched, encrypted or overlapping entries, MacBinary splitting into data and resource forks,
 * output failures, progress with abort, and use after close. Each case writes a built archive into
 * a temp folder, reopens the fixture's ZipArchive on it through Only, and works on the entry that
 * Only returns. BuildArchive supplies the bytes together with the local and central header offsets
 * that the damage steps patch. StringSink records what an entry writes and how often it was opened
 * and closed, and it can be set to fail.
 */
#include "ArchiveBuilder.h"
#include "MemoryStreams.h"

#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipExceptions.h"
#include "zip/archive/ZipProgressNotifier.h"
#include "zip/entry/ZipEntry.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace qvzip;
using namespace qvzip::test;

namespace {

// Text that ErrorMessage gives when an entry's data range overlaps data already claimed by another
// entry; it is compared verbatim below.
const char *const kOverlapped = "Entry overlaps another entry of the archive (possible zip bomb)";

// Deterministic filler: the same seed gives the same bytes on every run. char() keeps only the low
// byte of each 32-bit draw, so the result hardly compresses.
std::string RandomBytes(size_t length, unsigned seed = 1) {
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char &c : bytes)
        c = char(generator());
    return bytes;
}

class Decode : public ::testing::Test {
protected:
    // Replaces a.zip and closes whatever was open, so the archive is read afresh. It returns the
    // last entry, since entries count from 1; in the two-entry archives below, that is the second
    // one. EXPECT is used instead of ASSERT because gtest's ASSERT macros need a void function.
    std::shared_ptr<ZipEntry> Only(const std::string &bytes) {
        WriteFile(dir / "a.zip", bytes);
        zip.Close();
        EXPECT_TRUE(zip.Open(qvfiles::FolderItem(dir / "a.zip"), false)) << zip.ErrorMessage();
        return zip.Entry(zip.EntryCount());
    }
    std::shared_ptr<ZipEntry> Only(const EntrySpec &spec) { return Only(BuildArchive({spec}).bytes); }

    TempDir dir;
    ZipArchive zip;
};

} // namespace

// Method 0 is stored and 8 is deflate. The cases cover empty input, a single byte, data spanning
// more than one chunk, and a data descriptor, and each must round-trip byte for byte.
TEST_F(Decode, CopiesStoredAndDeflatedData) {
    const struct {
        const char *name;
        std::string data;
        uint16_t method;
        bool dataDescriptor;
    } cases[] = {
        {"empty stored", "", 0, false},
        {"empty deflated", "", 8, false},
        {"one byte", "x", 8, false},
        {"text larger than a chunk", std::string(700000, 'q') + "end", 8, false},
        {"random stored", RandomBytes(300000), 0, false},
        {"random deflated", RandomBytes(300000), 8, false},
        {"with data descriptor", RandomBytes(5000) + std::string(5000, 'z'), 8, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto entry =
            Only({.name = "f", .data = c.data, .method = c.method, .dataDescriptor = c.dataDescriptor});
        StringSink out;
        std::optional<MacBinaryHeader> header;
        // Passing true lets Extract look for a MacBinary header. None of these inputs has one, so
        // header stays empty and the single sink receives the whole entry after one open.
        EXPECT_TRUE(entry->Extract(true, &out, nullptr, header)) << entry->ErrorMessage();
        EXPECT_EQ(out.bytes, c.data);
        EXPECT_EQ(out.opens, 1);
        EXPECT_FALSE(header);
        // Verify decodes the same entry again with no output and must agree.
        EXPECT_TRUE(entry->Verify()) << entry->ErrorMessage();
    }
}

TEST_F(Decode, RefusesDataThatDoesNotCheckOut) {
    using Damage = std::function<void(BuiltArchive &)>;
    // Adds delta to a field of the damaged entry's local header and to the same field of its
    // central record. The central record has two extra bytes before the flags, so field + 2 lands
    // on the matching field: 14 is the CRC-32 locally, 16 centrally. Both are changed so the
    // headers still agree, and only checking the data can catch the damage.
    auto both = [](size_t field, uint32_t delta) -> Damage {
        return [=](BuiltArchive &a) {
            PutLE32(a.bytes, a.localOffsets[1] + field, GetLE32(a.bytes, a.localOffsets[1] + field) + delta);
            PutLE32(a.bytes, a.centralOffsets[1] + field + 2,
                    GetLE32(a.bytes, a.centralOffsets[1] + field + 2) + delta);
        };
    };
    // Changes only the local header, so it no longer matches the central record.
    auto local = [](size_t field, uint16_t value) -> Damage {
        return [=](BuiltArchive &a) { PutLE16(a.bytes, a.localOffsets[1] + field, value); };
    };
    // Writes the general-purpose flags at offset 6 locally and offset 8 centrally, so both headers
    // agree.
    auto flagsBoth = [](uint16_t flags) -> Damage {
        return [=](BuiltArchive &a) {
            PutLE16(a.bytes, a.localOffsets[1] + 6, flags);
            PutLE16(a.bytes, a.centralOffsets[1] + 8, flags);
        };
    };
    // Half repeated, half random input.
    const std::string text = std::string(2000, 'a') + RandomBytes(2000);
    const struct {
        const char *name;
        uint16_t method;
        Damage damage;
        const char *message;
    } cases[] = {
        {"stored CRC", 0, both(14, 1), "Data appears to be corrupted"},
        {"deflated CRC", 8, both(14, 1), "An error -3 occured while deflation"},
        {"deflated, declared longer", 8, both(22, 10), "Data appears to be corrupted"},
        {"deflated, declared shorter", 8, both(22, uint32_t(-10)), "An error -3 occured while deflation"},
        {"stored, declared longer", 0,
         [](BuiltArchive &a) {
             // For stored data the compressed (18) and uncompressed (22) sizes must change
             // together. Both grow by 5, so 5 bytes past the real data are read and the entry is
             // reported as corrupted.
             for (size_t field : {18, 22}) {
                 PutLE32(a.bytes, a.localOffsets[1] + field, GetLE32(a.bytes, a.localOffsets[1] + field) + 5);
                 PutLE32(a.bytes, a.centralOffsets[1] + field + 2,
                         GetLE32(a.bytes, a.centralOffsets[1] + field + 2) + 5);
             }
         },
         "Data appears to be corrupted"},
        {"deflate data damaged", 8, [](BuiltArchive &a) { a.bytes[a.localOffsets[1] + 31] ^= char(0xFF); },
         "An error -3 occured while deflation"},
        {"local signature", 8, [](BuiltArchive &a) { a.bytes[a.localOffsets[1]] = 'Q'; },
         "Invalid Local File Header signature (archive appears to be severely corrupted)"},
        {"local method", 8, local(8, 0), "File Headers mismatch"},
        {"local CRC", 8, local(14, 7), "File Headers mismatch"},
        {"local compressed size", 8, local(18, 7), "File Headers mismatch"},
        {"local size", 8, local(22, 7), "File Headers mismatch"},
        {"local flags", 8, local(6, 2), "File Headers mismatch"},
        {"encrypted", 8, flagsBoth(1), "Unsupported format (encrypted)"},
        {"unknown method", 8,
         [](BuiltArchive &a) {
             // Sets method 12 in both headers, at offset 8 locally and offset 10 centrally, so the
             // headers agree and the refusal comes from the method itself.
             PutLE16(a.bytes, a.localOffsets[1] + 8, 12);
             PutLE16(a.bytes, a.centralOffsets[1] + 10, 12);
         },
         "Unsupported compression method (12)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A small first entry puts the damaged entry second, at localOffsets[1] and
        // centralOffsets[1], which is the entry Only returns.
        BuiltArchive built =
            BuildArchive({{.name = "first", .data = "1"}, {.name = "f", .data = text, .method = c.method}});
        c.damage(built);
        auto entry = Only(built.bytes);
        // Verify alone must detect each kind of damage, and the message names which kind it met.
        EXPECT_FALSE(entry->Verify());
        EXPECT_EQ(entry->ErrorMessage(), c.message);
    }
}

TEST_F(Decode, AcceptsADuplicateSharingAnotherEntrysLocalHeader) {
    BuiltArchive built = BuildArchive({{.name = "f", .data = "shared", .method = 8}});
    // Flag bit 3 in the central record alone marks the duplicate; its local header keeps flags 0.
    PutLE16(built.bytes, built.centralOffsets[0] + 8, 8);
    auto entry = Only(built.bytes);
    StringSink out;
    std::optional<MacBinaryHeader> header;
    // With false, Extract writes the entry whole without splitting any MacBinary header.
    EXPECT_TRUE(entry->Extract(false, &out, nullptr, header)) << entry->ErrorMessage();
    EXPECT_EQ(out.bytes, "shared");
}

// 50 central records that point at one 20 KiB local entry would make 1 MiB of a 20 KiB archive;
// only the first of them is taken, unless the others are the library's own duplicates.
TEST_F(Decode, RefusesEntriesThatShareAnotherEntrysData) {
    // 20 KiB of one repeated byte deflates to a small stream, so each extra record that reuses it
    // multiplies the output without growing the file.
    BuiltArchive built = BuildArchive({{.name = "big", .data = std::string(20 * 1024, 'z'), .method = 8}});
    const std::string record = CentralRecordBytes(built, 0);
    std::string duplicate = record;
    // The first copy gets flag bit 3 in its central flags at offset 8, marking it as the library's
    // own duplicate; the 49 plain copies do not get it.
    PutLE16(duplicate, 8, 8);
    AppendCentralRecord(built, duplicate);
    for (int i = 0; i < 49; ++i)
        AppendCentralRecord(built, record);
    Only(built.bytes);
    // 1 original + 1 flagged duplicate + 49 plain copies = 51 entries; only entries 3 to 51 must
    // be refused.
    ASSERT_EQ(zip.EntryCount(), 51);
    EXPECT_TRUE(zip.Entry(1)->Verify()) << zip.Entry(1)->ErrorMessage();
    EXPECT_TRUE(zip.Entry(2)->Verify()) << zip.Entry(2)->ErrorMessage();
    for (int32_t i = 3; i <= 51; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(zip.Entry(i)->Verify());
        EXPECT_EQ(zip.Entry(i)->ErrorMessage(), kOverlapped);
    }
}

// An entry whose stored data holds a whole local entry that another record points at: the outer
// entry's data runs into the inner entry's local header.
TEST_F(Decode, RefusesAnEntryWhoseDataRunsIntoAnotherEntry) {
    const BuiltArchive inner = BuildArchive({{.name = "inner", .data = std::string(1000, 'i')}});
    BuiltArchive built =
        BuildArchive({{.name = "outer", .data = inner.bytes.substr(0, inner.centralOffsets[0]) + "tail"}});
    std::string record = CentralRecordBytes(inner, 0);
    // Offset 42 of a central record is the local header offset. The outer header starts at
    // localOffsets[0] and takes 30 fixed bytes plus the 5-byte name "outer", so the record points
    // at the first byte of outer's data, where inner's local header was copied.
    PutLE32(record, 42, uint32_t(built.localOffsets[0] + 30 + 5));
    AppendCentralRecord(built, record);
    Only(built.bytes);
    // The outer entry is the one refused, while the appended record, entry 2, decodes.
    EXPECT_FALSE(zip.Entry(1)->Verify());
    EXPECT_EQ(zip.Entry(1)->ErrorMessage(), kOverlapped);
    EXPECT_TRUE(zip.Entry(2)->Verify()) << zip.Entry(2)->ErrorMessage();
}

TEST_F(Decode, SplitsMacBinaryEntriesIntoTheirForks) {
    const struct {
        const char *name;
        std::string dataFork;
        std::string rsrcFork;
        int dataWrites;
    } cases[] = {
        {"both forks", "hello data", "resource!", 1},
        {"one byte of data, no resource fork", "x", "", 1},
        {"empty data fork", "", "only a resource fork", 1},
        {"forks larger than a chunk", RandomBytes(600000, 2), RandomBytes(300000, 3), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Wraps both forks in a MacBinary stream with the given name, type and creator.
        const std::string stream = MacBinaryStream("Mac name", "TEXT", "ttxt", c.dataFork, c.rsrcFork);
        // The split must behave the same for stored and deflated data.
        for (uint16_t method : {0, 8}) {
            auto entry = Only({.name = "f", .data = stream, .method = method});
            StringSink data, rsrc;
            std::optional<MacBinaryHeader> header;
            ASSERT_TRUE(entry->Extract(true, &data, &rsrc, header)) << entry->ErrorMessage();
            ASSERT_TRUE(header);
            EXPECT_EQ(header->Type(), "TEXT");
            EXPECT_EQ(data.bytes, c.dataFork);
            EXPECT_EQ(rsrc.bytes, c.rsrcFork);
            // The resource sink is opened only when its fork has bytes; each sink is closed at
            // least once.
            EXPECT_EQ(rsrc.opens, c.rsrcFork.empty() ? 0 : 1);
            EXPECT_GE(data.closes, 1);
            EXPECT_GE(rsrc.closes, 1);

            // Without the resource fork the stream is written whole.
            StringSink whole;
            EXPECT_TRUE(entry->Extract(false, &whole, nullptr, header));
            EXPECT_EQ(whole.bytes, stream);
            EXPECT_FALSE(header);
        }
    }
}

TEST_F(Decode, TreatsDataThatIsNoMacBinaryHeaderAsData) {
    std::string stream = MacBinaryStream("n", "TEXT", "ttxt", "data", "rsrc");
    stream[125] ^= 1; // CRC no longer matches
    auto entry = Only({.name = "f", .data = stream, .method = 8});
    StringSink data, rsrc;
    std::optional<MacBinaryHeader> header;
    // With the header invalid, Extract(true, ...) writes the stream whole to the data sink and
    // never opens the resource sink. GetMacBinaryHeader then reports no header without setting an
    // error.
    EXPECT_TRUE(entry->Extract(true, &data, &rsrc, header));
    EXPECT_EQ(data.bytes, stream);
    EXPECT_EQ(rsrc.opens, 0);
    EXPECT_FALSE(header);
    EXPECT_FALSE(entry->GetMacBinaryHeader(header));
    EXPECT_EQ(entry->ErrorMessage(), "");
}

TEST_F(Decode, RefusesForksThatDoNotFitTheEntry) {
    // The header is given 1000 and 0 as fork lengths, yet only 200 bytes follow it.
    std::string stream = MacBinaryHeaderBytes("n", "TEXT", "ttxt", 1000, 0) + std::string(200, 'd');
    auto entry = Only({.name = "f", .data = stream});
    StringSink data;
    std::optional<MacBinaryHeader> header;
    EXPECT_FALSE(entry->Extract(true, &data, nullptr, header));
    EXPECT_EQ(entry->ErrorMessage(), "Data appears to be corrupted");
    // The header is still handed back even though its forks cannot be written.
    EXPECT_TRUE(header);
    // Asked for the header alone, the entry answers it.
    EXPECT_TRUE(entry->GetMacBinaryHeader(header));
    EXPECT_EQ(entry->ErrorMessage(), "");
    EXPECT_TRUE(header);
}

TEST_F(Decode, AnswersNoHeaderForShortEntries) {
    // 100 bytes are shorter than a MacBinary header, so there is no header to find and no error to
    // report.
    auto entry = Only({.name = "f", .data = std::string(100, 'x'), .method = 8});
    std::optional<MacBinaryHeader> header;
    EXPECT_FALSE(entry->GetMacBinaryHeader(header));
    EXPECT_EQ(entry->ErrorMessage(), "");
    EXPECT_FALSE(header);
}

TEST_F(Decode, ReportsOutputFailures) {
    const std::string stream = MacBinaryStream("n", "TEXT", "ttxt", "data", "rsrc");
    auto entry = Only({.name = "f", .data = stream});
    std::optional<MacBinaryHeader> header;
    // Each sink fails at a different step, and the messages tell apart opening the data
    // destination, writing to it, and opening the resource fork.
    StringSink failsOpen, failsWrite, fine, rsrcFailsOpen;
    failsOpen.failOpen = true;
    failsWrite.failWrite = true;
    rsrcFailsOpen.failOpen = true;
    EXPECT_FALSE(entry->Extract(true, &failsOpen, nullptr, header));
    EXPECT_EQ(entry->ErrorMessage(), "Opening destination file failed");
    EXPECT_FALSE(entry->Extract(false, &failsWrite, nullptr, header));
    EXPECT_EQ(entry->ErrorMessage(), "File write error (disk full?)");
    EXPECT_FALSE(entry->Extract(true, &fine, &rsrcFailsOpen, header));
    EXPECT_EQ(entry->ErrorMessage(), "Opening destination rsrc fork failed");
    // The data fork was written in full before opening the resource sink failed.
    EXPECT_EQ(fine.bytes, "data");
    // A null data sink ends in a false return with this text; no exception escapes Extract.
    EXPECT_FALSE(entry->Extract(false, nullptr, nullptr, header));
    EXPECT_EQ(entry->ErrorMessage(), "Internal error (exception)");
    // A later success keeps the text of the last failure.
    EXPECT_TRUE(entry->Verify());
    EXPECT_EQ(entry->ErrorMessage(), "Internal error (exception)");
}

TEST_F(Decode, ReportsProgressAndHonoursAbort) {
    // Records each progress call as done/total and raises abort on the call numbered abortAt.
    // Since calls.size() is at least 1 when compared, 0 never aborts.
    struct Notifier : ZipProgressNotifier {
        void UpdateProgress(ZipEntry &, uint32_t total, uint32_t done, bool &abort) override {
            calls.push_back(std::to_string(done) + "/" + std::to_string(total));
            if (abortAt == calls.size())
                abort = true;
        }
        std::vector<std::string> calls;
        size_t abortAt = 0;
    } notifier;
    zip.SetProgressMonitor(&notifier);
    const std::string data(600000, 'p');
    auto entry = Only({.name = "f", .data = data, .method = 8});
    zip.SetProgressMonitor(&notifier);
    EXPECT_TRUE(entry->Verify());
    // 600000 bytes in 262144-byte chunks give a call at 0, one after each full chunk (262144 and
    // 524288), and a last one at 600000.
    EXPECT_EQ(notifier.calls,
              (std::vector<std::string>{"0/600000", "262144/600000", "524288/600000", "600000/600000"}));

    notifier.calls.clear();
    notifier.abortAt = 1;
    StringSink out;
    std::optional<MacBinaryHeader> header;
    // Aborting on the first call leaves the sink empty, yet it is still closed once and a final
    // 600000/600000 call still arrives.
    EXPECT_FALSE(entry->Extract(false, &out, nullptr, header));
    EXPECT_EQ(entry->ErrorMessage(), "Aborted");
    EXPECT_EQ(out.bytes, "");
    EXPECT_EQ(out.closes, 1);
    EXPECT_EQ(notifier.calls.back(), "600000/600000");
}

TEST_F(Decode, RefusesEntriesOfAClosedArchive) {
    // The entry's shared_ptr outlives Close, and any decode through it must then fail with this
    // text.
    auto entry = Only(EntrySpec{.name = "f", .data = "x"});
    zip.Close();
    EXPECT_FALSE(entry->Verify());
    EXPECT_EQ(entry->ErrorMessage(), "Archive is closed");
}
