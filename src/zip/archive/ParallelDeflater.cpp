#include "zip/archive/ParallelDeflater.h"

#include "zip/archive/ZipExceptions.h"

#include <algorithm>
#include <thread>
#include <zlib.h>

namespace qvzip {

namespace {

// Blocks in flight at most: one per core, but no more than keeps memory well below 64 MB (each
// block holds about 800 KB while it is deflated: input, output and zlib's state).
constexpr size_t kMaxWindow = 32;

size_t Window() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWindow);
}

class RawDeflateStream {
public:
    RawDeflateStream() {
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            throw RuntimeException("the compressor cannot start");
    }
    ~RawDeflateStream() { deflateEnd(&stream); }
    RawDeflateStream(const RawDeflateStream &) = delete;
    RawDeflateStream &operator=(const RawDeflateStream &) = delete;

    z_stream stream{};
};

// Deflates one block: primed with the input before it, ended by a sync flush (the stream goes on
// in the next block) or, for the last block, by the end of the stream.
ParallelDeflater::Block DeflateBlock(const std::string &input, const std::string &dictionary, bool last) {
    RawDeflateStream deflater;
    z_stream &stream = deflater.stream;
    if (!dictionary.empty() &&
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef *>(dictionary.data()),
                             uInt(dictionary.size())) != Z_OK)
        throw RuntimeException("the compressor refused its dictionary");
    ParallelDeflater::Block block;
    block.length = input.size();
    // zlib answers its initial value for a null buffer, so an empty input must not reach it.
    if (!input.empty())
        block.crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(input.data()), input.size()));
    block.output.resize(deflateBound(&stream, uLong(input.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = uInt(input.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t produced = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(block.output.data() + produced);
        stream.avail_out = uInt(block.output.size() - produced);
        const int result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR)
            throw RuntimeException("the compressor failed");
        produced = block.output.size() - stream.avail_out;
        if (stream.avail_out > 0 && (!last || result == Z_STREAM_END))
            break;
        block.output.resize(block.output.size() * 2);
    }
    block.output.resize(produced);
    return block;
}

} // namespace

ParallelDeflater::ParallelDeflater(Sink sink) : sink_(std::move(sink)), window_(Window()) {
    pending_.reserve(kBlockSize);
}

void ParallelDeflater::Feed(std::string_view input) {
    fed_ += input.size();
    while (!input.empty()) {
        const size_t n = std::min(input.size(), kBlockSize - pending_.size());
        pending_.append(input.substr(0, n));
        input.remove_prefix(n);
        if (pending_.size() == kBlockSize)
            Submit(false);
    }
}

void ParallelDeflater::Finish() {
    Submit(true);
    while (!inFlight_.empty())
        WriteOldest();
}

// Hands the filled block to a worker, or deflates it here when it is the item's only block.
// The next block's dictionary is this one's tail.
void ParallelDeflater::Submit(bool last) {
    if (last && inFlight_.empty()) {
        Write(DeflateBlock(pending_, dictionary_, true));
        return;
    }
    if (inFlight_.size() >= window_)
        WriteOldest();
    std::string next =
        pending_.size() >= kDictionarySize ? pending_.substr(pending_.size() - kDictionarySize) : "";
    inFlight_.push_back(
        std::async(std::launch::async, DeflateBlock, std::move(pending_), std::move(dictionary_), last));
    dictionary_ = std::move(next);
    pending_.clear();
    pending_.reserve(kBlockSize);
}

void ParallelDeflater::WriteOldest() {
    const Block block = inFlight_.front().get();
    inFlight_.pop_front();
    Write(block);
}

void ParallelDeflater::Write(const Block &block) {
    crc_ = uint32_t(crc32_combine(crc_, block.crc, z_off_t(block.length)));
    sink_(block.output);
}

} // namespace qvzip
