#pragma once

// Builds small zip archives byte by byte, so that tests can state every field and damage any.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvzip::test {

struct EntrySpec {
    std::string name{};
    std::string data{};
    uint16_t method = 0;
    std::string extra{};
    std::string comment{};
    uint16_t flags = 0;
    uint16_t versionNeeded = 20;
    uint16_t time = 0;
    uint16_t date = 0;
    // Local header with flag bit 3, CRC and sizes 0, and a data descriptor after the data.
    bool dataDescriptor = false;
};

struct BuiltArchive {
    std::string bytes;
    std::vector<size_t> localOffsets;
    std::vector<size_t> centralOffsets;
    size_t endOffset = 0;
};

BuiltArchive BuildArchive(const std::vector<EntrySpec> &entries, const std::string &comment = "");
// `count` empty stored entries named by 5 or 6 digits, so many of 6 that the central directory's
// size ends in the two bytes `sizeLow`.
BuiltArchive BuildArchiveOfDirectorySize(size_t count, uint16_t sizeLow, const std::string &comment);
// Appends a central record (46 bytes, name, extra field, comment) to the directory and counts it
// in the end record, as a hostile archive might hold records that point into other entries.
void AppendCentralRecord(BuiltArchive &archive, const std::string &record);
// Central record `index` with its name, extra field and comment, as the archive holds it.
std::string CentralRecordBytes(const BuiltArchive &archive, size_t index);
// Puts a ZIP64 end record counting `count` records and its locator in front of the end record,
// and `endCount` into the end record's two counts, as Info-ZIP zip and Python's zipfile write
// archives of more than 65,535 entries.
void AddZip64EndRecord(BuiltArchive &archive, uint64_t count, uint16_t endCount);
// Raw DEFLATE data of `data`.
std::string Deflate(const std::string &data);
uint32_t Crc32(const std::string &data);

void PutLE16(std::string &bytes, size_t at, uint16_t value);
void PutLE32(std::string &bytes, size_t at, uint32_t value);
uint32_t GetLE32(const std::string &bytes, size_t at);

// A ZPIT type/creator record: with a name (id 0x2605) or without (0x2705).
std::string ZpitRecord(const std::string &type, const std::string &creator, const std::string &name = "");
// A 128-byte MacBinary III header with a valid CRC, followed by the two forks and their fill.
std::string MacBinaryHeaderBytes(const std::string &name, const std::string &type, const std::string &creator,
                                 uint32_t dataLength, uint32_t rsrcLength, uint32_t modified = 0);
std::string MacBinaryStream(const std::string &name, const std::string &type, const std::string &creator,
                            const std::string &dataFork, const std::string &rsrcFork, uint32_t modified = 0);
// Recomputes the CRC of a 128-byte header held at the start of `header`.
void FixMacBinaryCrc(std::string &header);

void WriteFile(const std::filesystem::path &path, const std::string &bytes);
std::string ReadFile(const std::filesystem::path &path);

// A fresh folder under the system's temporary folder, or under parent, removed with everything in
// it.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path &parent = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &Path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command line made by the test itself; its exit status.
int RunShell(const std::string &commandLine);

} // namespace qvzip::test
