#include "ArchiveBuilder.h"

#include "platform/files/AppleDouble.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/RsrcForkWriter.h"
#include "zip/entry/ZipEntry.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs qvzip with a shell-quoted argument line in `dir`'s folder; its status and outputs.
Outcome QvzipIn(const TempDir &dir, const std::string &arguments) {
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const int status =
        RunShell(std::string(QVZIP) + " " + arguments + " >" + out.string() + " 2>" + err.string());
    Outcome outcome{status, ReadFile(out), ReadFile(err)};
    fs::remove(out);
    fs::remove(err);
    return outcome;
}

// The names in a folder, hidden ones included.
std::set<std::string> Names(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &item : fs::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (auto &byte : bytes)
        byte = char(generator());
    return bytes;
}

// The bytes a process has written so far, as the kernel counts them (write, pwrite and
// copy_file_range alike); 0 when it cannot be read.
uint64_t BytesWritten(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

// Starts qvzip with `arguments`, its stdout on /dev/null and its stderr on `errors` (-1: the
// test's own), with the signals the tests send at their default actions; its process id.
pid_t SpawnQvzip(const std::vector<std::string> &arguments, int errors = -1) {
    std::vector<std::string> words = {QVZIP};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors >= 0)
        posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE, SIGXFSZ})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, QVZIP, &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs qvzip and sends it `signal` once it has written `bytes` bytes; a run that ends before is
// left alone. True when the signal was sent.
bool RunAndInterrupt(const std::vector<std::string> &arguments, uint64_t bytes, int signal) {
    const pid_t pid = SpawnQvzip(arguments);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (BytesWritten(pid) >= bytes) {
            ::kill(pid, signal);
            waitpid(pid, &status, 0);
            return WIFSIGNALED(status);
        }
        // Polls the count: the kill point is a count of bytes, not a time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return false;
}

// Runs a shell command line with what it wrote to stderr in `errors`; its exit status.
int RunLogged(const std::string &commandLine, std::string &errors) {
    const std::string log =
        (fs::temp_directory_path() / ("qvzip-" + std::to_string(::getpid()) + ".log")).string();
    const int status = RunShell(commandLine + " >/dev/null 2>" + Quoted(log));
    errors = ReadFile(log);
    fs::remove(log);
    return status;
}

// Runs qvzip with what it wrote to stderr in `errors`; its exit status.
int Qvzip(const std::string &arguments, std::string &errors) {
    return RunLogged(std::string(QVZIP) + " " + arguments, errors);
}

// The offset of an archive's central directory, as its end record tells.
uint32_t DirectoryOffset(const std::string &archive) {
    return GetLE32(archive, archive.rfind(std::string("PK\x05\x06", 4)) + 16);
}

// The entry names of an archive, one per line (a name held twice twice), sorted.
std::string EntryNames(const fs::path &archive) {
    ZipArchive zip;
    if (!zip.Open(qvfiles::FolderItem(archive), false, ZipArchive::EncodedAsUnicode()))
        return "open failed: " + zip.ErrorMessage();
    std::multiset<std::string> sorted;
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
    // A new archive that none of the items got into is not made, by either command.
    for (const char *command : {"create", "add"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(
            Qvzip(std::string(command) + " " + Quoted(dir / "none.zip") + " " + Quoted(box / "fifo"), errors),
            1);
        EXPECT_EQ(errors.find(box.string() + "/fifo: It is not a regular file"), 0u) << errors;
        EXPECT_FALSE(fs::exists(dir / "none.zip"));
    }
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
    const std::string before = EntryNames(inside);
    // Neither the archive nor the working copy that replaces it is stored, under any name.
    EXPECT_EQ(before.find("inside.zip"), std::string::npos) << before;
    EXPECT_EQ(before.find(".qvzip"), std::string::npos) << before;
    EXPECT_EQ(CheckedByOtherTools(inside), 0);

    ASSERT_EQ(Qvzip("add " + Quoted(inside) + " " + Quoted(inside), errors), 0) << errors;
    EXPECT_EQ(EntryNames(inside), before);

    // An edit's walk meets the archive it replaces and the folder of its working copy, and the
    // working folder that a killed run left behind.
    const fs::path edited = src / "edited.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(edited) + " " + Quoted(src / "nested/deeper/small.txt"), errors), 0);
    fs::create_directory(src / ".qvzip-lIND1w");
    fs::copy_file(edited, src / ".qvzip-lIND1w/big.zip");
    ASSERT_EQ(Qvzip("add " + Quoted(edited) + " " + Quoted(src), errors), 0) << errors;
    const std::string notes[] = {(src / ".qvzip-lIND1w").string() +
                                     ": not added: it holds a working copy of an archive\n",
                                 edited.string() + ": not added: it is the archive being written\n"};
    EXPECT_EQ(errors.size(), notes[0].size() + notes[1].size()) << errors;
    for (const auto &note : notes)
        EXPECT_NE(errors.find(note), std::string::npos) << errors;
    const std::string after = EntryNames(edited);
    EXPECT_EQ(after.find("edited.zip"), std::string::npos) << after;
    EXPECT_EQ(after.find(".qvzip"), std::string::npos) << after;
    EXPECT_NE(after.find("src/inside.zip"), std::string::npos) << after;
    EXPECT_EQ(CheckedByOtherTools(edited), 0);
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
        // ZIP64 records for entries that need none: local sizes of 0xFFFFFFFF stand for the record's.
        {"Info-ZIP zip -fz", cd + "zip -qr -fz " + Quoted(dir / "a.zip") + " ."},
        {"Python zipfile force_zip64",
         cd +
             "python3 -c \"import os, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for root, dirs, files in os.walk('.'):\n"
             "        for n in files:\n"
             "            p = os.path.join(root, n)\n"
             "            with z.open(zipfile.ZipInfo.from_file(p), 'w', force_zip64=True) as f:\n"
             "                f.write(open(p, 'rb').read())\" " +
             Quoted(dir / "a.zip")},
    };
    fs::create_directory(dir / "added");
    WriteFile(dir / "added/new.txt", "added\n");
    const fs::path archive = dir / "a.zip";
    for (const auto &producer : producers) {
        SCOPED_TRACE(producer.name);
        fs::remove(archive);
        ASSERT_EQ(RunShell(producer.command), 0);
        const std::string small = RunShell("unzip -Z1 " + Quoted(archive) + " | grep -qx './text.txt'") == 0
                                      ? "./nested/deeper/small.txt"
                                      : "nested/deeper/small.txt";
        const std::string text = small.starts_with("./") ? "./text.txt" : "text.txt";
        ASSERT_EQ(Qvzip("add --macbinary never " + Quoted(archive) + " " + Quoted(dir / "added")), 0);
        ASSERT_EQ(Qvzip("delete " + Quoted(archive) + " " + text), 0);
        ASSERT_EQ(Qvzip("comment " + Quoted(archive) + " 'edited'"), 0);
        ASSERT_EQ(Qvzip("compact " + Quoted(archive)), 0);
        EXPECT_EQ(CheckedByOtherTools(archive), 0);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        ASSERT_EQ(RunShell("unzip -qo " + Quoted(archive) + " -d " + Quoted(out)), 0);
        EXPECT_FALSE(fs::exists(out / "text.txt"));
        EXPECT_EQ(ReadFile(out / "added/new.txt"), "added\n");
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
                           "sizes = {i.header_offset: i.compress_size for i in z.infolist()}\n"
                           "for o in sorted(sizes):\n"
                           "    assert o == at, (o, at)\n"
                           "    n, e = struct.unpack('<HH', data[o + 26:o + 30])\n"
                           "    at = o + 30 + n + e + sizes[o]\n"
                           "end = data.rfind(b'PK\\\\x05\\\\x06')\n"
                           "assert end + 22 + struct.unpack('<H', data[end + 20:end + 22])[0] == len(data)\n"
                           "\" " +
                           Quoted(archive)),
                  0);
    }
}

// Compact moves the sizes and CRC-32 of a data descriptor into the local header and clears its
// flag there; the central record loses the flag with it, so that both agree. A duplicate made
// before keeps the flag that marks it and stays readable.
TEST_F(QvzipTool, CompactLeavesLocalAndCentralFlagsInAgreement) {
    const fs::path archive = dir / "a.zip";
    const std::string cd = "cd " + Quoted(src / "nested") + " && ";
    const struct {
        const char *name;
        std::string command;
    } producers[] = {
        {"bsdtar", cd + "bsdtar --format zip -cf " + Quoted(archive) + " deeper"},
        {"bsdtar stored",
         cd + "bsdtar --format zip --options zip:compression=store -cf " + Quoted(archive) + " deeper"},
        {"bsdtar zip64", cd + "bsdtar --format zip --options zip:zip64 -cf " + Quoted(archive) + " deeper"},
        {"Python zipfile to a pipe",
         cd +
             "python3 -c \"import sys, zipfile\n"
             "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    z.write('deeper/small.txt')\" | cat > " +
             Quoted(archive)},
    };
    for (const auto &producer : producers) {
        SCOPED_TRACE(producer.name);
        fs::remove(archive);
        ASSERT_EQ(RunShell(producer.command), 0);
        ASSERT_EQ(Qvzip("duplicate " + Quoted(archive) + " deeper/small.txt copy.txt"), 0);
        ASSERT_EQ(Qvzip("compact " + Quoted(archive)), 0);
        // Every record but the duplicate's has the flags of its local header, without bit 3.
        EXPECT_EQ(
            RunShell("python3 -c \"import struct, sys, zipfile\n"
                     "data = open(sys.argv[1], 'rb').read()\n"
                     "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                     "    local = struct.unpack('<H', data[i.header_offset + 6:i.header_offset + 8])[0]\n"
                     "    if i.filename != 'copy.txt':\n"
                     "        assert i.flag_bits == local and not local & 8, (i.filename, i.flag_bits)\n"
                     "\" " +
                     Quoted(archive)),
            0);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        ASSERT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(out)), 0);
        EXPECT_EQ(ReadFile(out / "deeper/small.txt"), "small\n");
        EXPECT_EQ(ReadFile(out / "copy.txt"), "small\n");
    }
}

TEST_F(QvzipTool, AnswersHelpAndVersionOnStdoutAndBadUsageOnStderr) {
    const struct {
        const char *arguments;
        int status;
        const char *out;
        const char *err;
    } cases[] = {
        {"--help", 0, "usage: qvzip create", ""},  {"--version", 0, "qvzip 3.", ""},
        {"", 2, "", "usage: qvzip create"},        {"bogus", 2, "", "usage: qvzip create"},
        {"compact", 2, "", "usage: qvzip create"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = QvzipIn(dir, c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out.find(c.out), 0U) << outcome.out;
        EXPECT_EQ(outcome.err.find(c.err), 0U) << outcome.err;
    }
}

// Each changing command replaces the archive with one that keeps its permissions, and leaves
// nothing else in its folder.
TEST_F(QvzipTool, AnEditKeepsTheArchivePermissionsAndLeavesNothingBehind) {
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip";
    const std::string a = Quoted(archive);
    ASSERT_EQ(Qvzip("create " + a + " " + Quoted(src / "text.txt")), 0);
    const auto permissions = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(archive, permissions);
    for (const std::string &arguments :
         {"add " + a + " " + Quoted(src / "empty.txt"), "duplicate " + a + " text.txt copy.txt",
          "delete " + a + " empty.txt", "comment " + a + " edited", "compact " + a}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Qvzip(arguments), 0);
        EXPECT_EQ(fs::status(archive).permissions(), permissions);
        EXPECT_EQ(Names(dir / "work"), std::set<std::string>{"a.zip"});
    }
    EXPECT_EQ(RunShell("unzip -Z1 " + a + " | tr '\\n' ' ' | grep -qx 'text.txt copy.txt '"), 0);
}

// A command that fails leaves the archive byte for byte as it was and no file behind; only create
// and add make an archive, and an archive that cannot be opened is named.
TEST_F(QvzipTool, AFailedCommandChangesNothing) {
    const fs::path archive = dir / "work/a.zip";
    fs::create_directory(dir / "work");
    ASSERT_EQ(RunShell("cd " + Quoted(src) + " && zip -q " + Quoted(archive) + " text.txt empty.txt"), 0);
    const std::string before = ReadFile(archive);
    const std::set<std::string> names = Names(dir / "work");
    const std::string a = Quoted(archive), missing = Quoted(dir / "work/mistyped.zip");
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {"delete " + a + " text.txt missing.txt", "missing.txt: no such entry"},
        {"duplicate " + a + " missing.txt copy.txt", "missing.txt: no such entry"},
        {"comment " + a + " \"before $(printf 'PK\\005\\006') after\"", "end record's signature"},
        {"add " + a + " " + Quoted(dir / "missing"), "no such file or folder"},
        {"create " + a + " " + Quoted(src / "text.txt"), "exists already"},
        {"delete " + missing + " text.txt", "mistyped.zip: no such archive"},
        {"duplicate " + missing + " text.txt copy.txt", "mistyped.zip: no such archive"},
        {"compact " + missing, "mistyped.zip: no such archive"},
        {"comment " + missing + " text", "mistyped.zip: no such archive"},
        {"list " + missing, "mistyped.zip: "},
        {"extract " + missing + " " + Quoted(dir.Path()), "mistyped.zip: "},
        {"compact " + Quoted(src / "text.txt"), "text.txt: File does not appear"},
        {"add " + Quoted(src / "text.txt") + " " + Quoted(src / "empty.txt"),
         "text.txt: File does not appear"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        WriteFile(archive, before);
        const Outcome outcome = QvzipIn(dir, c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
        EXPECT_EQ(Names(dir / "work"), names);
        for (const auto &name : Names(dir / "work"))
            if (!names.contains(name))
                fs::remove_all(dir / "work" / name);
    }
}

// A write that fails for want of space (a file-size limit stands in for a full disk), in an
// entry's data or in the directory, ends the whole command naming the archive with the system's
// reason: an edited
// archive stays as it was and no new archive is made. A limit whose signal is not ignored fails
// the write the same way.
TEST_F(QvzipTool, AFullDiskLeavesNoDamagedArchive) {
    const fs::path many = dir / "many";
    fs::create_directory(many);
    for (int i = 0; i < 400; ++i)
        WriteFile(many / (std::to_string(i) + std::string(150, 'n')), std::to_string(i));
    for (int i = 0; i < 8; ++i)
        WriteFile(many / ("data" + std::to_string(i)), RandomBytes(size_t{64} << 10, uint32_t(i)));
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip", scratch = dir / "work/scratch.zip";
    ASSERT_EQ(RunShell("cd " + Quoted(src) + " && zip -q " + Quoted(archive) + " text.txt"), 0);
    const std::string before = ReadFile(archive);
    enum class Limit { InEntryData, InDirectory };
    const struct {
        const char *command;
        fs::path target;
        std::string operand;
        Limit limit;
        bool signalIgnored;
        const char *reason;
    } edits[] = {
        {"add", archive, Quoted(many), Limit::InEntryData, true, "writing the archive failed while adding "},
        {"add", archive, Quoted(many), Limit::InEntryData, false, "writing the archive failed while adding "},
        {"add", archive, Quoted(many), Limit::InDirectory, true, "Writing the central directory failed"},
        {"create", dir / "work/new.zip", Quoted(many), Limit::InEntryData, true,
         "writing the archive failed while adding "},
        {"create", dir / "work/new.zip", Quoted(many), Limit::InDirectory, false,
         "Writing the central directory failed"},
        {"comment", archive, std::string(30000, 'c'), Limit::InDirectory, true,
         "Writing the central directory failed"},
    };
    for (const auto &edit : edits) {
        SCOPED_TRACE(std::string(edit.command) +
                     (edit.limit == Limit::InEntryData ? " in data" : " in directory") +
                     (edit.signalIgnored ? "" : ", SIGXFSZ not ignored"));
        WriteFile(archive, before);
        // The full result once, to place the limit in the new entries or in the directory.
        if (edit.target == archive)
            fs::copy_file(archive, scratch);
        ASSERT_EQ(Qvzip(std::string(edit.command) + " " + Quoted(scratch) + " " + edit.operand), 0);
        const std::string full = ReadFile(scratch);
        fs::remove(scratch);
        const uint32_t directory = DirectoryOffset(full);
        const size_t entriesBefore = edit.target == archive ? DirectoryOffset(before) : 0;
        const size_t limit = edit.limit == Limit::InEntryData
                                 ? entriesBefore + (directory - entriesBefore) / 2
                                 : directory + (full.size() - directory) / 2;
        const std::set<std::string> names = Names(dir / "work");
        std::string errors;
        EXPECT_EQ(RunLogged(std::string(edit.signalIgnored ? "trap '' XFSZ; " : "") +
                                "prlimit --fsize=" + std::to_string(limit) + " " + QVZIP + " " +
                                edit.command + " " + Quoted(edit.target) + " " + edit.operand,
                            errors),
                  1);
        EXPECT_TRUE(errors.starts_with(edit.target.string() + ": " + edit.reason) &&
                    errors.ends_with(": File too large\n"))
            << errors;
        EXPECT_EQ(errors.find("not added"), std::string::npos) << errors;
        EXPECT_EQ(Names(dir / "work"), names);
        EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
    }
}

// Killing add or compact at points spread over their work leaves the old archive or the new one,
// whole: every entry it held reads back with its bytes. The points are counts of bytes written.
TEST_F(QvzipTool, AnInterruptedEditLeavesAWholeArchive) {
    constexpr size_t kMiB = size_t{1} << 20;
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        names.push_back("old/f" + std::to_string(i));
        WriteFile(dir / names.back(), RandomBytes(kMiB, uint32_t(i)));
    }
    for (int i = 0; i < 2; ++i)
        WriteFile(dir / ("new/g" + std::to_string(i)), RandomBytes(2 * kMiB, uint32_t(100 + i)));
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip", full = dir / "full.zip", holes = dir / "holes.zip";
    std::string list;
    for (const auto &name : names)
        list += " " + name;
    // Stored, in this order: every other entry removed leaves a hole before each kept one.
    ASSERT_EQ(RunShell("cd " + Quoted(dir.Path()) + " && zip -q -0 " + Quoted(full) + list), 0);
    fs::copy_file(full, holes);
    std::vector<std::string> kept;
    for (size_t i = 0; i < names.size(); ++i)
        if (i % 2 == 0)
            kept.push_back(names[i]);
        else
            ASSERT_EQ(Qvzip("delete " + Quoted(holes) + " " + names[i]), 0);
    const std::vector<std::string> added = {"new/g0", "new/g1"};

    const struct {
        const char *command;
        fs::path original;
        std::vector<std::string> arguments;
        std::vector<std::string> kept;
        std::vector<std::string> added;
    } edits[] = {
        {"add", full, {"add", archive.string(), (dir / "new").string()}, names, added},
        {"compact", holes, {"compact", archive.string()}, kept, {}},
    };
    const struct {
        uint64_t written;
        int signal;
    } points[] = {{kMiB / 4, SIGKILL},  {3 * kMiB, SIGKILL},  {6 * kMiB, SIGUSR1}, {10 * kMiB, SIGINT},
                  {14 * kMiB, SIGALRM}, {18 * kMiB, SIGTERM}, {21 * kMiB, SIGKILL}};
    for (const auto &edit : edits) {
        for (const auto &point : points) {
            SCOPED_TRACE(std::string(edit.command) + " interrupted after " + std::to_string(point.written) +
                         " bytes by signal " + std::to_string(point.signal));
            fs::copy_file(edit.original, archive, fs::copy_options::overwrite_existing);
            const std::string before = ReadFile(archive);
            const bool interrupted = RunAndInterrupt(edit.arguments, point.written, point.signal);
            std::vector<std::string> expected = edit.kept;
            if (!interrupted || ReadFile(archive) != before)
                expected.insert(expected.end(), edit.added.begin(), edit.added.end());
            const fs::path out = dir / "out";
            fs::remove_all(out);
            EXPECT_EQ(RunShell("unzip -q " + Quoted(archive) + " -d " + Quoted(out)), 0);
            for (const auto &name : expected)
                EXPECT_TRUE(fs::exists(out / name) && ReadFile(out / name) == ReadFile(dir / name)) << name;
            // Only a kill that leaves no chance to clean up leaves the temporary folder behind.
            for (const auto &name : Names(dir / "work"))
                if (name != "a.zip") {
                    EXPECT_EQ(point.signal, SIGKILL) << name;
                    fs::remove_all(dir / "work" / name);
                }
        }
    }
}

// Every signal that ends the tool and can be caught removes its working copy, whenever it comes:
// also while the copy's folder is being made and while it is being removed.
TEST_F(QvzipTool, ASignalAtAnyMomentLeavesNoWorkingCopy) {
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "text.txt")), 0);
    const std::vector<std::string> arguments = {"comment", archive.string(), "edited"};
    // How long one run takes here, to spread the signals over a run and a little beyond.
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(SpawnQvzip(arguments), &status, 0);
    const auto run = std::chrono::steady_clock::now() - started;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM};
    for (int i = 0; i < 500; ++i) {
        const int signal = signals[size_t(i) % std::size(signals)];
        const auto delay = run * (i % 125) / 100;
        const pid_t pid = SpawnQvzip(arguments);
        // The delay is waited for busily: a sleep would overshoot windows this short.
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ::kill(pid, signal);
        waitpid(pid, &status, 0);
        EXPECT_EQ(Names(dir / "work"), std::set<std::string>{"a.zip"})
            << "signal " << signal << " after " << std::chrono::duration<double, std::micro>(delay).count()
            << " us";
        for (const auto &name : Names(dir / "work"))
            if (name != "a.zip")
                fs::remove_all(dir / "work" / name);
        EXPECT_EQ(EntryNames(archive), "text.txt\n");
    }
}

// A closed stderr costs the messages, not the work: the edit is made, and the exit status still
// tells that an item was not added.
TEST_F(QvzipTool, AClosedStderrLosesNoWork) {
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "text.txt")), 0);
    ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0644), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const pid_t pid = SpawnQvzip({"add", archive.string(), src.string()}, ends[1]);
    ::close(ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(Names(dir / "work"), std::set<std::string>{"a.zip"});
    EXPECT_NE(EntryNames(archive).find("src/nested/deeper/small.txt\n"), std::string::npos);
}

// An archive reached through a link is edited where the link leads; the link stays, and the
// archive it leads to is never added to itself.
TEST_F(QvzipTool, EditsTheArchiveALinkLeadsTo) {
    fs::create_directory(dir / "real");
    const fs::path real = dir / "real/t.zip", link = dir / "t.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(real) + " " + Quoted(src / "text.txt")), 0);
    fs::create_symlink("real/t.zip", link);
    std::string errors;
    EXPECT_EQ(Qvzip("add " + Quoted(link) + " " + Quoted(src / "empty.txt"), errors), 0) << errors;
    EXPECT_EQ(Qvzip("add " + Quoted(link) + " " + Quoted(dir / "real"), errors), 0) << errors;
    EXPECT_EQ(errors, real.string() + ": not added: it is the archive being written\n");
    EXPECT_EQ(fs::read_symlink(link), "real/t.zip");
    EXPECT_EQ(EntryNames(real), "empty.txt\nreal/\ntext.txt\n");
    EXPECT_EQ(Names(dir / "real"), std::set<std::string>{"t.zip"});
    EXPECT_EQ(CheckedByOtherTools(real), 0);
}

// Root's edit keeps the archive's owner, group and mode; another user's edit makes the archive
// theirs, without setuid or setgid; an owner's edit keeps both, although the kernel clears them
// when a process without the right to keep them writes the file; a user who may not write the
// archive is told why.
TEST_F(QvzipTool, AnEditKeepsTheOwnerOrDropsSetIdBits) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand files to other users";
    if (RunShell("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv (util-linux) is needed to run qvzip as another user";
    constexpr uid_t kUser = 54321;
    const fs::path work = dir / "work", archive = work / "a.zip";
    fs::create_directory(work);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(work.c_str(), 0777);
    const struct {
        const char *what;
        uid_t editor;
        uid_t owner;
        mode_t mode;
        int status;
        uid_t ownerAfter;
        mode_t modeAfter;
        const char *error;
    } cases[] = {
        {"root edits a user's setuid archive", 0, kUser, 04755, 0, kUser, 04755, ""},
        {"a user edits root's setuid and setgid archive", kUser, 0, 06755, 0, kUser, 0755, ""},
        {"a user edits their own setuid and setgid archive", kUser, kUser, 06775, 0, kUser, 06775, ""},
        {"a user edits a read-only archive", kUser, kUser, 0444, 1, kUser, 0444,
         "a.zip: Opening the archive file failed: Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive);
        ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "text.txt")), 0);
        ASSERT_EQ(::chown(archive.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(archive.c_str(), c.mode), 0);
        const std::string as = c.editor == 0
                                   ? ""
                                   : "setpriv --reuid=" + std::to_string(c.editor) +
                                         " --regid=" + std::to_string(c.editor) + " --clear-groups ";
        std::string errors;
        EXPECT_EQ(RunLogged(as + QVZIP + " add " + Quoted(archive) + " " + Quoted(src / "empty.txt"), errors),
                  c.status)
            << errors;
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.ownerAfter);
        EXPECT_EQ(after.st_gid, c.ownerAfter);
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
        EXPECT_EQ(Names(work), std::set<std::string>{"a.zip"});
    }
}

// Two items whose names become one entry name give one entry and a failure; an archive that holds
// a name twice, made by another tool, is not extracted past the second entry of that name.
TEST_F(QvzipTool, NeverWritesASecondEntryOfANameAndWillNotExtractOne) {
    const fs::path d = dir / "d";
    fs::create_directory(d);
    WriteFile(d / "a\\b.txt", "backslash\n");
    WriteFile(d / "a-b.txt", "dash\n");
    ASSERT_EQ(RunShell("cd " + Quoted(dir.Path()) +
                       " && python3 -W ignore -c \"import zipfile\n"
                       "with zipfile.ZipFile('twice.zip', 'w') as z:\n"
                       "    z.writestr('x.txt', 'first')\n"
                       "    z.writestr('x.txt', 'second')\""),
              0);
    const fs::path archive = dir / "p.zip";
    const std::string a = Quoted(archive);
    fs::create_directory(dir / "out");
    const struct {
        std::string arguments;
        std::string error;
    } steps[] = {
        {"create " + a + " " + Quoted(d), ": The archive holds an entry named \"d/a-b.txt\" already\n"},
        {"add " + a + " " + Quoted(d), ": The archive holds an entry named \"d/\" already\n"},
        {"duplicate " + a + " d/a-b.txt d/", "The archive holds an entry named \"d/\" already\n"},
        {"extract " + Quoted(dir / "twice.zip") + " " + Quoted(dir / "out"),
         "x.txt: the archive holds a second entry of this name\n"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.arguments);
        const Outcome outcome = QvzipIn(dir, step.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(step.error), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(EntryNames(archive), "d/\nd/a-b.txt\n");
    EXPECT_EQ(CheckedByOtherTools(archive), 0);
    EXPECT_EQ(ReadFile(dir / "out/x.txt"), "first");
}

// A name too long for "._" to go before it has no sidecar; the longest that has one keeps it.
TEST_F(QvzipTool, StoresFilesWhoseNamesLeaveNoRoomForASidecar) {
    const fs::path box = dir / "box";
    fs::create_directory(box);
    for (const size_t length : {253, 254, 255})
        WriteFile(box / std::string(length, 'n'), std::to_string(length));
    MakeMacFile(box / std::string(253, 'm'), "data", "fork");
    const fs::path archive = dir / "box.zip";
    std::string errors;
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(box), errors), 0) << errors;
    EXPECT_EQ(CheckedByOtherTools(archive), 0);
    fs::create_directory(dir / "out");
    ASSERT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(dir / "out"), errors), 0) << errors;
    EXPECT_EQ(Files(dir / "out/box", true), Files(box, true));
}

// An entry whose name leaves no room for a sidecar cannot keep its Mac data: its file is
// extracted, the loss is named with the entry and the reason, the rest is extracted, and the
// command fails.
TEST_F(QvzipTool, NamesTheMacDataItCannotGiveAnEntryAndFails) {
    const std::string tooLong(254, 'n');
    WriteFile(dir / "macbinary", MacBinaryStream("doc", "TEXT", "ttxt", "data fork", "resource fork"));
    const fs::path archive = dir / "long.zip", out = dir / "out";
    ASSERT_EQ(RunShell("cd " + Quoted(dir.Path()) +
                       " && python3 -c \"import struct, zipfile\n"
                       "typed = zipfile.ZipInfo('typed/' + 'n' * 254)\n"
                       "typed.extra = struct.pack('<HH', 0x2705, 12) + b'ZPITTEXTttxt'\n"
                       "with zipfile.ZipFile('long.zip', 'w') as z:\n"
                       "    z.writestr(typed, 'typed')\n"
                       "    z.write('macbinary', 'n' * 254)\n"
                       "    z.writestr('after.txt', 'after')\""),
              0);
    fs::create_directory(out);
    std::string errors;
    EXPECT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(out), errors), 1);
    const std::string reason = ": Mac data left out, the name is too long for a sidecar\n";
    EXPECT_EQ(errors, "typed/" + tooLong + reason + tooLong + reason);
    EXPECT_EQ(Files(out, true),
              (std::map<std::string, std::string>{
                  {"typed/" + tooLong, "typed"}, {tooLong, "data fork"}, {"after.txt", "after"}}));
}

// A pseudo file that says it is empty is read to its end; a MacBinary header, which must carry the
// size before the data, cannot take more than it said, which is named as a change of size.
TEST_F(QvzipTool, StoresWhatPseudoFilesHold) {
    const fs::path archive = dir / "proc.zip";
    std::string errors;
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " /proc/version /proc/sys/kernel/ostype", errors), 0)
        << errors;
    EXPECT_EQ(CheckedByOtherTools(archive), 0);
    fs::create_directory(dir / "out");
    ASSERT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(dir / "out")), 0);
    for (const char *name : {"version", "ostype"}) {
        SCOPED_TRACE(name);
        const std::string held = ReadFile(dir / "out" / name);
        EXPECT_FALSE(held.empty());
        EXPECT_EQ(held,
                  ReadFile(name == std::string("version") ? "/proc/version" : "/proc/sys/kernel/ostype"));
    }
    EXPECT_EQ(Qvzip("create --macbinary always " + Quoted(dir / "mac.zip") + " /proc/version", errors), 1);
    EXPECT_EQ(errors.find("/proc/version: The file grew while it was being stored\n"), 0u) << errors;
}

// Links met in a folder are passed over, each named, without failing the command.
TEST_F(QvzipTool, NamesTheLinksItPassesOverInAFolder) {
    const fs::path box = dir / "box";
    fs::create_directories(box / "sub");
    WriteFile(box / "file.txt", "file\n");
    fs::create_symlink("file.txt", box / "file link");
    fs::create_symlink("sub", box / "sub/folder link");
    fs::create_symlink(dir / "missing", box / "dangling");
    std::string errors;
    ASSERT_EQ(Qvzip("create " + Quoted(dir / "box.zip") + " " + Quoted(box), errors), 0) << errors;
    EXPECT_EQ(EntryNames(dir / "box.zip"), "box/\nbox/file.txt\n");
    std::set<std::string> lines;
    for (size_t at = 0, end = 0; (end = errors.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(errors.substr(at, end - at));
    const std::string note = ": not added: it is a symbolic link";
    EXPECT_EQ(lines, (std::set<std::string>{(box / "file link").string() + note,
                                            (box / "sub/folder link").string() + note,
                                            (box / "dangling").string() + note}));
}

// A local header that disagrees with its record stops compact, which names the archive.
TEST_F(QvzipTool, ACompactThatFailsNamesTheArchive) {
    const fs::path archive = dir / "a.zip";
    ASSERT_EQ(RunShell("cd " + Quoted(src) + " && zip -q " + Quoted(archive) + " text.txt"), 0);
    std::string bytes = ReadFile(archive);
    bytes[14] = char(bytes[14] ^ 1); // the local header's CRC-32
    WriteFile(archive, bytes);
    std::string errors;
    EXPECT_EQ(Qvzip("compact " + Quoted(archive), errors), 1);
    EXPECT_EQ(errors,
              archive.string() + ": File Headers mismatch (archive appears to be severely corrupted)\n");
    EXPECT_TRUE(ReadFile(archive) == bytes);
}

// The Mac type and creator are "-" where an entry has none, whoever made it.
TEST_F(QvzipTool, ListsADashForNoTypeOrCreator) {
    const fs::path ours = dir / "ours.zip", zipped = dir / "zipped.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(ours) + " " + Quoted(src)), 0);
    ASSERT_EQ(RunShell("cd " + Quoted(dir.Path()) + " && zip -qr " + Quoted(zipped) + " src"), 0);
    const struct {
        fs::path archive;
        std::string entry;
        std::string macFields;
    } cases[] = {
        {ours, "src/text.txt", "-\t-"},
        {ours, "src/", "-\t-"},
        {ours, "src/nested/Mac doc", "APPL\tttxt"},
        {zipped, "src/text.txt", "-\t-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive.filename().string() + " " + c.entry);
        const Outcome outcome = QvzipIn(dir, "list " + Quoted(c.archive));
        ASSERT_EQ(outcome.status, 0);
        const size_t line = outcome.out.find(c.entry + "\t");
        ASSERT_NE(line, std::string::npos) << outcome.out;
        const std::string text = outcome.out.substr(line, outcome.out.find('\n', line) - line);
        EXPECT_TRUE(text.ends_with("\t" + c.macFields)) << text;
    }
}

// A comment whose length field, with the bytes around it, makes the end record's signature would
// hide the end record from every reader: it is refused, and the archive stays as it was.
TEST_F(QvzipTool, RefusesACommentThatMakesTheEndRecordSignatureWithItsLength) {
    const fs::path archive = dir / "a.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "text.txt")), 0);
    const std::string before = ReadFile(archive);
    // 0x4B50 bytes, a length stored as "PK", then \5\6; 20,480 (0x5000) bytes beginning K\5\6.
    const std::string lengthPK = "\"$(printf '\\005\\006'; head -c 19278 /dev/zero | tr '\\0' x)\"";
    const std::string lengthP = "\"$(printf 'K\\005\\006'; head -c 20477 /dev/zero | tr '\\0' x)\"";
    const fs::path created = dir / "new.zip";
    for (const std::string &arguments :
         {"comment " + Quoted(archive) + " " + lengthPK, "comment " + Quoted(archive) + " " + lengthP,
          "create --comment " + lengthPK + " " + Quoted(created) + " " + Quoted(src / "text.txt")}) {
        SCOPED_TRACE(arguments.substr(0, 40));
        const Outcome outcome = QvzipIn(dir, arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find("The comment makes the end record's signature (PK\\5\\6) with the bytes "
                                   "before it; no reader could open the archive"),
                  std::string::npos)
            << outcome.err;
        EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
        EXPECT_FALSE(fs::exists(created));
    }
    EXPECT_EQ(CheckedByOtherTools(archive), 0);
}

// The end record's counts, directory size or directory offset can make its signature: a comment
// behind them would hide the end record from readers. The edit is refused, the archive stays.
TEST_F(QvzipTool, RefusesAnEditThatPutsACommentBehindEndRecordFieldsMakingItsSignature) {
    const std::string comment = "a plain comment, 24 byte";
    // The directory of one entry at 0x06054B50, the space before it a hole.
    const fs::path placed = dir / "placed.zip";
    {
        const BuiltArchive built = BuildArchive({{.name = "a", .data = "a"}});
        std::string directory = built.bytes.substr(built.centralOffsets[0]);
        PutLE32(directory, built.endOffset - built.centralOffsets[0] + 16, 0x06054B50);
        std::ofstream out(placed, std::ios::binary);
        out << built.bytes.substr(0, built.centralOffsets[0]);
        out.seekp(0x06054B50);
        out << directory;
    }
    // 0x4B50 entries, a directory size ending in 0x0605.
    const fs::path counted = dir / "counted.zip";
    WriteFile(counted, BuildArchiveOfDirectorySize(0x4B50, 0x0605, "").bytes);
    // One entry short, with a comment: adding small.txt makes the count and the size.
    const fs::path one = dir / "one.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(one) + " " + Quoted(src / "nested/deeper/small.txt")), 0);
    const std::string oneBytes = ReadFile(one);
    const uint32_t recordSize = GetLE32(oneBytes, oneBytes.rfind(std::string("PK\x05\x06", 4)) + 12);
    const fs::path adding = dir / "adding.zip";
    WriteFile(adding, BuildArchiveOfDirectorySize(0x4B4F, uint16_t(0x0605 - recordSize), comment).bytes);

    const auto tail = [](const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(-std::streamoff(std::min<uintmax_t>(fs::file_size(path), 4 << 20)), std::ios::end);
        return std::to_string(fs::file_size(path)) + std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct {
        fs::path archive;
        std::string arguments;
    } cases[] = {
        {placed, "comment " + Quoted(placed) + " '" + comment + "'"},
        {counted, "comment " + Quoted(counted) + " '" + comment + "'"},
        {adding, "add " + Quoted(adding) + " " + Quoted(src / "nested/deeper/small.txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.substr(0, 60));
        const std::string before = tail(c.archive);
        const Outcome outcome = QvzipIn(dir, c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(
            outcome.err.find("The central directory's place, size or entry count makes the end record's "
                             "signature (PK\\5\\6) in the end record; with a comment no reader "
                             "could open the archive"),
            std::string::npos)
            << outcome.err;
        EXPECT_TRUE(tail(c.archive) == before) << "the archive changed";
        EXPECT_EQ(CheckedByOtherTools(c.archive), 0);
    }
}

// An entry that leads to the path an earlier entry wrote, under any spelling, stops extraction
// before it replaces or deletes what the earlier one left.
TEST_F(QvzipTool, WillNotExtractASecondEntryOfAPathSpelledAnotherWay) {
    const fs::path archive = dir / "two.zip", out = dir / "out";
    for (const std::string second : {"./p/q.txt", "p//q.txt", "p/./q.txt", "/p/q.txt", "p/q.txt/"}) {
        SCOPED_TRACE(second);
        ASSERT_EQ(RunShell("python3 -W ignore -c \"import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    z.writestr('p/q.txt', 'first')\n"
                           "    z.writestr(sys.argv[2], 'second')\" " +
                           Quoted(archive) + " '" + second + "'"),
                  0);
        fs::remove_all(out);
        fs::create_directory(out);
        const Outcome outcome = QvzipIn(dir, "extract " + Quoted(archive) + " " + Quoted(out));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, second + ": an earlier entry, \"p/q.txt\", leads to the same path\n");
        EXPECT_EQ(ReadFile(out / "p/q.txt"), "first");
    }
}

// A Mac name renames an entry's file: a later entry of that name leads to what the earlier entry
// left and stops extraction.
TEST_F(QvzipTool, WillNotExtractAnEntryOverAFileThatAMacNameRenamed) {
    const fs::path archive = dir / "mac.zip", out = dir / "out";
    const std::string macBinary = MacBinaryStream("notes.txt.long", "TEXT", "ttxt", "MAC DATA", "fork");
    for (const uint16_t method : {0, 8}) {
        for (const std::string second : {"notes.txt.long", "./notes.txt.long"}) {
            SCOPED_TRACE(second + " method " + std::to_string(method));
            WriteFile(archive, BuildArchive({{.name = "notes.txt", .data = macBinary, .method = method},
                                             {.name = second, .data = "PLAIN ENTRY", .method = method}})
                                   .bytes);
            fs::remove_all(out);
            fs::create_directory(out);
            const Outcome outcome = QvzipIn(dir, "extract " + Quoted(archive) + " " + Quoted(out));
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, second + ": an earlier entry, \"notes.txt\", leads to the same path\n");
            EXPECT_EQ(ReadFile(out / "notes.txt.long"), "MAC DATA");
            EXPECT_EQ(qvfiles::FolderItem(out / "notes.txt.long").MacType(), "TEXT");
        }
    }
}

// A failed extraction names the system's reason with the library's text.
TEST_F(QvzipTool, AFailedExtractionGivesTheSystemsReason) {
    const fs::path archive = dir / "x.zip", out = dir / "out";
    const std::string longName(256, 'n'), longFolder(300, 'f');
    const struct {
        std::vector<EntrySpec> entries;
        std::string error;
    } cases[] = {
        {{{.name = longName, .data = "x"}},
         longName + ": Creating destination file failed: File name too long\n"},
        {{{.name = longFolder + "/a.txt", .data = "x"}},
         longFolder + "/a.txt: No destination given: File name too long\n"},
        {{{.name = "a", .data = "file"}, {.name = "a/b.txt", .data = "x"}},
         "a/b.txt: Creating destination file failed: Not a directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.substr(0, 40));
        WriteFile(archive, BuildArchive(c.entries).bytes);
        fs::remove_all(out);
        fs::create_directory(out);
        const Outcome outcome = QvzipIn(dir, "extract " + Quoted(archive) + " " + Quoted(out));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.error);
    }
}

// A folder given as "." (or another spelling of a folder without a name of its own) has its
// contents stored under names below it, without "./"; a new name must be a plain relative path
// that no entry leads to already, however that entry spells it.
TEST_F(QvzipTool, StoresPlainNamesAndRefusesANewNameForAPathTheArchiveHolds) {
    const fs::path box = dir / "box", archive = dir / "d.zip";
    fs::create_directories(box / "sub");
    fs::create_directory(dir / "other");
    WriteFile(box / "f.txt", "f\n");
    WriteFile(box / "sub/g.txt", "g\n");
    WriteFile(dir / "other/f.txt", "other\n");
    for (const char *folder : {".", "./", "sub/.."}) {
        SCOPED_TRACE(folder);
        fs::remove(archive);
        ASSERT_EQ(RunShell("cd " + Quoted(box) + " && " + QVZIP + " create " + Quoted(archive) + " " +
                           Quoted(folder)),
                  0);
        EXPECT_EQ(EntryNames(archive), "f.txt\nsub/g.txt\n");
    }
    const std::string a = Quoted(archive);
    const std::string before = ReadFile(archive);
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {"add " + a + " " + Quoted(dir / "other/f.txt"),
         "The archive holds an entry named \"f.txt\" already\n"},
        {"duplicate " + a + " f.txt ./f.txt", "Name must not contain a \".\" component\n"},
        {"duplicate " + a + " f.txt sub/./h.txt", "Name must not contain a \".\" component\n"},
        {"duplicate " + a + " f.txt .", "Name must not contain a \".\" component\n"},
        {"duplicate " + a + " f.txt ../h.txt", "Name must not contain a \"..\" component or a NUL byte\n"},
        {"duplicate " + a + " f.txt /h.txt", "Name must not begin with \"/\"\n"},
        {"duplicate " + a + " f.txt ''", "Name must not be empty\n"},
        {"duplicate " + a + " f.txt f.txt/",
         "The archive holds an entry named \"f.txt\" already, for the same path as \"f.txt/\"\n"},
        {"duplicate " + a + " f.txt sub//g.txt",
         "The archive holds an entry named \"sub/g.txt\" already, for the same path as \"sub//g.txt\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = QvzipIn(dir, c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
    }
    // An archive of another tool, or of an older qvzip, that names its entries "./...".
    ASSERT_EQ(RunShell("python3 -c \"import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    z.writestr(zipfile.ZipInfo('./f.txt'), 'f')\" " +
                       Quoted(dir / "dot.zip")),
              0);
    const Outcome outcome =
        QvzipIn(dir, "add " + Quoted(dir / "dot.zip") + " " + Quoted(dir / "other/f.txt"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("The archive holds an entry named \"./f.txt\" already, for the same path as "
                               "\"f.txt\"\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(EntryNames(dir / "dot.zip"), "./f.txt\n");
}

// A write that fails while compact moves the entries is named with the system's reason, as the
// other commands name it.
TEST_F(QvzipTool, ACompactWhoseWriteFailsGivesTheSystemsReason) {
    const fs::path archive = dir / "a.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "text.txt") + " " +
                    Quoted(src / "nested/deeper/small.txt")),
              0);
    ASSERT_EQ(Qvzip("delete " + Quoted(archive) + " text.txt"), 0);
    const std::string before = ReadFile(archive);
    std::string errors;
    EXPECT_EQ(RunLogged("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(QV_FAILCALL) +
                            " QV_FAIL_CALL=pwrite64 QV_FAIL_PATH=.qvzip- " + QVZIP + " compact " +
                            Quoted(archive),
                        errors),
              1);
    EXPECT_EQ(errors, archive.string() + ": Compact() encountered an unexpected error: Input/output error\n");
    EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a.zip", "src"}));
}

// Names, types and creators show each byte on the entry's one line: tabs, line ends, backslashes,
// other control characters and bytes outside UTF-8 escaped; a type or creator with a NUL byte in
// it is shown, not cut at the NUL.
TEST_F(QvzipTool, ListsNonPrintingBytesEscaped) {
    const fs::path archive = dir / "odd.zip";
    WriteFile(archive, BuildArchive({{"tab\there\nline\\back\x7f\xff\xc2\x85-caf\xc3\xa9", "data", 0,
                                      ZpitRecord("A\t\n\xA5", std::string("\0\0\0C", 4))}})
                           .bytes);
    const Outcome outcome = QvzipIn(dir, "list " + Quoted(archive));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "tab\\there\\nline\\\\back\\x7F\\xFF\\xC2\\x85-caf\xc3\xa9\t4\t4\tstored\t-\t"
                           "A\\t\\n\\xA5\t\\x00\\x00\\x00C\n");
}

// Python's zipfile writes a second entry of a name that it holds already; delete removes every
// entry of each name given, and the archive reads back without them.
TEST_F(QvzipTool, DeleteRemovesEveryEntryOfTheName) {
    const fs::path archive = dir / "twice.zip";
    ASSERT_EQ(RunShell("python3 -W ignore -c \"import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    z.writestr('a.txt', b'first')\n"
                       "    z.writestr('b.txt', b'kept')\n"
                       "    z.writestr('a.txt', b'second')\n"
                       "    z.writestr('c.txt', b'c')\n"
                       "    z.writestr('c.txt', b'c again')\" " +
                       Quoted(archive)),
              0);
    ASSERT_EQ(EntryNames(archive), "a.txt\na.txt\nb.txt\nc.txt\nc.txt\n");
    const Outcome outcome = QvzipIn(dir, "delete " + Quoted(archive) + " a.txt c.txt");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(EntryNames(archive), "b.txt\n");
    EXPECT_EQ(CheckedByOtherTools(archive), 0);
}

// A folder named on the command line gets an entry of its own, the folders below it none: an
// empty folder below it and a folder's own Mac data are not stored.
TEST_F(QvzipTool, FoldersBelowAPathGetNoEntries) {
    const fs::path top = dir / "box/top", archive = dir / "f.zip", out = dir / "out";
    fs::create_directories(top / "sub");
    fs::create_directories(top / "empty");
    WriteFile(top / "sub/f.txt", "f\n");
    // The Mac data of a file, given to the folder.
    MakeMacFile(dir / "m", "m", "fork");
    fs::copy_file(dir / "._m", top / "._sub");
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(top)), 0);
    EXPECT_EQ(EntryNames(archive), "top/\ntop/sub/f.txt\n");
    fs::create_directory(out);
    ASSERT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(out)), 0);
    EXPECT_EQ(Names(out / "top"), std::set<std::string>{"sub"});
}

// A name given twice on delete's command line is one name: the entries it removed the first time
// do not make it missing the second time.
TEST_F(QvzipTool, DeleteTakesANameGivenTwiceAsOne) {
    const fs::path archive = dir / "d.zip";
    ASSERT_EQ(RunShell("cd " + Quoted(src) + " && zip -q " + Quoted(archive) + " text.txt empty.txt"), 0);
    const std::string before = ReadFile(archive);
    const struct {
        std::string names;
        int status;
        std::string left;
        std::string error;
    } cases[] = {
        {"text.txt text.txt", 0, "empty.txt\n", ""},
        {"text.txt empty.txt text.txt", 0, "/\n", ""},
        {"text.txt text.txt missing.txt", 1, "empty.txt\ntext.txt\n", "missing.txt: no such entry\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names);
        WriteFile(archive, before);
        const Outcome outcome = QvzipIn(dir, "delete " + Quoted(archive) + " " + c.names);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.error);
        EXPECT_EQ(EntryNames(archive), c.left);
    }
}

// An add that stores none of its items leaves the archive byte for byte as it was, with what only
// its writer puts there: the padding of bsdtar writing to a pipe, the ZIP64 records of zip -fz.
TEST_F(QvzipTool, AnAddThatStoresNothingLeavesTheArchiveAsItWas) {
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip";
    const std::string cd = "cd " + Quoted(src) + " && ";
    const struct {
        const char *name;
        std::string command;
    } producers[] = {
        {"bsdtar to a pipe", cd + "bsdtar --format zip -cf - text.txt | cat > " + Quoted(archive)},
        {"Info-ZIP zip -fz", cd + "zip -q -fz " + Quoted(archive) + " text.txt"},
        {"Python zipfile", cd +
                               "python3 -c \"import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.write('text.txt')\" " +
                               Quoted(archive)},
    };
    for (const auto &producer : producers) {
        SCOPED_TRACE(producer.name);
        fs::remove(archive);
        ASSERT_EQ(RunShell(producer.command), 0);
        const std::string before = ReadFile(archive);
        const Outcome outcome = QvzipIn(dir, "add " + Quoted(archive) + " " + Quoted(src / "text.txt"));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find("1 item was not added"), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
        EXPECT_EQ(Names(dir / "work"), std::set<std::string>{"a.zip"});
    }
}

// After a successful edit, an emptied temporary folder that cannot be removed is named as left
// behind; the edit stands and the exit status stays 0.
TEST_F(QvzipTool, SaysWhenItsEmptiedWorkingFolderIsLeftBehind) {
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "text.txt")), 0);
    std::string errors;
    EXPECT_EQ(RunLogged("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(QV_FAILCALL) +
                            " QV_FAIL_CALL=rmdir QV_FAIL_PATH=/.qvzip- " + QVZIP + " comment " +
                            Quoted(archive) + " edited",
                        errors),
              0);
    std::set<std::string> names = Names(dir / "work");
    ASSERT_EQ(names.size(), 2u);
    names.erase("a.zip");
    const fs::path left = dir / "work" / *names.begin();
    EXPECT_TRUE(left.filename().string().starts_with(".qvzip-"));
    EXPECT_TRUE(fs::is_empty(left));
    EXPECT_EQ(errors, archive.string() + ": the archive was written, but its emptied temporary folder " +
                          left.string() + " could not be removed and is left: Input/output error\n");
    EXPECT_EQ(RunShell("unzip -z " + Quoted(archive) + " | grep -qx edited"), 0);
}

// When the folder cannot be flushed after the new archive took its name, the archive is the new
// one and the command says so with an exit status of its own, not the 1 of an archive as it was.
TEST_F(QvzipTool, ANewArchiveWhoseFolderFailsToReachTheDiskHasAStatusOfItsOwn) {
    fs::create_directory(dir / "work");
    const fs::path archive = dir / "work/a.zip";
    for (const std::string &command : {"create " + Quoted(archive) + " " + Quoted(src / "text.txt"),
                                       "comment " + Quoted(archive) + " edited"}) {
        SCOPED_TRACE(command);
        std::string errors;
        EXPECT_EQ(RunLogged("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(QV_FAILCALL) +
                                " QV_FAIL_CALL=fsync QV_FAIL_PATH=" + (dir / "work").string() + "$ " + QVZIP +
                                " " + command,
                            errors),
                  3);
        EXPECT_EQ(errors, archive.string() +
                              ": the archive was written, but writing its folder to disk failed: "
                              "Input/output error\n");
        EXPECT_EQ(Names(dir / "work"), std::set<std::string>{"a.zip"});
        EXPECT_EQ(CheckedByOtherTools(archive), 0);
    }
    EXPECT_EQ(RunShell("unzip -z " + Quoted(archive) + " | grep -qx edited"), 0);
}

namespace {

// An archive of one stored entry, "a.txt", whose directory ends `room` bytes before 4 GiB: a
// sparse file, its local entry at the start and its directory near the end.
void WriteArchiveNearTheLimit(const fs::path &path, uint32_t room) {
    BuiltArchive archive = BuildArchive({{"a.txt", "a"}});
    const size_t directory = archive.centralOffsets.front();
    const uint32_t offset = uint32_t(0xFFFFFFFFu - room - (archive.bytes.size() - directory));
    PutLE32(archive.bytes, archive.endOffset + 16, offset);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, archive.bytes.data(), directory, 0), ssize_t(directory));
    const size_t tail = archive.bytes.size() - directory;
    EXPECT_EQ(::pwrite(fd, archive.bytes.data() + directory, tail, offset), ssize_t(tail));
    ::close(fd);
}

} // namespace

namespace {

// The environment in which qvzip fails the `at`-th call `call` on a path that holds `path` (see
// FailCall.c) with `error`.
std::string FailingCall(const std::string &call, long at, const std::string &path, int error = EIO) {
    return "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(QV_FAILCALL) +
           " QV_FAIL_CALL=" + call + " QV_FAIL_AT=" + std::to_string(at) +
           " QV_FAIL_ERRNO=" + std::to_string(error) + " QV_FAIL_PATH='" + path + "' ";
}

} // namespace

// What refuses an edit from the archive as it is refuses it before the archive is copied: with a
// file-size limit below the archive's size, a copy would fail on the limit instead. The edit is
// tried on the archive as it is, so the library's own refusals come first too.
TEST_F(QvzipTool, RefusesAnEditBeforeCopyingTheArchive) {
    fs::create_directory(dir / "work");
    const fs::path many = dir / "work/many.zip", plain = dir / "work/plain.zip",
                   damaged = dir / "work/damaged.zip", full = dir / "work/full.zip";
    ASSERT_EQ(RunShell("python3 -c \"import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for i in range(65537): z.writestr(f'e{i}', b'')\" " +
                       Quoted(many)),
              0);
    WriteFile(src / "random", RandomBytes(64 << 10, 7));
    ASSERT_EQ(RunShell("cd " + Quoted(src) + " && zip -q " + Quoted(plain) + " text.txt random"), 0);
    WriteFile(damaged, RandomBytes(64 << 10, 7));
    WriteArchiveNearTheLimit(full, 30);
    const std::string zip64 = "The archive has ZIP64 records, which this library can read but not write";
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {"delete " + Quoted(many) + " e1", many.string() + ": " + zip64},
        {"add " + Quoted(many) + " " + Quoted(src / "empty.txt"), many.string() + ": " + zip64},
        {"comment " + Quoted(many) + " text", many.string() + ": " + zip64},
        {"compact " + Quoted(many), many.string() + ": " + zip64},
        {"duplicate " + Quoted(many) + " e1 copy", many.string() + ": " + zip64},
        {"delete " + Quoted(plain) + " text.txt missing.txt", "missing.txt: no such entry"},
        {"duplicate " + Quoted(plain) + " missing.txt copy.txt", "missing.txt: no such entry"},
        {"duplicate " + Quoted(plain) + " random text.txt", "The archive holds an entry named \"text.txt\""},
        {"comment " + Quoted(plain) + " \"before $(printf 'PK\\005\\006') after\"", "The comment holds"},
        {"compact " + Quoted(damaged), damaged.string() + ": File does not appear"},
        {"duplicate " + Quoted(full) + " a.txt b.txt", "The archive cannot take another entry"},
        {"comment " + Quoted(full) + " " + std::string(40, 'c'), "The archive would pass 4 GiB"},
    };
    const std::set<std::string> names = Names(dir / "work");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string errors;
        EXPECT_EQ(RunLogged("prlimit --fsize=4096 " + std::string(QVZIP) + " " + c.arguments, errors), 1);
        EXPECT_TRUE(errors.starts_with(c.error)) << errors;
        EXPECT_EQ(Names(dir / "work"), names);
    }
    EXPECT_EQ(EntryNames(full), "a.txt\n");
}

// The calls of one kind that a run makes on a sidecar are fewer than this: failing the Nth for
// every N up to it fails each of them, and then some runs fail none. The runs that fail come
// first: a run that fails after one that did not shows a failed call that went unnoticed.
constexpr long kSidecarCalls = 12;

// A file's Mac data are stored whole or the file is not stored: whichever open or read of its
// sidecar fails, the file is named with the system's reason and left out, and the command fails.
TEST_F(QvzipTool, ASidecarThatCannotBeReadFailsItsFile) {
    const fs::path box = dir / "box", archive = dir / "m.zip", out = dir / "out";
    fs::create_directory(box);
    MakeMacFile(box / "m.txt", "mac text\n", RandomBytes(256, 52));
    WriteFile(box / "other.txt", "other\n");
    const std::string prefix = (box / "m.txt").string() + ": ";
    const std::string suffix = ": Input/output error\n1 item was not added\n";
    const std::string unreadable = "Its Mac data in \"._m.txt\" cannot be read";
    const struct {
        std::string mode;
        std::string call;
        std::set<std::string> reasons;
    } cases[] = {
        {"smart", "open", {unreadable}},
        {"smart", "pread64", {unreadable, "Read error, the archived item may be corrupted"}},
        {"always", "open", {unreadable}},
        {"never", "open", {unreadable}},
        {"never", "pread64", {unreadable}},
    };
    for (const auto &c : cases) {
        std::set<std::string> reasons;
        bool stored = false;
        for (long n = 1; n <= kSidecarCalls; ++n) {
            SCOPED_TRACE(c.mode + " " + c.call + " " + std::to_string(n));
            fs::remove(archive);
            std::string errors;
            const int status = RunLogged(FailingCall(c.call, n, "/._m.txt$") + QVZIP +
                                             " create --macbinary " + c.mode + " " + Quoted(archive) + " " +
                                             Quoted(box / "m.txt") + " " + Quoted(box / "other.txt"),
                                         errors);
            if (status != 0) {
                EXPECT_EQ(status, 1);
                EXPECT_FALSE(stored) << "an earlier run stored the file although a call failed";
                ASSERT_TRUE(errors.starts_with(prefix) && errors.ends_with(suffix)) << errors;
                reasons.insert(errors.substr(prefix.size(), errors.size() - prefix.size() - suffix.size()));
                EXPECT_EQ(EntryNames(archive), "other.txt\n");
                continue;
            }
            EXPECT_EQ(errors, "");
            fs::remove_all(out);
            fs::create_directory(out);
            ASSERT_EQ(Qvzip("extract " + Quoted(archive) + " " + Quoted(out)), 0);
            EXPECT_EQ(ReadFile(out / "m.txt"), "mac text\n");
            const qvfiles::FolderItem extracted(out / "m.txt");
            if (c.mode == "never")
                EXPECT_EQ(extracted.MacType() + extracted.MacCreator(), "APPLttxt");
            else
                EXPECT_TRUE(ReadFile(out / "._m.txt") == ReadFile(box / "._m.txt")) << "the Mac data differ";
            stored = true;
        }
        SCOPED_TRACE(c.mode + " " + c.call);
        EXPECT_TRUE(stored);
        EXPECT_EQ(reasons, c.reasons);
    }
}

// Extraction reads the sidecar back while it writes the Mac data into it: a read that fails there
// fails the entry with the system's reason, never leaving a sidecar without its fork.
TEST_F(QvzipTool, AnExtractionThatCannotReadTheSidecarFailsItsEntry) {
    const fs::path archive = dir / "m.zip", out = dir / "out";
    MakeMacFile(dir / "m.txt", "mac text\n", RandomBytes(256, 52));
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(dir / "m.txt")), 0);
    int failures = 0;
    bool extracted = false;
    for (long n = 1; n <= kSidecarCalls; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(out);
        fs::create_directory(out);
        std::string errors;
        const int status = RunLogged(FailingCall("pread64", n, "/._m.txt$") + QVZIP + " extract " +
                                         Quoted(archive) + " " + Quoted(out),
                                     errors);
        if (status != 0) {
            ++failures;
            EXPECT_EQ(status, 1);
            EXPECT_FALSE(extracted) << "an earlier run extracted the file although a call failed";
            EXPECT_TRUE(errors.starts_with("m.txt: ") && errors.ends_with(": Input/output error\n"))
                << errors;
            continue;
        }
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(ReadFile(out / "._m.txt") == ReadFile(dir / "._m.txt")) << "the Mac data differ";
        extracted = true;
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(extracted);
}

// A read of a sidecar may give less than it asked for without failing: reading goes on, and the
// Mac data arrive whole, whether a file is added or extracted.
TEST_F(QvzipTool, AShortReadOfASidecarLosesNoMacData) {
    const fs::path archive = dir / "m.zip", copy = dir / "copy.zip", out = dir / "out",
                   mark = dir / "shortened";
    MakeMacFile(dir / "m.txt", "mac text\n", RandomBytes(772, 53));
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(dir / "m.txt")), 0);
    const auto extractedSidecar = [&](const std::string &environment, const fs::path &from) {
        fs::remove_all(out);
        fs::create_directory(out);
        std::string errors;
        EXPECT_EQ(RunLogged(environment + QVZIP + " extract " + Quoted(from) + " " + Quoted(out), errors), 0)
            << errors;
        return ReadFile(out / "._m.txt");
    };
    const std::string sidecar = ReadFile(dir / "._m.txt");
    int shortened = 0;
    for (long n = 1; n <= kSidecarCalls; ++n) {
        SCOPED_TRACE(n);
        const std::string shortRead =
            FailingCall("pread64", n, "/._m.txt$", 0) + "QV_FAIL_MARK=" + Quoted(mark) + " ";
        fs::remove(mark);
        EXPECT_TRUE(extractedSidecar(shortRead, archive) == sidecar) << "the extracted Mac data differ";
        shortened += fs::exists(mark) ? 1 : 0;
        fs::remove(mark);
        fs::remove(copy);
        std::string errors;
        EXPECT_EQ(
            RunLogged(shortRead + QVZIP + " create " + Quoted(copy) + " " + Quoted(dir / "m.txt"), errors), 0)
            << errors;
        shortened += fs::exists(mark) ? 1 : 0;
        EXPECT_TRUE(extractedSidecar("", copy) == sidecar) << "the stored Mac data differ";
    }
    EXPECT_GT(shortened, 6);
}

// A file or a view of the archive that will not open, and a file that cannot be read, are named
// with the system's reason after the library's text.
TEST_F(QvzipTool, ASourceThatFailsGivesTheSystemsReason) {
    const fs::path archive = dir / "r.zip";
    const std::string file = (src / "text.txt").string();
    const struct {
        std::string failing;
        std::string error;
    } cases[] = {
        {FailingCall("open", 1, "/text.txt$", EACCES),
         file + ": Opening the source data stream failed: Permission denied\n1 item was not added\n"},
        {FailingCall("read", 1, "/text.txt$"), file + ": An unexpected error occured while storing an item: "
                                                      "Input/output error\n1 item was not added\n"},
        {FailingCall("open", 1, "/proc/self/fd/", EMFILE),
         archive.string() + ": Unexpected error (exception): Too many open files\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::string errors;
        EXPECT_EQ(RunLogged(c.failing + QVZIP + " create " + Quoted(archive) + " " + Quoted(file), errors),
                  1);
        EXPECT_EQ(errors, c.error);
        EXPECT_FALSE(fs::exists(archive));
    }
}

// With standard error closed, the messages of a command that stores a file are lost, but never
// written into the archive that took the stream's number.
TEST_F(QvzipTool, AClosedStandardErrorCostsOnlyTheMessages) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const fs::path archive = dir / "a.zip";
    const std::string items = Quoted(src / "text.txt") + " " + Quoted(dir / "fifo");
    for (const std::string command : {"create", "add"}) {
        SCOPED_TRACE(command);
        if (command == "add") {
            ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "empty.txt")), 0);
        }
        EXPECT_EQ(
            RunShell(std::string(QVZIP) + " " + command + " " + Quoted(archive) + " " + items + " 2>&-"), 1);
        EXPECT_EQ(CheckedByOtherTools(archive), 0);
        EXPECT_EQ(EntryNames(archive), command == "add" ? "empty.txt\ntext.txt\n" : "text.txt\n");
        fs::remove(archive);
    }
}

// A read of the archive that fails while compact or duplicate works on it, whichever it is, is
// named with the archive, the entry in hand and the system's reason; the archive stays as it was.
TEST_F(QvzipTool, AnArchiveThatCannotBeReadIsNamedWithTheSystemsReason) {
    const fs::path archive = dir / "a.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "text.txt") + " " +
                    Quoted(src / "nested/deeper/small.txt")),
              0);
    ASSERT_EQ(Qvzip("delete " + Quoted(archive) + " text.txt"), 0);
    const std::string before = ReadFile(archive);
    const std::string prefix = archive.string() + ": ", suffix = ": Input/output error\n";
    const struct {
        std::string arguments;
        // The library's text of a read that fails in the middle of the command's work.
        std::string midway;
    } cases[] = {
        {"compact " + Quoted(archive), "Compact() encountered an unexpected error"},
        {"duplicate " + Quoted(archive) + " small.txt copy.txt",
         "small.txt: An unexpected error occured while adding a duplicate item"},
    };
    for (const auto &c : cases) {
        std::set<std::string> texts;
        for (long n = 1; n <= 12; ++n) {
            SCOPED_TRACE(c.arguments + " " + std::to_string(n));
            WriteFile(archive, before);
            std::string errors;
            const int status =
                RunLogged(FailingCall("pread64", n, "/a.zip$") + QVZIP + " " + c.arguments, errors);
            if (status == 0)
                continue;
            EXPECT_EQ(status, 1);
            ASSERT_TRUE(errors.starts_with(prefix) && errors.ends_with(suffix)) << errors;
            texts.insert(errors.substr(prefix.size(), errors.size() - prefix.size() - suffix.size()));
            EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
        }
        SCOPED_TRACE(c.arguments);
        EXPECT_TRUE(texts.contains(c.midway));
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a.zip", "src"}));
    }
}

namespace {

// A tmpfs of `kibibytes` mounted at a new folder for the life of the object; Mounted() is false
// where mounting is not permitted.
class SmallDisk {
public:
    SmallDisk(const fs::path &folder, int kibibytes) : folder_(folder) {
        fs::create_directory(folder_);
        mounted_ = RunShell("mount -t tmpfs -o size=" + std::to_string(kibibytes) + "k tmpfs " +
                            Quoted(folder_) + " 2>/dev/null") == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            RunShell("umount " + Quoted(folder_));
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool Mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

} // namespace

// On a disk that fills up, create and add end with a message that names the archive, the item
// being stored and the system's reason, and that does not blame the item; nothing is left behind.
TEST_F(QvzipTool, AFullDiskIsNamedWithTheArchiveAndTheItem) {
    const SmallDisk disk(dir / "disk", 256);
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const fs::path archive = dir / "disk/a.zip", big = dir / "big", folder = dir / "folder";
    WriteFile(big, RandomBytes(size_t{1} << 20, 3));
    fs::create_directory(folder);
    WriteFile(folder / "small.txt", "small\n");
    WriteFile(folder / "big", RandomBytes(size_t{1} << 20, 4));
    const std::string full = archive.string() + ": writing the archive failed while adding ";
    const std::string reason = ": No space left on device\n";
    const struct {
        bool existing;
        std::string command;
        std::string error;
    } cases[] = {
        {false, "create " + Quoted(archive) + " " + Quoted(big), full + big.string() + reason},
        {true, "add " + Quoted(archive) + " " + Quoted(big), full + big.string() + reason},
        {false, "create " + Quoted(archive) + " " + Quoted(folder),
         full + (folder / "big").string() + reason},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(archive);
        std::string before;
        if (c.existing) {
            ASSERT_EQ(Qvzip("create " + Quoted(archive) + " " + Quoted(src / "empty.txt")), 0);
            before = ReadFile(archive);
        }
        std::string errors;
        EXPECT_EQ(Qvzip(c.command, errors), 1);
        EXPECT_EQ(errors, c.error);
        EXPECT_EQ(Names(dir / "disk"), c.existing ? std::set<std::string>{"a.zip"} : std::set<std::string>{});
        EXPECT_TRUE(ReadFile(archive) == before) << "the archive changed";
    }
}

// What a command prints on standard output must reach it: a listing, the usage or the version that
// could not be written (a full device, a closed output) fails the command with the reason.
TEST_F(QvzipTool, OutputThatCannotBeWrittenFailsTheCommand) {
    const fs::path small = dir / "small.zip", many = dir / "many.zip";
    ASSERT_EQ(Qvzip("create " + Quoted(small) + " " + Quoted(src / "empty.txt")), 0);
    // A listing longer than any output buffer, which fails before the last line.
    ASSERT_EQ(RunShell("python3 -c \"import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for i in range(3000): z.writestr(f'entry{i}', b'')\" " +
                       Quoted(many)),
              0);
    const std::string usage = "qvzip: writing to standard output failed: ";
    const struct {
        std::string arguments;
        std::string output;
        std::string error;
    } cases[] = {
        {"list " + Quoted(small), ">/dev/full",
         small.string() + ": writing the listing failed: No space left on device\n"},
        {"list " + Quoted(many), ">/dev/full",
         many.string() + ": writing the listing failed: No space left on device\n"},
        {"list " + Quoted(small), ">&-",
         small.string() + ": writing the listing failed: Bad file descriptor\n"},
        {"--help", ">/dev/full", usage + "No space left on device\n"},
        {"--version", ">/dev/full", usage + "No space left on device\n"},
        {"--version", ">&-", usage + "Bad file descriptor\n"},
    };
    const fs::path err = dir / "stderr";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.output);
        EXPECT_EQ(RunShell(std::string(QVZIP) + " " + c.arguments + " " + c.output + " 2>" + Quoted(err)), 1);
        EXPECT_EQ(ReadFile(err), c.error);
    }
}

// A name from an archive or the file system shows in every message as list shows it: terminal
// escapes arrive as text, and a NUL byte does not cut the name.
TEST_F(QvzipTool, ShowsNamesInMessagesEscaped) {
    const std::string evil = "\x1B]0;evil\x07\x1B[2J.txt", shown = "\\x1B]0;evil\\x07\\x1B[2J.txt";
    const fs::path archive = dir / "e.zip", out = dir / "out", box = dir / "box";
    fs::create_directories(box);
    ASSERT_EQ(::mkfifo((box / evil).c_str(), 0644), 0);
    WriteFile(dir / evil, "a");
    // An entry whose deflated data are damaged.
    const auto damaged = [](const std::string &name) {
        BuiltArchive built = BuildArchive({{.name = name, .data = std::string(100, 'x'), .method = 8}});
        built.bytes.replace(30 + name.size(), 3, "\xFF\xFF\xFF");
        return built.bytes;
    };
    const struct {
        std::string archive;
        std::string arguments;
        std::string error;
    } cases[] = {
        {damaged(evil), "extract " + Quoted(archive) + " " + Quoted(out),
         shown + ": An error -3 occured while deflation\n"},
        {damaged(std::string("evil\0.txt", 9)), "extract " + Quoted(archive) + " " + Quoted(out),
         "evil\\x00.txt: No destination given\n"},
        {BuildArchive({{.name = "x", .data = "x"}, {.name = "x/" + evil, .data = "x"}}).bytes,
         "extract " + Quoted(archive) + " " + Quoted(out),
         "x/" + shown + ": Creating destination file failed: Not a directory\n"},
        {BuildArchive({{.name = "a.txt", .data = "a"}}).bytes,
         "delete " + Quoted(archive) + " " + Quoted(evil), shown + ": no such entry\n"},
        {BuildArchive({{.name = "a.txt", .data = "a"}}).bytes, "add " + Quoted(archive) + " " + Quoted(box),
         (box / shown).string() + ": It is not a regular file or folder (a FIFO, socket or device), which is "
                                  "not stored\n1 item was not added\n"},
        {BuildArchive({{.name = "._" + evil, .data = "plain"},
                       {.name = evil, .data = "typed", .extra = ZpitRecord("TEXT", "ttxt")}})
             .bytes,
         "extract " + Quoted(archive) + " " + Quoted(out),
         shown + ": Mac data would replace another file of the archive: ._" + shown + "\n"},
        {BuildArchive({{.name = evil, .data = "a"}}).bytes,
         "add " + Quoted(archive) + " " + Quoted(dir / evil),
         (dir / shown).string() + ": The archive holds an entry named \"" + shown +
             "\" already\n1 item was not added\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        WriteFile(archive, c.archive);
        fs::remove_all(out);
        fs::create_directory(out);
        const Outcome outcome = QvzipIn(dir, c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.error);
    }
    // The progress bar, drawn on a terminal, names each entry so too.
    WriteFile(archive, BuildArchive({{.name = evil, .data = "x"}}).bytes);
    fs::remove_all(out);
    const fs::path screen = dir / "screen";
    ASSERT_EQ(RunShell("script -qec \"" + std::string(QVZIP) + " extract " + Quoted(archive) + " " +
                       Quoted(out) + "\" /dev/null >" + Quoted(screen)),
              0);
    EXPECT_NE(ReadFile(screen).find("% " + shown), std::string::npos) << ReadFile(screen);
    EXPECT_EQ(ReadFile(screen).find("evil\x07"), std::string::npos);
}
