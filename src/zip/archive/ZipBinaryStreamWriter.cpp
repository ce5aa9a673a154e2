/*
 * Passes compressor output to the archive file: each Write runs the CRC over all it is handed,
 * drops leading bytes until the discard count is used up, and writes the rest at the running
 * position.
 */
#include "zip/archive/ZipBinaryStreamWriter.h"

#include <zlib.h>

namespace qvzip {

ZipBinaryStreamWriter::ZipBinaryStreamWriter(qvfiles::WritableFile &file, uint64_t position, uint32_t discard)
    : discardLeadingBytes(discard), binstream(file), start_(position), position_(position) {}

void ZipBinaryStreamWriter::Write(std::string_view data) {
    if (calcCRC)
        crc_ = uint32_t(crc32_z(crc_, reinterpret_cast<const Bytef *>(data.data()), data.size()));
    // With 10 bytes left to drop and 4 handed over, 6 remain to drop and nothing is written.
    if (data.size() < discardLeadingBytes) {
        discardLeadingBytes -= uint32_t(data.size());
        return;
    }
    data.remove_prefix(discardLeadingBytes);
    discardLeadingBytes = 0;
    written += data.size();
    // After a failed write, later data is still counted but no longer written.
    if (data.empty() || failed)
        return;
    failed = !binstream.WriteAt(position_, data.data(), data.size());
    if (!failed)
        position_ += data.size();
}

} // namespace qvzip
