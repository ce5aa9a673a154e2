#include "ArchiveBuilder.h"

#include "platform/files/AppleDouble.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/RsrcForkWriter.h"
#include "zip/entry/ZipEntry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qvzip;
using namespace qvzip::test;
namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path &path) {
    return "'" + path.string() + "'";
}

int Qvzip(const std::string &arguments) {
    return RunShell(std::string(QVZIP) + " " + arguments + " >/dev/null");
}

// Runs qvzip with what it wrote to stderr in `errors`; its exit status.
int Qvzip(const std::string &arguments, std::string &errors) {
    const std::string log =
        (fs::temp_directory_path() / ("qvzip-" + std::to_string(::getpid()) + ".log")).string();
    const int status = RunShell(std::string(QVZIP) + " " + arguments + " >/dev/null 2>" + Quoted(log));
    errors = ReadFile(log);
    fs::remove(log);
    return status;
}

// The entry names of an archive, one per line, sorted.
std::string EntryNames(const fs::path &archive) {
    ZipArchive zip;
    if (!zip.Open(qvfiles::FolderItem(archive), false, ZipArchive::EncodedAsUnicode()))
        return "open failed: " + zip.ErrorMessage();
    std::set<std::string> sorted;
    for (int32_t i = 1; i <= zip.EntryCount(); ++i)
        sorted.insert(zip.Entry(i)->RawPath());
    std::string names;
    for (const auto &name : sorted)
        names += name + "\n";
    return names;
}

// A chain of folders below `base` whose full path passes PATH_MAX, made relative to each folder
// in turn (a path that long cannot be named whole), with a file at the bottom. The top folder.
fs::path MakeFoldersBeyondPathMax(const fs::path &base) {
    const std::string name(200, 'd');
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t depth = 0; fd >= 0 && (depth + 1) * (name.size() + 1) <= PATH_MAX + name.size(); ++depth) {
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    EXPECT_GE(fd, 0);
    const int file = ::openat(fd, "lost.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(fd);
    return base / name;
}

void MakeSocket(const fs::path &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::copy_n(path.c_str(), path.string().size(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

// Every regular file below `root` with its bytes, by relative path.
std::map<std::string, std::string> Files(const fs::path &root, bool withSidecars) {
    std::map<std::string, std::string> files;
    for (const auto &item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().filename().string();
        if (item.is_regular_file() && (withSidecars || !name.starts_with("._")))
            files[fs::relative(item.path(), root).string()] = ReadFile(item.path());
    }
    return files;
}

void MakeMacFile(const fs::path &path, const std::string &data, const std::string &fork) {
    WriteFile(path, data);
    qvfiles::FinderInfo info{};
    std::copy_n("APPLttxt\x20\x40", 10, info.begin());
    ASSERT_EQ(qvfiles::SetFinderInfo(path, info), 0);
    RsrcForkWriter writer{qvfiles::FolderItem(path)};
    ASSERT_TRUE(writer.Open() && writer.Write(fork) && writer.Close());
}

class QvzipTool : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(src / "nested/deeper");
        fs::create_directories(src / "empty folder");
        std::string text;
        for (int i = 0; i < 3000; ++i)
            text += "line " + std::to_string(i) + "\n";
        WriteFile(src / "text.txt", text);
        WriteFile(src / "nested/deeper/small.txt", "small\n");
        WriteFile(src / "empty.txt", "");
        WriteFile(src / "nested/caf\xc3\xa9 men\xc3\xbc.txt", "accents\n");
        MakeMacFile(src / "nested/Mac doc", "data fork", std::string(300, 'r'));
        MakeMacFile(src / "mac empty", "", "fork only");
    }
    int CheckedByOtherTools(const fs::path &archive) {
        return RunShell("unzip -tq " + Quoted(archive) + " >/dev/null && bsdtar -tf " + Quoted(archive) +
                        " >/dev/null && python3 -c \"import sys, zipfile\n"
                        "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\" " +
                        Quoted(archive));
    }
    TempDir dir;
    const fs::path src = dir / "src";
};

} // namespace

TEST_F(QvzipTool, CreatesArchivesThatOtherToolsAndItsOwnExtractionReadBack) {
    const fs::path plain = dir / "plain.zip";
    ASSERT_EQ(Qvzip("create --macbinary never " + Quoted(plain) + " " + Quoted(src)), 0);
    EXPECT_EQ(CheckedByOtherTools(plain), 0);
    ASSERT_EQ(RunShell("unzip -q " + Quoted(plain) + " -d " + Quoted(dir / "unzipped")), 0);
    EXPECT_EQ(Files(dir / "unzipped/src", false), Files(src, false));

    const fs::path smart = dir / "smart.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(smart) + " " + Quoted(src) + " --comment 'made by qvzip'"), 0);
    EXPECT_EQ(CheckedByOtherTools(smart), 0);
    fs::create_directory(dir / "ours");
    ASSERT_EQ(Qvzip("extract " + Quoted(smart) + " " + Quoted(dir / "ours")), 0);
    EXPECT_EQ(Files(dir / "ours/src", true), Files(src, true));
    EXPECT_EQ(RunShell("unzip -z " + Quoted(smart) + " | grep -q 'made by qvzip'"), 0);

    EXPECT_EQ(Qvzip("create " + Quoted(smart) + " " + Quoted(src)), 1);
    EXPECT_EQ(Qvzip("create " + Quoted(dir / "x.zip") + " " + Quoted(dir / "missing")), 1);
    EXPECT_FALSE(fs::exists(dir / "x.zip"));
    EXPECT_EQ(Qvzip("bogus"), 2);
}

// Only a valid AppleDouble file beside its file or folder is taken as that item's Mac data;
// whatever cannot be stored as what it is, is reported with its path and reason, the rest is
// stored, and the command fails at the end.
TEST_F(QvzipTool, StoresPlainDotUnderscoreItemsAndReportsWhatItCannotRead) {
    const fs::path box = dir / "box";
    fs::create_directories(box / "notes");
    fs::create_directories(box / "._notes");
    WriteFile(box / "notes/n.txt", "note\n");
    WriteFile(box / "._notes/kept.txt", "a folder of the user's\n");
    WriteFile(box / "report.txt", "report\n");
    WriteFile(box / "._report.txt", "not Mac data, a file of the user's\n");
    MakeMacFile(box / "mac", "data", "fork");
    MakeMacFile(box / "damaged", "data", "fork");
    // The AppleDouble magic number, but an entry that runs past the end of the file.
    WriteFile(box / "._damaged", ReadFile(box / "._damaged").substr(0, 60));
    ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0644), 0);
    MakeSocket(box / "socket");
    const fs::path deep = MakeFoldersBeyondPathMax(box);
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_symlink(src, dir / "folder link");

    const fs::path archive = dir / "box.zip";
    std::string errors;
    EXPECT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(box) + " " + Quoted(dir / "dangling") + " " +
                        Quoted(dir / "folder link"),
                    errors),
              1);
    EXPECT_EQ(EntryNames(archive), "box/\n"
                                   "box/._notes/kept.txt\n"
                                   "box/._report.txt\n"
                                   "box/mac\n"
                                   "box/notes/n.txt\n"
                                   "box/report.txt\n")
        << errors;
    const struct {
        fs::path path;
        const char *reason;
    } failures[] = {
        {box / "damaged",
         ": Its Mac data in \"._damaged\" cannot be read: it is not a valid AppleDouble file"},
        {box / "fifo",
         ": It is not a regular file or folder (a FIFO, socket or device), which is not stored"},
        {box / "socket",
         ": It is not a regular file or folder (a FIFO, socket or device), which is not stored"},
        {dir / "dangling", ": It is a symbolic link, which is not stored"},
        {dir / "folder link", ": It is a symbolic link, which is not stored"},
        {"dddd", ": Its status cannot be read: File name too long"},
    };
    for (const auto &failure : failures)
        EXPECT_NE(errors.find(failure.path.string() + failure.reason), std::string::npos)
            << failure.path << "\n"
            << errors;
    EXPECT_NE(errors.find("\n6 items were not added\n"), std::string::npos) << errors;
    EXPECT_EQ(CheckedByOtherTools(archive), 0);
    // A new archive that none of the items got into is not made.
    EXPECT_EQ(Qvzip("create " + Quoted(dir / "none.zip") + " " + Quoted(box / "fifo"), errors), 1);
    EXPECT_EQ(errors.find(box.string() + "/fifo: It is not a regular file"), 0u) << errors;
    EXPECT_FALSE(fs::exists(dir / "none.zip"));
    fs::remove_all(deep);
}

// An archive met while adding is the one being written, not yet complete: it is left out with a
// note, which is no failure.
TEST_F(QvzipTool, NeverAddsTheArchiveBeingWrittenToItself) {
    const fs::path inside = src / "inside.zip";
    std::string errors;
    ASSERT_EQ(Qvzip("create " + Quoted(inside) + " " + Quoted(src), errors), 0) << errors;
    EXPECT_NE(errors.find(inside.string() + ": not added: it is the archive being written"),
              std::string::npos)
        << errors;
    EXPECT_EQ(EntryNames(inside).find("inside.zip"), std::string::npos);
    EXPECT_EQ(CheckedByOtherTools(inside), 0);

    const std::string before = EntryNames(inside);
    ASSERT_EQ(Qvzip("add " + Quoted(inside) + " " + Quoted(inside), errors), 0) << errors;
    EXPECT_EQ(EntryNames(inside), before);
    EXPECT_EQ(CheckedByOtherTools(inside), 0);
}

// A MacBinary header holds a name only in a Mac script; names that no script holds, or that are
// no UTF-8, come back from the entry's own name, with both forks where they were.
TEST_F(QvzipTool, MacFilesWhoseNamesNoMacScriptHoldsKeepTheirNames) {
    const fs::path mac = dir / "mac";
    fs::create_directory(mac);
    for (const std::string &name :
         std::vector<std::string>{"r\xc3\xa9sum\xc3\xa9 \xe2\x9c\x93.txt", "\xc4\x88u.txt",
                                  "emoji \xf0\x9f\x98\x80", std::string(70, '\x80'), "caf\xc3\xa9.txt"})
        MakeMacFile(mac / name, "data of " + name, "fork of " + name);
    for (const char *mode : {"smart", "always"}) {
        SCOPED_TRACE(mode);
        const fs::path archive = dir / (std::string(mode) + ".zip");
        const fs::path out = dir / (std::string(mode) + "-out");
        fs::create_directory(out);
        ASSERT_EQ(
            Qvzip("create --macbinary " + std::string(mode) + " " + Quoted(archive) + " " + Quoted(mac)), 0);
        ASSERT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(out)), 0);
        EXPECT_EQ(Files(out / "mac", true), Files(mac, true));
    }
}

TEST_F(QvzipTool, EditsArchivesOfOtherToolsKeepingEveryRemainingEntry) {
    // Other tools store sidecars as files of their own, which our extraction keeps apart from
    // Mac data; these archives hold plain files only.
    qvfiles::FolderItem(src / "nested/Mac doc").Delete();
    qvfiles::FolderItem(src / "mac empty").Delete();
    const std::string cd = "cd " + Quoted(src) + " && ";
    const struct {
        const char *name;
        std::string command;
    } producers[] = {
        {"Info-ZIP zip", cd + "zip -qr " + Quoted(dir / "a.zip") + " ."},
        {"Info-ZIP zip piped, with data descriptors", cd + "zip -qr - . | cat > " + Quoted(dir / "a.zip")},
        {"bsdtar", cd + "bsdtar -a -cf " + Quoted(dir / "a.zip") + " ."},
        {"Python zipfile", cd +
                               "python3 -c \"import os, sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    for root, dirs, files in os.walk('.'):\n"
                               "        for n in dirs + files: z.write(os.path.join(root, n))\" " +
                               Quoted(dir / "a.zip")},
    };
    const fs::path archive = dir / "a.zip";
    for (const auto &producer : producers) {
        SCOPED_TRACE(producer.name);
        fs::remove(archive);
        ASSERT_EQ(RunShell(producer.command), 0);
        const std::string small = RunShell("unzip -Z1 " + Quoted(archive) + " | grep -qx './text.txt'") == 0
                                      ? "./nested/deeper/small.txt"
                                      : "nested/deeper/small.txt";
        const std::string text = small.starts_with("./") ? "./text.txt" : "text.txt";
        ASSERT_EQ(Qvzip("add --macbinary never " + Quoted(archive) + " " + Quoted(src / "nested")), 0);
        ASSERT_EQ(Qvzip("delete " + Quoted(archive) + " " + text), 0);
        ASSERT_EQ(Qvzip("comment " + Quoted(archive) + " 'edited'"), 0);
        ASSERT_EQ(Qvzip("compact " + Quoted(archive)), 0);
        EXPECT_EQ(CheckedByOtherTools(archive), 0);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        ASSERT_EQ(RunShell("unzip -qo " + Quoted(archive) + " -d " + Quoted(out)), 0);
        EXPECT_FALSE(fs::exists(out / "text.txt"));
        EXPECT_EQ(ReadFile(out / "nested/deeper/small.txt"), "small\n");
        EXPECT_EQ(ReadFile(out / "nested/caf\xc3\xa9 men\xc3\xbc.txt"), "accents\n");
        // A duplicate shares its source's local entry: unzip calls that overlapped components and
        // Python a name mismatch, so only this library reads it.
        ASSERT_EQ(Qvzip("duplicate " + Quoted(archive) + " " + small + " copy.txt"), 0);
        ASSERT_EQ(Qvzip("compact " + Quoted(archive)), 0);
        fs::remove_all(out);
        fs::create_directory(out);
        ASSERT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(out)), 0);
        EXPECT_EQ(ReadFile(out / "copy.txt"), "small\n");
        // No gap: every local entry follows the one before, and the end record ends the file.
        EXPECT_EQ(RunShell("python3 -c \"import struct, sys, zipfile\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "at = 0\n"
                           "for o in sorted(set(i.header_offset for i in z.infolist())):\n"
                           "    assert o == at, (o, at)\n"
                           "    n, e = struct.unpack('<HH', data[o + 26:o + 30])\n"
                           "    at = o + 30 + n + e + struct.unpack('<I', data[o + 18:o + 22])[0]\n"
                           "end = data.rfind(b'PK\\\\x05\\\\x06')\n"
                           "assert end + 22 + struct.unpack('<H', data[end + 20:end + 22])[0] == len(data)\n"
                           "\" " +
                           Quoted(archive)),
                  0);
    }
}
