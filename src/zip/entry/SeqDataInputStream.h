#pragma once

#include <cstdint>
#include <string>

namespace qvzip {

// A sequential source of bytes. Each stream records its own error: an operation that fails
// records it and answers false.
class SeqDataInputStream {
public:
    virtual ~SeqDataInputStream() = default;
    // True when the source is ready; opening an open stream changes nothing.
    virtual bool Open() = 0;
    // Up to n bytes from the current position; fewer at the end, "" at or past it. Reading a
    // stream that is not open raises RuntimeException.
    virtual std::string Read(size_t n) = 0;
    // Moves the position by n bytes; false when it did not get there or an error is recorded.
    virtual bool Skip(int64_t n) = 0;
    // True at the end of the source and while the stream is not open.
    virtual bool Eof() const = 0;
    virtual void Close() = 0;
    virtual bool HadError() const = 0;
    virtual void ClearError() = 0;
    virtual void GetErrorDescription(int &code, std::string &text) const = 0;
    // The system's error number behind the recorded error; 0 when there is none or the system did
    // not give one.
    virtual int SystemError() const { return 0; }
};

} // namespace qvzip
