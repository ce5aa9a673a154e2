#pragma once

#include "platform/files/WritableFile.h"

#include <cstdint>
#include <string_view>

namespace qvzip {

// The sink of the compressor while an item is stored: appends what it is handed to the archive
// file at its own position, dropping a fixed number of leading bytes of the whole output, counts
// what it wrote and, when asked, continues a CRC-32 over everything it is handed.
class ZipBinaryStreamWriter {
public:
    ZipBinaryStreamWriter(qvfiles::WritableFile &file, uint64_t position, uint32_t discardLeadingBytes);

    void EnableCRCCalculation() { calcCRC = true; }
    uint32_t CRC() const { return crc_; }
    // Bytes handed over minus those dropped.
    uint64_t BytesWritten() const { return written; }
    // Where the next byte goes. It stops moving at the first write the file does not take, so
    // that it then differs from the start plus BytesWritten.
    uint64_t Position() const { return position_; }
    uint64_t Start() const { return start_; }
    void Write(std::string_view data);
    void Close() {}
    // The writer reports nothing to the compressor: a short write shows in BytesWritten.
    int32_t LastError() const { return 0; }
    int32_t ErrorValue() const { return LastError(); }

private:
    bool calcCRC = false;
    uint32_t crc_ = 0;
    uint64_t written = 0;
    uint32_t discardLeadingBytes;
    qvfiles::WritableFile &binstream;
    uint64_t start_;
    uint64_t position_;
    bool failed = false;
};

} // namespace qvzip
