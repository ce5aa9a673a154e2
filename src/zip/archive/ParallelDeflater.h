#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace qvzip {

// Deflates one item's bytes into a single raw deflate stream at zlib's default level, several
// blocks of the input at a time on worker threads. Each block is deflated on its own with the
// 32 KiB of input before it as its dictionary, so it finds the matches one deflater would, and
// ends on a byte boundary (a sync flush) except the last, which ends the stream; the blocks'
// outputs go to the sink strictly in input order. At most a fixed number of blocks is in flight,
// which bounds the memory whatever the item's size. An item of one block is deflated on the
// calling thread.
class ParallelDeflater {
public:
    // Takes the output in order; it may throw to stop the deflater.
    using Sink = std::function<void(std::string_view)>;

    // Destroying it waits for the blocks still in flight (a future of std::async does) and
    // drops their output.
    explicit ParallelDeflater(Sink sink);
    ParallelDeflater(const ParallelDeflater &) = delete;
    ParallelDeflater &operator=(const ParallelDeflater &) = delete;

    void Feed(std::string_view input);
    // Deflates what is left and hands every remaining output to the sink.
    void Finish();
    uint64_t Fed() const { return fed_; }
    // The CRC-32 of the input handed out so far, complete after Finish.
    uint32_t Crc() const { return crc_; }

    static constexpr size_t kBlockSize = 256 * 1024;
    static constexpr size_t kDictionarySize = 32 * 1024;

    struct Block {
        std::string output;
        uint32_t crc = 0;
        uint64_t length = 0;
    };

private:
    void Submit(bool last);
    void WriteOldest();
    void Write(const Block &block);

    Sink sink_;
    size_t window_;
    std::string pending_;
    std::string dictionary_;
    std::deque<std::future<Block>> inFlight_;
    uint64_t fed_ = 0;
    uint32_t crc_ = 0;
};

} // namespace qvzip
