// libFuzzer target for the writer: the input is a script of stores, comments, marks, rollbacks
// and flushes on a fresh archive. Whatever Flush or Close reports written must open with the
// library's own reader and verify entry by entry.
#include "../MemoryStreams.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "qvzip-write-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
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

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

void ExpectValid(const fs::path &archive) {
    qvzip::ZipArchive reader;
    if (!reader.Open(qvfiles::FolderItem(archive), false))
        std::abort();
    for (int32_t i = 1; i <= reader.EntryCount(); ++i)
        if (!reader.Entry(i)->Verify())
            std::abort();
}

void Store(qvzip::ZipArchive &zip, Script &script, bool macBinary) {
    const std::string name = script.Bytes(script.Byte() % 24);
    const std::string data = script.Bytes(size_t(script.Byte()) * 37);
    qvzip::test::StringSource dataIn(data);
    if (!macBinary) {
        zip.AddItemByStreams(&dataIn, data.size(), nullptr, 0, std::nullopt, name,
                             zip.MakeZipExtraField("TEXT", "ttxt", name), std::nullopt);
        return;
    }
    const std::string fork = script.Bytes(script.Byte());
    qvzip::test::StringSource rsrcIn(fork);
    const auto header = qvzip::ZipArchive::MakeMacBinaryHeader(uint32_t(data.size()), uint32_t(fork.size()),
                                                               "m", "TEXT", "ttxt", {}, {});
    zip.AddItemByStreams(&dataIn, data.size(), &rsrcIn, fork.size(), header, name, nullptr, std::nullopt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const fs::path work = WorkFolder();
    const fs::path archive = work / "written.zip";
    fs::remove(archive);
    Script script(data, size);
    qvzip::ZipArchive zip;
    if (!zip.Open(qvfiles::FolderItem(archive), true))
        std::abort();
    while (!script.Done()) {
        switch (script.Byte() % 7) {
        case 0:
        case 1:
            Store(zip, script, script.Byte() % 2 == 1);
            break;
        case 2:
            zip.SetComment(script.Bytes(script.Byte()));
            break;
        case 3:
            zip.Mark();
            break;
        case 4:
            zip.Rollback();
            break;
        case 5:
            if (zip.Flush())
                ExpectValid(archive);
            break;
        case 6:
            if (zip.EntryCount() > 0)
                zip.Entry(1 + script.Byte() % zip.EntryCount())->SetComment(script.Bytes(script.Byte() % 16));
            break;
        }
    }
    if (zip.Close())
        ExpectValid(archive);
    return 0;
}
