/*
 * Writes zip archives by hand for tests. BuildArchive lays down each entry's local header,
 * optional data descriptor and data, then the central directory and end record, and records where
 * each part starts in a BuiltArchive. The other builders splice into a BuiltArchive by those
 * offsets and keep its offsets and the end record's counts in step with the bytes. Zip fields use
 * the little-endian helpers, MacBinary fields big-endian ones, and TempDir, ReadFile, WriteFile
 * and RunShell give tests a disposable folder and a shell.
 */
#include "ArchiveBuilder.h"

#include "zip/entry/MacBinaryHeader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <zlib.h>

namespace qvzip::test {

namespace fs = std::filesystem;

// Low byte first; the caller must already have two bytes at `at`, as nothing here grows the
// string.
void PutLE16(std::string &bytes, size_t at, uint16_t value) {
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void PutLE32(std::string &bytes, size_t at, uint32_t value) {
    PutLE16(bytes, at, uint16_t(value & 0xFFFF));
    PutLE16(bytes, at + 2, uint16_t(value >> 16));
}

// Shifts in the four bytes from last to first, so bytes 50 4b 03 04 give 0x04034b50.
uint32_t GetLE32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

namespace {

// Grows by two zero bytes, then overwrites them in place.
void AppendLE16(std::string &bytes, uint16_t value) {
    bytes.append(2, '\0');
    PutLE16(bytes, bytes.size() - 2, value);
}

void AppendLE32(std::string &bytes, uint32_t value) {
    bytes.append(4, '\0');
    PutLE32(bytes, bytes.size() - 4, value);
}

void PutBE32(std::string &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
}

// Zero fill up to the next multiple of 128; the outer % 128 leaves exact multiples alone: 130
// bytes get 126 more, 128 or 0 get none.
std::string Padded(const std::string &fork) {
    return fork + std::string((128 - fork.size() % 128) % 128, '\0');
}

} // namespace

uint32_t Crc32(const std::string &data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
}

std::string Deflate(const std::string &data) {
    z_stream stream{};
    // Negative window bits make zlib write raw DEFLATE with no zlib header or trailer, the form
    // zip entries hold.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole output, so one Z_FINISH call finishes the stream; the
    // resize below trims the rest.
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

BuiltArchive BuildArchive(const std::vector<EntrySpec> &entries, const std::string &comment) {
    BuiltArchive built;
    std::string &out = built.bytes;
    std::string directory;
    for (const EntrySpec &e : entries) {
        // Only method 8 is deflated; any other method value keeps the bytes as given.
        const std::string stored = e.method == 8 ? Deflate(e.data) : e.data;
        // CRC and uncompressed size always come from the plain data, whatever the method.
        const uint32_t crc = Crc32(e.data);
        // Bit 3 (value 8) is added to any flags the spec sets when a data descriptor follows.
        const uint16_t flags = uint16_t(e.flags | (e.dataDescriptor ? 8 : 0));
        const size_t local = out.size();
        built.localOffsets.push_back(local);
        AppendLE32(out, 0x04034b50);
        AppendLE16(out, e.versionNeeded);
        AppendLE16(out, flags);
        AppendLE16(out, e.method);
        AppendLE16(out, e.time);
        AppendLE16(out, e.date);
        // With a data descriptor the local CRC and both sizes are 0; the real values follow the
        // data.
        AppendLE32(out, e.dataDescriptor ? 0 : crc);
        AppendLE32(out, e.dataDescriptor ? 0 : uint32_t(stored.size()));
        AppendLE32(out, e.dataDescriptor ? 0 : uint32_t(e.data.size()));
        AppendLE16(out, uint16_t(e.name.size()));
        AppendLE16(out, uint16_t(e.extra.size()));
        out += e.name + e.extra + stored;
        if (e.dataDescriptor) {
            AppendLE32(out, 0x08074b50);
            AppendLE32(out, crc);
            AppendLE32(out, uint32_t(stored.size()));
            AppendLE32(out, uint32_t(e.data.size()));
        }
        // The central record always holds the real CRC and sizes, even where the local header has
        // zeros.
        std::string record;
        AppendLE32(record, 0x02014b50);
        AppendLE16(record, 0x031E);
        AppendLE16(record, e.versionNeeded);
        AppendLE16(record, flags);
        AppendLE16(record, e.method);
        AppendLE16(record, e.time);
        AppendLE16(record, e.date);
        AppendLE32(record, crc);
        AppendLE32(record, uint32_t(stored.size()));
        AppendLE32(record, uint32_t(e.data.size()));
        AppendLE16(record, uint16_t(e.name.size()));
        AppendLE16(record, uint16_t(e.extra.size()));
        AppendLE16(record, uint16_t(e.comment.size()));
        // Disk number start, internal and external attributes are all 0.
        AppendLE16(record, 0);
        AppendLE16(record, 0);
        AppendLE32(record, 0);
        // Points back to this entry's local header.
        AppendLE32(record, uint32_t(local));
        directory += record + e.name + e.extra + e.comment;
    }
    // The directory starts after the last entry's data; each record is 46 fixed bytes plus name,
    // extra field and comment, so a record named "a" with neither takes 47.
    const size_t start = out.size();
    size_t at = start;
    for (const EntrySpec &e : entries) {
        built.centralOffsets.push_back(at);
        at += 46 + e.name.size() + e.extra.size() + e.comment.size();
    }
    out += directory;
    built.endOffset = out.size();
    // End record: two disk numbers 0, the count on this disk and in total, directory size and
    // start, comment length.
    AppendLE32(out, 0x06054b50);
    AppendLE16(out, 0);
    AppendLE16(out, 0);
    AppendLE16(out, uint16_t(entries.size()));
    AppendLE16(out, uint16_t(entries.size()));
    AppendLE32(out, uint32_t(directory.size()));
    AppendLE32(out, uint32_t(start));
    AppendLE16(out, uint16_t(comment.size()));
    out += comment;
    return built;
}

std::string CentralRecordBytes(const BuiltArchive &archive, size_t index) {
    // A record runs to the next record's start, or for the last one to endOffset.
    const size_t end =
        index + 1 < archive.centralOffsets.size() ? archive.centralOffsets[index + 1] : archive.endOffset;
    return archive.bytes.substr(archive.centralOffsets[index], end - archive.centralOffsets[index]);
}

BuiltArchive BuildArchiveOfDirectorySize(size_t count, uint16_t sizeLow, const std::string &comment) {
    constexpr size_t kRecordSize = 46;
    // Each record is 46 bytes plus a 5-digit name, and `longer` names get a sixth digit, so the
    // size is count × 51 + longer. Unsigned wraparound keeps this right modulo 0x10000: count 10
    // and sizeLow 515 give longer 5; sizeLow 500 gives 65526, which throws.
    const size_t longer = (sizeLow - count * (kRecordSize + 5)) % 0x10000;
    if (longer > count)
        throw std::invalid_argument("too few entries for that directory size");
    std::vector<EntrySpec> entries;
    for (size_t i = 0; i < count; ++i) {
        char name[8];
        // The 8-byte buffer holds six digits and the terminator.
        std::snprintf(name, sizeof name, i < longer ? "%06zu" : "%05zu", i);
        entries.push_back({.name = name});
    }
    return BuildArchive(entries, comment);
}

void AppendCentralRecord(BuiltArchive &archive, const std::string &record) {
    // Keeps the end record and comment, cuts them off, adds the record, then puts them back with
    // new counts.
    std::string end = archive.bytes.substr(archive.endOffset);
    archive.bytes.resize(archive.endOffset);
    archive.centralOffsets.push_back(archive.endOffset);
    archive.bytes += record;
    archive.endOffset = archive.bytes.size();
    const uint16_t count = uint16_t(archive.centralOffsets.size());
    PutLE16(end, 8, count);
    PutLE16(end, 10, count);
    // Needs at least one record; the directory's start offset is unchanged.
    PutLE32(end, 12, uint32_t(archive.endOffset - archive.centralOffsets.front()));
    archive.bytes += end;
}

void AddZip64EndRecord(BuiltArchive &archive, uint64_t count, uint16_t endCount) {
    const size_t start = archive.centralOffsets.front();
    const uint64_t size = archive.endOffset - start;
    std::string records;
    // ZIP64 end record of 56 bytes; 44 counts what follows its first 12, ending in counts, size
    // and start as 64-bit values.
    AppendLE32(records, 0x06064b50);
    AppendLE32(records, 44);
    AppendLE32(records, 0);
    AppendLE16(records, 45);
    AppendLE16(records, 45);
    AppendLE32(records, 0);
    AppendLE32(records, 0);
    // Each 64-bit value goes low word first.
    for (uint64_t value : {count, count, size, uint64_t(start)}) {
        AppendLE32(records, uint32_t(value));
        AppendLE32(records, uint32_t(value >> 32));
    }
    // Locator: disk 0, then the ZIP64 record's offset, which is the old end offset since the
    // records go in there, and 1 disk.
    AppendLE32(records, 0x07064b50);
    AppendLE32(records, 0);
    AppendLE32(records, uint32_t(archive.endOffset));
    AppendLE32(records, 0);
    AppendLE32(records, 1);
    // The end record moves 76 bytes on; endOffset follows it.
    archive.bytes.insert(archive.endOffset, records);
    archive.endOffset += records.size();
    // Only the two 16-bit counts change; the end record's size and start stay as they were.
    PutLE16(archive.bytes, archive.endOffset + 8, endCount);
    PutLE16(archive.bytes, archive.endOffset + 10, endCount);
}

std::string ZpitRecord(const std::string &type, const std::string &creator, const std::string &name) {
    std::string record;
    AppendLE16(record, name.empty() ? 0x2705 : 0x2605);
    // The length counts the bytes after the 4-byte header: 12 for "ZPIT", type and creator, or 13
    // plus the name for the length byte and name, so "ab" gives 15. Type and creator must be 4
    // bytes each.
    AppendLE16(record, uint16_t(name.empty() ? 12 : 13 + name.size()));
    record += "ZPIT";
    if (!name.empty())
        record += char(name.size()) + name;
    return record + type + creator;
}

void FixMacBinaryCrc(std::string &header) {
    // CRC of the first 124 bytes, stored high byte first at 124.
    const uint16_t crc = MacBinaryCrc(reinterpret_cast<const uint8_t *>(header.data()), 124);
    header[124] = char(crc >> 8);
    header[125] = char(crc & 0xFF);
}

std::string MacBinaryHeaderBytes(const std::string &name, const std::string &type, const std::string &creator,
                                 uint32_t dataLength, uint32_t rsrcLength, uint32_t modified) {
    std::string header(128, '\0');
    header[1] = char(name.size());
    // replace keeps the header at 128 bytes as long as the name fits.
    header.replace(2, name.size(), name);
    header.replace(65, 4, type);
    header.replace(69, 4, creator);
    // Fork lengths and modified time, big-endian.
    PutBE32(header, 83, dataLength);
    PutBE32(header, 87, rsrcLength);
    PutBE32(header, 95, modified);
    header.replace(102, 4, "mBIN");
    header[122] = char(130);
    header[123] = char(129);
    // Last, since the CRC covers every byte set above.
    FixMacBinaryCrc(header);
    return header;
}

std::string MacBinaryStream(const std::string &name, const std::string &type, const std::string &creator,
                            const std::string &dataFork, const std::string &rsrcFork, uint32_t modified) {
    // The header holds the unpadded lengths; each fork is padded to 128 bytes.
    return MacBinaryHeaderBytes(name, type, creator, uint32_t(dataFork.size()), uint32_t(rsrcFork.size()),
                                modified) +
           Padded(dataFork) + Padded(rsrcFork);
}

void WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Copies the whole file through its buffer in one step.
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir(const fs::path &parent) {
    std::string pattern = (parent / "qvzip-test-XXXXXX").string();
    // mkdtemp fills in the X characters in the string's own writable buffer.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors go into an error code, so the destructor never throws.
    std::error_code ignored;
    // Restores write permission first, since tests may leave read-only folders that remove_all
    // couldn't empty.
    RunShell("chmod -R u+w '" + path_.string() + "' 2>/dev/null");
    fs::remove_all(path_, ignored);
}

int RunShell(const std::string &commandLine) {
    const int status = std::system(commandLine.c_str());
    // The exit code when the shell exited normally, -1 otherwise, such as when a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qvzip::test
