#include "speech/asr/TdtDecoderState.hpp"

#include <exception>

#include "base/Error.hpp"
#include "speech/ml/ANEMemoryUtils.hpp"
#include "speech/ml/MLMultiArrayOperations.hpp"

namespace sonarith {

namespace {

std::shared_ptr<platform::MLMultiArray> zeroState(const std::vector<std::int64_t>& shape) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, platform::MLMultiArrayDataType::float32, true);
    resetData(*array, 0);
    return array;
}

std::shared_ptr<platform::MLMultiArray> decoderStateOutput(const platform::MLFeatureProvider& output, const char* name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(zeroState({decoderLayers, 1, hiddenSize})), cellState(zeroState({decoderLayers, 1, hiddenSize})) {}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& error) {
        tolvane::fatal(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

TdtDecoderState TdtDecoderState::from(const TdtDecoderState& source) {
    auto copyOf = [](const platform::MLMultiArray& array) {
        auto copy = ANEMemoryUtils::createAlignedArray(array.shape(), platform::MLMultiArrayDataType::float32, false);
        copyData(*copy, array);
        return copy;
    };
    auto hidden = copyOf(*source.hiddenState);
    auto cell = copyOf(*source.cellState);
    TdtDecoderState copy = source;
    copy.hiddenState = std::move(hidden);
    copy.cellState = std::move(cell);
    copy.predictorOutput = nullptr;
    return copy;
}

void TdtDecoderState::update(const platform::MLFeatureProvider& output) {
    if (auto h = decoderStateOutput(output, "h_out")) hiddenState = std::move(h);
    if (auto c = decoderStateOutput(output, "c_out")) cellState = std::move(c);
}

}  // namespace sonarith
