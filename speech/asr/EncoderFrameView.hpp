#pragma once
// A read-only view over the Parakeet encoder's output tensor that copies one
// frame (one hidden vector) at a time into a caller's buffer, whether the
// encoder laid its output out as [1, hidden, time] or [1, time, hidden] and
// whatever padding its strides carry. Shape, type and strides are checked
// once when the view is built; each copy is one block move or one strided
// BLAS copy, without allocation.

#include <cstdint>
#include <memory>

#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

class EncoderFrameView {
public:
    // Throws ASRError.processingFailed, tested in this order: "Invalid encoder
    // output shape: [..]" (not three dimensions), "Unsupported batch
    // dimension: n", "Encoder hidden size mismatch: [..], expected n" (axis 1
    // is taken as hidden when both axes fit), "Encoder output has no frames"
    // (min(time, validLength) below 1), "Unsupported encoder output type: t"
    // (not 32-bit float).
    EncoderFrameView(std::shared_ptr<const platform::MLMultiArray> encoderOutput, int validLength,
                     int expectedHiddenSize);

    // Writes the `hiddenSize` values of frame `at` to destination[0],
    // destination[destinationStride], ... Throws ASRError.processingFailed:
    // "Encoder frame index out of range: i", "Invalid hidden stride: 0",
    // "Invalid destination stride: s" for a negative stride, or "Hidden size",
    // "Hidden stride", "Destination stride" + " exceeds supported range" for a
    // count beyond 32 bits; the destination is then untouched.
    void copyFrame(int at, float* destination, std::int64_t destinationStride) const;

    [[nodiscard]] int hiddenSize() const noexcept { return hiddenSize_; }
    // Usable frames: the smaller of the tensor's time dimension and the valid length.
    [[nodiscard]] int count() const noexcept { return count_; }
    [[nodiscard]] const std::shared_ptr<const platform::MLMultiArray>& array() const noexcept { return array_; }
    [[nodiscard]] int timeAxis() const noexcept { return timeAxis_; }
    [[nodiscard]] int hiddenAxis() const noexcept { return hiddenAxis_; }
    [[nodiscard]] std::int64_t timeStride() const noexcept { return timeStride_; }
    [[nodiscard]] std::int64_t hiddenStride() const noexcept { return hiddenStride_; }
    // Element offset added to every frame's start: 0, since the runtime's
    // arrays never carry negative strides.
    [[nodiscard]] std::int64_t timeBaseOffset() const noexcept { return timeBaseOffset_; }
    [[nodiscard]] const float* basePointer() const noexcept { return basePointer_; }

private:
    int hiddenSize_ = 0;
    int count_ = 0;
    std::shared_ptr<const platform::MLMultiArray> array_;
    int timeAxis_ = 2;
    int hiddenAxis_ = 1;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
    std::int64_t timeBaseOffset_ = 0;
    const float* basePointer_ = nullptr;
};

}  // namespace sonarith
