#pragma once
// A float queue that yields overlapping fixed-size chunks: each chunk handed
// out is `paddedChunkFloats` long (the chunk plus its left and right context)
// and taking it advances the read position by `chunkFloats` only. A fresh or
// reset queue holds the left context as zeros. Counts are in floats; an item
// (a sample, a feature frame) is `stride` floats.
//
// A chunk view points into the buffer and is invalidated by the next append
// or reset. A value type: copies are independent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonarith {

class StreamingChunkQueue {
public:
    // Lengths in items; a negative right context is allowed while the total
    // context is not negative (a programming error otherwise, as are a chunk
    // length or stride below 1).
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    void append(float value, std::size_t count);

    // The next padded chunk, or nothing when fewer floats are unread.
    [[nodiscard]] std::optional<std::span<const float>> popNextChunk();
    // Every complete chunk as one view, context included, or nothing.
    [[nodiscard]] std::optional<std::span<const float>> popAllChunks();
    void reset();

    [[nodiscard]] std::int64_t readyChunks() const;
    [[nodiscard]] std::int64_t unreadFloats() const { return std::int64_t(buffer_.size()) - head_; }
    [[nodiscard]] bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }
    // No floats held at all; consumed floats not yet compacted count as held.
    [[nodiscard]] bool isEmpty() const { return buffer_.empty(); }

    [[nodiscard]] std::int64_t stride() const { return stride_; }
    [[nodiscard]] std::int64_t contextFloats() const { return contextFloats_; }
    [[nodiscard]] std::int64_t chunkFloats() const { return chunkFloats_; }
    [[nodiscard]] std::int64_t paddedChunkFloats() const { return paddedChunkFloats_; }
    [[nodiscard]] std::int64_t leftContextFloats() const { return leftContextFloats_; }

    bool operator==(const StreamingChunkQueue& other) const;

private:
    void makeRoom(std::size_t count);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t paddedChunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

}  // namespace sonarith
