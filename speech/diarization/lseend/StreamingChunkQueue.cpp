#include "speech/diarization/lseend/StreamingChunkQueue.hpp"

#include "base/Error.hpp"

#include <algorithm>

namespace sonarith {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride),
      contextFloats_((leftContextLength + rightContextLength) * stride),
      chunkFloats_(chunkLength * stride),
      paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(leftContextLength * stride) {
    if (chunkLength < 1 || stride < 1 || leftContextLength < 0 || contextFloats_ < 0) {
        tolvane::fatal("StreamingChunkQueue: invalid geometry");
    }
    buffer_.reserve(std::size_t(2 * paddedChunkFloats_));
    buffer_.assign(std::size_t(leftContextFloats_), 0.0f);
}

void StreamingChunkQueue::makeRoom(std::size_t count) {
    if (buffer_.size() + count > buffer_.capacity() && head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
        head_ = 0;
    }
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(values.size());
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(float value, std::size_t count) {
    makeRoom(count);
    buffer_.insert(buffer_.end(), count, value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (unreadFloats() < paddedChunkFloats_) return std::nullopt;
    const std::span<const float> view(buffer_.data() + head_, std::size_t(paddedChunkFloats_));
    head_ += chunkFloats_;
    return view;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (unreadFloats() < paddedChunkFloats_) return std::nullopt;
    const std::int64_t chunks = (unreadFloats() - contextFloats_) / chunkFloats_;
    const std::span<const float> view(buffer_.data() + head_, std::size_t(chunks * chunkFloats_ + contextFloats_));
    head_ += chunks * chunkFloats_;
    return view;
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.assign(std::size_t(leftContextFloats_), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

bool StreamingChunkQueue::operator==(const StreamingChunkQueue& other) const {
    return stride_ == other.stride_ && contextFloats_ == other.contextFloats_ && chunkFloats_ == other.chunkFloats_ &&
           leftContextFloats_ == other.leftContextFloats_ &&
           std::equal(buffer_.begin() + head_, buffer_.end(), other.buffer_.begin() + other.head_,
                      other.buffer_.end());
}

}  // namespace sonarith
