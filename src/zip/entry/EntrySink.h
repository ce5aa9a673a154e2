#pragma once

#include "zip/entry/MacBinaryHeader.h"

#include <cstdint>
#include <string_view>

namespace qvzip {

class SeqDataOutputStream;

// Where the decoded bytes of an entry go, range by range. Unsplit, every byte goes to the data
// output. A split MacBinary entry is, in order, its 128-byte header, the data fork, the fill up
// to the resource fork, the resource fork and whatever follows it: the data fork goes to the data
// output, the resource fork to the resource output and the rest nowhere.
class EntrySink {
public:
    enum class Step { Ready, DataCloseFailed, RsrcOpenFailed };

    // `first` receives unsplit bytes and the data fork: `data` once opened, or none.
    EntrySink(SeqDataOutputStream *first, SeqDataOutputStream *data, SeqDataOutputStream *rsrc)
        : output(first), dataOut(data), rsrcOut(rsrc) {}

    // Sends what follows the header to the forks that `header` declares.
    void Split(const MacBinaryHeader &header);
    // Chooses the next range: `n` bytes, at most `want` of the `left` still to come, that all go
    // to one place; `consumed` bytes have been taken so far. Entering the resource fork closes
    // the data output and opens the resource output.
    Step Next(uint64_t want, uint64_t left, uint64_t consumed, uint64_t &n);
    // Writes the chosen range where it goes; true when it was taken or goes nowhere.
    bool Write(std::string_view piece) const;

private:
    Step EnterResourceFork();

    SeqDataOutputStream *output;
    SeqDataOutputStream *dataOut;
    SeqDataOutputStream *rsrcOut;
    bool split = false;
    uint64_t dataLeft = 0;
    uint64_t resourceStart = 0;
    uint64_t resourceLeft = 0;
    bool resourceOpened = false;
};

} // namespace qvzip
