#include "speech/asr/EncoderFrameView.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/NumberText.hpp"
#include "platform/dsp/Vector.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {

namespace {

bool frameFitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<const platform::MLMultiArray> encoderOutput, int validLength,
                                   int expectedHiddenSize) {
    const auto& shape = encoderOutput->shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " + platform::shapeDescription(shape));
    }
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported batch dimension: " + tolvane::numberText(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::shapeDescription(shape) +
                                         ", expected " + tolvane::numberText(expectedHiddenSize));
    }
    const auto& strides = encoderOutput->strides();
    timeStride_ = strides[static_cast<std::size_t>(timeAxis_)];
    hiddenStride_ = strides[static_cast<std::size_t>(hiddenAxis_)];
    const std::int64_t frames = std::min<std::int64_t>(shape[static_cast<std::size_t>(timeAxis_)], validLength);
    if (frames < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (encoderOutput->dataType() != platform::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::string(platform::caseName(encoderOutput->dataType())));
    }
    count_ = static_cast<int>(frames);
    basePointer_ = static_cast<const float*>(encoderOutput->dataPointer());
    timeBaseOffset_ = 0;
    hiddenSize_ = expectedHiddenSize;
    array_ = std::move(encoderOutput);
}

void EncoderFrameView::copyFrame(int at, float* destination, std::int64_t destinationStride) const {
    if (at < 0 || at >= count_)
        throw ASRError::processingFailed("Encoder frame index out of range: " + tolvane::numberText(at));
    const float* source = basePointer_ + static_cast<std::int64_t>(at) * timeStride_ + timeBaseOffset_;
    if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!frameFitsInt32(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!frameFitsInt32(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!frameFitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (destinationStride < 0) {
        throw ASRError::processingFailed("Invalid destination stride: " + tolvane::numberText(destinationStride));
    }
    if (hiddenStride_ == 1 && destinationStride == 1) {
        if (source != destination)
            std::memmove(destination, source, static_cast<std::size_t>(hiddenSize_) * sizeof(float));
        return;
    }
    platform::dsp::stridedCopy(source, static_cast<std::size_t>(hiddenStride_), destination,
                               static_cast<std::size_t>(destinationStride), static_cast<std::size_t>(hiddenSize_));
}

}  // namespace sonarith
