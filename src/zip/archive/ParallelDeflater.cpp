#include "zip/archive/ParallelDeflater.h"

#include "zip/archive/ZipExceptions.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <zlib.h>

namespace qvzip {

namespace {

// Blocks in flight at most: one per core, but no more than keeps memory well below 64 MB (a slot
// holds about 900 KB: input, dictionary, output and zlib's state).
constexpr size_t kMaxWindow = 32;

} // namespace

size_t ParallelDeflater::Window() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWindow);
}

// One block's input, the input before it, its output and CRC-32, and the deflater that makes it.
struct ParallelDeflater::Slot {
    Slot() {
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            throw RuntimeException("the compressor cannot start");
    }
    ~Slot() { deflateEnd(&stream); }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;

    void Deflate(bool last);
    void Clear() {
        input.clear();
        produced = 0;
    }

    z_stream stream{};
    std::string input;
    std::string dictionary;
    std::vector<Bytef> output;
    size_t produced = 0;
    uint32_t crc = 0;
};

// Deflates the input primed with the dictionary, ended by a sync flush (the stream goes on in
// the next block) or, for the last block, by the end of the stream.
void ParallelDeflater::Slot::Deflate(bool last) {
    if (deflateReset(&stream) != Z_OK ||
        (!dictionary.empty() &&
         deflateSetDictionary(&stream, reinterpret_cast<const Bytef *>(dictionary.data()),
                              uInt(dictionary.size())) != Z_OK))
        throw RuntimeException("the compressor cannot start");
    // zlib answers its initial value for a null buffer, so an empty input must not reach it.
    crc =
        input.empty() ? 0 : uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(input.data()), input.size()));
    stream.next_in = reinterpret_cast<Bytef *>(input.data());
    stream.avail_in = uInt(input.size());
    // Room for the block's worst case and the flush marker; the buffers keep their size for the
    // blocks after it, so an item's slots allocate once.
    output.resize(std::max<size_t>(output.size(), deflateBound(&stream, uLong(input.size())) + 64));
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        stream.next_out = output.data() + produced;
        stream.avail_out = uInt(output.size() - produced);
        const int result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR)
            throw RuntimeException("the compressor failed");
        produced = output.size() - stream.avail_out;
        if (stream.avail_out > 0 && (!last || result == Z_STREAM_END))
            return;
        output.resize(output.size() * 2);
    }
}

ParallelDeflater::ParallelDeflater() = default;
ParallelDeflater::~ParallelDeflater() = default;

void ParallelDeflater::Start(Sink output) {
    for (auto &block : inFlight) {
        block.done.wait();
        freeSlots.push_back(block.slot);
    }
    inFlight.clear();
    if (filling != nullptr)
        freeSlots.push_back(std::exchange(filling, nullptr));
    sink = std::move(output);
    dictionary.clear();
    fed_ = 0;
    crc_ = 0;
}

void ParallelDeflater::Feed(std::string_view input) {
    fed_ += input.size();
    while (!input.empty()) {
        Slot &slot = Filling();
        const size_t n = std::min(input.size(), kBlockSize - slot.input.size());
        slot.input.append(input.substr(0, n));
        input.remove_prefix(n);
        if (slot.input.size() == kBlockSize)
            Submit(false);
    }
}

void ParallelDeflater::Finish() {
    Filling();
    Submit(true);
    while (!inFlight.empty())
        WriteOldest();
}

// The slot being filled: a free one, a new one while the window is not full, else the oldest
// block's once it is written.
ParallelDeflater::Slot &ParallelDeflater::Filling() {
    if (filling != nullptr)
        return *filling;
    if (freeSlots.empty() && allSlots.size() < window) {
        allSlots.push_back(std::make_unique<Slot>());
        freeSlots.push_back(allSlots.back().get());
    }
    if (freeSlots.empty())
        WriteOldest();
    filling = freeSlots.back();
    freeSlots.pop_back();
    filling->Clear();
    return *filling;
}

// Hands the filled block to a worker, or deflates it here when it is the item's only block. The
// next block's dictionary is this one's tail, copied now: the slot is reused once it is written.
void ParallelDeflater::Submit(bool last) {
    Slot &slot = *filling;
    filling = nullptr;
    slot.dictionary.assign(dictionary);
    if (last && inFlight.empty()) {
        freeSlots.push_back(&slot);
        slot.Deflate(true);
        Write(slot);
        return;
    }
    const std::string_view input = slot.input;
    dictionary.assign(input.substr(input.size() - std::min(input.size(), kDictionarySize)));
    inFlight.push_back({std::async(std::launch::async, [&slot, last] { slot.Deflate(last); }), &slot});
}

void ParallelDeflater::WriteOldest() {
    InFlight oldest = std::move(inFlight.front());
    inFlight.pop_front();
    freeSlots.push_back(oldest.slot);
    oldest.done.get();
    Write(*oldest.slot);
}

void ParallelDeflater::Write(Slot &slot) {
    crc_ = uint32_t(crc32_combine(crc_, slot.crc, z_off_t(slot.input.size())));
    sink({reinterpret_cast<const char *>(slot.output.data()), slot.produced});
}

} // namespace qvzip
