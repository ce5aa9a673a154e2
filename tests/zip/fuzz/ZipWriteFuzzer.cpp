// libFuzzer target for the writer: the input is a bounded script of operations on a fresh
// archive: stores from streams and from files, comments, marks, rollbacks, removals,
// replacements, duplicates and compactions. The fuzzer keeps what every entry must hold; after
// each step the archive is flushed, opened by the library's own reader and every entry's bytes
// are compared with it.
#include "../MemoryStreams.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSteps = 48;

fs::path WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "qvzip-write-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Takes bytes from the front of the input.
class Script {
public:
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string Bytes(size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string bytes(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return bytes;
    }
    // An entry index from 1 to count (count > 0).
    int32_t Index(size_t count) { return int32_t(1 + Byte() % count); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// What reading an entry back must give: its bytes as stored, or for MacBinary its two forks.
struct Expected {
    std::string data;
    std::string rsrc;
    bool macBinary = false;
};

// The archive being written and what each of its entries must hold, in entry order.
class Session {
public:
    explicit Session(fs::path work) : work_(std::move(work)), archive_(work_ / "written.zip") {
        fs::remove(archive_);
        Require(zip_.Open(qvfiles::FolderItem(archive_), true));
    }

    void Step(Script &script) {
        switch (script.Byte() % 10) {
        case 0:
            StoreStreams(script);
            break;
        case 1:
            StoreFile(script);
            break;
        case 2:
            zip_.SetComment(script.Bytes(script.Byte()));
            break;
        case 3:
            zip_.Mark();
            markCount_ = expected_.size();
            break;
        case 4:
            if (zip_.Rollback())
                expected_.resize(markCount_);
            break;
        case 5:
            Remove(script);
            break;
        case 6:
            Replace(script);
            break;
        case 7:
            Duplicate(script);
            break;
        case 8:
            zip_.Compact();
            break;
        case 9:
            if (!expected_.empty())
                zip_.Entry(script.Index(expected_.size()))->SetComment(script.Bytes(script.Byte() % 16));
            break;
        }
        if (zip_.Flush())
            CheckWritten();
    }

    void Finish() {
        if (zip_.Close())
            CheckWritten();
    }

private:
    void Added(int32_t index, Expected expected) {
        if (index <= 0)
            return;
        Require(size_t(index) == expected_.size() + 1);
        expected_.push_back(std::move(expected));
    }

    void StoreStreams(Script &script) {
        const std::string name = script.Bytes(script.Byte() % 24);
        const bool macBinary = script.Byte() % 2 == 1;
        Expected expected{script.Bytes(size_t(script.Byte()) * 37),
                          macBinary ? script.Bytes(script.Byte()) : "", macBinary};
        qvzip::test::StringSource dataIn(expected.data);
        qvzip::test::StringSource rsrcIn(expected.rsrc);
        int32_t index = 0;
        if (macBinary) {
            const auto header = qvzip::ZipArchive::MakeMacBinaryHeader(
                uint32_t(expected.data.size()), uint32_t(expected.rsrc.size()), "m", "TEXT", "ttxt", {}, {});
            index = zip_.AddItemByStreams(&dataIn, expected.data.size(), &rsrcIn, expected.rsrc.size(),
                                          header, name, nullptr, std::nullopt);
        } else {
            index = zip_.AddItemByStreams(&dataIn, expected.data.size(), nullptr, 0, std::nullopt, name,
                                          zip_.MakeZipExtraField("TEXT", "ttxt", name), std::nullopt);
        }
        Added(index, std::move(expected));
    }

    // A file on disk, stored alone or always as MacBinary (it has no sidecar, so no fork).
    void StoreFile(Script &script) {
        const std::string name = script.Bytes(script.Byte() % 24);
        const bool macBinary = script.Byte() % 2 == 1;
        Expected expected{script.Bytes(size_t(script.Byte()) * 53), "", macBinary};
        const fs::path file = work_ / "item";
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(expected.data.data(), std::streamsize(expected.data.size()));
        const int32_t mode =
            macBinary ? qvzip::ZipArchive::MacBinaryAlways() : qvzip::ZipArchive::MacBinaryNever();
        Added(zip_.AddItemWithRawPath(qvfiles::FolderItem(file), name, mode), std::move(expected));
    }

    void Remove(Script &script) {
        const int32_t index = int32_t(script.Byte() % (expected_.size() + 2));
        if (zip_.RemoveEntry(index))
            expected_.erase(expected_.begin() + (index - 1));
        else
            Require(index < 1 || size_t(index) > expected_.size());
    }

    // Puts entry `from` in the place of entry `to` and drops it from its own place, so that no
    // two records are one entry.
    void Replace(Script &script) {
        if (expected_.empty())
            return;
        const int32_t to = script.Index(expected_.size());
        const int32_t from = script.Index(expected_.size());
        Require(zip_.ReplaceEntry(to, zip_.Entry(from)) != nullptr);
        expected_[size_t(to) - 1] = expected_[size_t(from) - 1];
        if (from != to) {
            Require(zip_.RemoveEntry(from));
            expected_.erase(expected_.begin() + (from - 1));
        }
    }

    void Duplicate(Script &script) {
        if (expected_.empty())
            return;
        const int32_t source = script.Index(expected_.size());
        const std::string name = script.Bytes(script.Byte() % 24);
        Added(zip_.AddFakeDuplicate(zip_.Entry(source), name, std::nullopt, nullptr),
              expected_[size_t(source) - 1]);
    }

    // Writing the directory of an archive without entries stores the folder entry "/" first.
    void CheckWritten() {
        if (expected_.empty())
            expected_.emplace_back();
        qvzip::ZipArchive reader;
        Require(reader.Open(qvfiles::FolderItem(archive_), false));
        Require(size_t(reader.EntryCount()) == expected_.size());
        for (int32_t i = 1; i <= reader.EntryCount(); ++i)
            CheckEntry(*reader.Entry(i), expected_[size_t(i) - 1]);
    }

    static void CheckEntry(qvzip::ZipEntry &entry, const Expected &expected) {
        if (entry.IsDirectory()) {
            Require(entry.Verify());
            return;
        }
        qvzip::test::StringSink data;
        qvzip::test::StringSink rsrc;
        std::optional<qvzip::MacBinaryHeader> header;
        Require(entry.Extract(expected.macBinary, &data, &rsrc, header));
        Require(header.has_value() == expected.macBinary);
        Require(data.bytes == expected.data && rsrc.bytes == expected.rsrc);
    }

    fs::path work_;
    fs::path archive_;
    qvzip::ZipArchive zip_;
    std::vector<Expected> expected_;
    size_t markCount_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const fs::path work = WorkFolder();
    Script script(data, size);
    Session session(work);
    for (int step = 0; step < kMaxSteps && !script.Done(); ++step)
        session.Step(script);
    session.Finish();
    return 0;
}
