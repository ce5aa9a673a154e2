/*
 * Steers each range of an entry's decoded bytes to the data output, the resource output or
 * nowhere, by counting down the fork lengths that Split takes from a MacBinary header. Next must
 * choose each range before Write sends it.
 */
#include "zip/entry/EntrySink.h"

#include "zip/entry/SeqDataOutputStream.h"

#include <algorithm>

namespace qvzip {

void EntrySink::Split(const MacBinaryHeader &header) {
    split = true;
    dataLeft = uint32_t(header.DataForkLength());
    resourceStart = header.ResourceForkStart();
    resourceLeft = uint32_t(header.ResourceForkLength());
}

EntrySink::Step EntrySink::Next(uint64_t want, uint64_t left, uint64_t consumed, uint64_t &n) {
    n = std::min(want, left);
    if (!split)
        return Step::Ready;
    if (dataLeft > 0) {
        n = std::min(want, dataLeft);
        dataLeft -= n;
    } else if (consumed < resourceStart) {
        // The fill before the resource fork is one range, not capped by want, and the cleared
        // output makes Write drop it.
        n = resourceStart - consumed;
        output = nullptr;
    } else if (resourceLeft > 0) {
        // The data output is closed and the resource output opened only on the first resource
        // range.
        const Step step = resourceOpened ? Step::Ready : EnterResourceFork();
        if (step != Step::Ready)
            return step;
        n = std::min(want, resourceLeft);
        resourceLeft -= n;
    } else {
        output = nullptr;
    }
    return Step::Ready;
}

EntrySink::Step EntrySink::EnterResourceFork() {
    if (dataOut != nullptr && !dataOut->Close())
        return Step::DataCloseFailed;
    if (rsrcOut != nullptr && !rsrcOut->Open())
        return Step::RsrcOpenFailed;
    output = rsrcOut;
    resourceOpened = true;
    return Step::Ready;
}

bool EntrySink::Write(std::string_view piece) const {
    return output == nullptr || output->Write(piece);
}

} // namespace qvzip
