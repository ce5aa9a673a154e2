/*
 * StringSource serves a fixed string through the sequential input interface and logs each size
 * asked of it, while StringSink appends whatever is written to a public string and counts its
 * opens and closes. Both need Open before Read or Write, which otherwise throw RuntimeException,
 * and both always report no error. A read past the end returns only what is left, and a sink told
 * to fail still keeps the bytes it was given.
 */
#pragma once

// Sequential streams over bytes held in memory, for tests and the fuzzer.

#include "zip/archive/ZipExceptions.h"
#include "zip/entry/SeqDataInputStream.h"
#include "zip/entry/SeqDataOutputStream.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qvzip::test {

class StringSource : public SeqDataInputStream {
public:
    explicit StringSource(std::string bytes, bool opens = true) : bytes_(std::move(bytes)), opens_(opens) {}

    bool Open() override {
        open_ = opens_;
        return open_;
    }
    std::string Read(size_t n) override {
        if (!open_)
            throw RuntimeException("not open");
        const size_t count = std::min(n, bytes_.size() - at_);
        // Logs n as asked, not the clamped count: with "abcde" and three bytes already read,
        // Read(10) logs 10, moves at_ to 5 and returns "de".
        reads.push_back(n);
        at_ += count;
        return bytes_.substr(at_ - count, count);
    }
    bool Skip(int64_t n) override {
        // Needs no Open and never moves past the end of the bytes.
        at_ = std::min(bytes_.size(), size_t(int64_t(at_) + n));
        return true;
    }
    bool Eof() const override { return !open_ || at_ >= bytes_.size(); }
    // The position is kept, so a later Open resumes where reading stopped.
    void Close() override { open_ = false; }
    bool HadError() const override { return false; }
    void ClearError() override {}
    void GetErrorDescription(int &code, std::string &text) const override {
        code = 0;
        text.clear();
    }

    // The byte counts asked for, in order.
    std::vector<size_t> reads;

private:
    std::string bytes_;
    size_t at_ = 0;
    bool opens_;
    bool open_ = false;
};

// Collects what is written, counts how it is opened and closed, and fails an open or every write
// on request.
class StringSink : public SeqDataOutputStream {
public:
    bool Open() override {
        ++opens;
        open_ = !failOpen;
        return open_;
    }
    bool Write(std::string_view data) override {
        if (!open_)
            throw RuntimeException("not open");
        // The bytes are kept even when failWrite makes the call report failure.
        bytes += data;
        return !failWrite;
    }
    // Goes through Write, so it throws when closed and obeys failWrite.
    bool Skip(int64_t n) override { return Write(std::string(size_t(n), '\0')); }
    bool Flush() override { return true; }
    bool Close() override {
        ++closes;
        open_ = false;
        return true;
    }
    bool HadError() const override { return false; }
    void ClearError() override {}
    void GetErrorDescription(int &code, std::string &text) const override {
        code = 0;
        text.clear();
    }

    std::string bytes;
    int opens = 0;
    int closes = 0;
    bool failOpen = false;
    bool failWrite = false;

private:
    bool open_ = false;
};

} // namespace qvzip::test
