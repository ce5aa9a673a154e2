#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvzip {

// Deflates an item's bytes into a single raw deflate stream at zlib's default level, several
// blocks of the input at a time on worker threads. Each block is deflated on its own with the
// 32 KiB of input before it as its dictionary, so it finds the matches one deflater would, and
// ends on a byte boundary (a sync flush) except the last, which ends the stream; the blocks'
// outputs go to the sink strictly in input order. At most one block per core is in flight, each
// in a slot (zlib's state and the block's buffers) that is reused for the blocks and items after
// it, which bounds the memory whatever the items' sizes and spares small items an allocation of
// zlib's state each. An item of one block is deflated on the calling thread.
class ParallelDeflater {
public:
    // Takes the output in order; it may throw to stop the item.
    using Sink = std::function<void(std::string_view)>;

    // Destroying it waits for the blocks still in flight (a future of std::async does).
    ParallelDeflater();
    ~ParallelDeflater();
    ParallelDeflater(const ParallelDeflater &) = delete;
    ParallelDeflater &operator=(const ParallelDeflater &) = delete;

    // Begins an item's stream; what a failed item left in flight is waited for and dropped.
    void Start(Sink output);
    void Feed(std::string_view input);
    // Deflates what is left and hands every remaining output to the sink.
    void Finish();
    uint64_t Fed() const { return fed_; }
    // The CRC-32 of the input handed out so far, complete after Finish.
    uint32_t Crc() const { return crc_; }

    static constexpr size_t kBlockSize = size_t{256} * 1024;
    static constexpr size_t kDictionarySize = size_t{32} * 1024;

    struct Slot;

private:
    static size_t Window();
    Slot &Filling();
    void Submit(bool last);
    void WriteOldest();
    void Write(Slot &slot);

    Sink sink;
    size_t window = Window();
    // Declared before the blocks in flight, which use them, so that they outlive them.
    std::vector<std::unique_ptr<Slot>> allSlots;
    std::vector<Slot *> freeSlots;
    Slot *filling = nullptr;
    std::string dictionary;
    struct InFlight {
        std::future<void> done;
        Slot *slot;
    };
    std::deque<InFlight> inFlight;
    uint64_t fed_ = 0;
    uint32_t crc_ = 0;
};

} // namespace qvzip
