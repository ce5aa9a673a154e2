#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvzip {

// A sequential sink of bytes. Each stream records its own error: an operation that fails
// records it and answers false.
class SeqDataOutputStream {
public:
    virtual ~SeqDataOutputStream() = default;
    // Opens the sink empty; true when it is ready. Opening an open stream changes nothing.
    virtual bool Open() = 0;
    // True when every byte was taken. Writing to a stream that is not open raises RuntimeException.
    virtual bool Write(std::string_view data) = 0;
    // Moves the write position forward by n bytes; the sink grows to cover it. Raises
    // RuntimeException on a stream that is not open.
    virtual bool Skip(int64_t n) = 0;
    // Checks that nothing written was lost so far; pushes nothing to the disk. Raises
    // RuntimeException on a stream that is not open.
    virtual bool Flush() = 0;
    // True when the stream closed cleanly; a stream that is not open answers true unless it
    // has an error recorded.
    virtual bool Close() = 0;
    virtual bool HadError() const = 0;
    virtual void ClearError() = 0;
    virtual void GetErrorDescription(int &code, std::string &text) const = 0;
    // The system's error number behind the stream's failure (no space, an I/O error, ...); 0 when
    // it has not failed or its failure was not the system's.
    virtual int SystemError() const { return 0; }
};

} // namespace qvzip
