#include "speech/diarization/sortformer/OfflineSortformerModels.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"

#include "base/Elapsed.hpp"

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"
#include "speech/diarization/sortformer/SortformerModels.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"
#include "speech/ml/ModelFiles.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

const AppLogger& offlineSortformerModelsLogger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

using tolvane::secondsSince;


}  // namespace

struct OfflineSortformerModels::Inputs {
    ANEMemoryOptimizer optimizer;
    std::shared_ptr<MLMultiArray> mel, melLength;
};

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      platform::MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    auto model = loadSortformerModel(modelPath, computeUnits);
    const double elapsed = secondsSince(start);
    // The offline diarizer's category, as the local load is its own step.
    static const AppLogger diarizerLogger("OfflineSortformerDiarizer");
    diarizerLogger.info("Loaded offline Sortformer model in " + decimalText(elapsed, 2) +
                        "s (computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     platform::MLComputeUnits computeUnits,
                                                                     const DownloadProgressHandler& progressHandler,
                                                                     std::stop_token stop) {
    const auto start = Clock::now();
    const fs::path directory = cacheDirectory.value_or(defaultModelsDirectory());
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineSortformerModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    auto model = loadSortformerBundleFromHub(bundle, directory, computeUnits, progressHandler, stop);
    if (!model) throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double elapsed = secondsSince(start);
    offlineSortformerModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + decimalText(elapsed, 2) + "s");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<platform::MLModel> main, double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      config_(config),
      inputs_(std::make_shared<Inputs>()) {
    inputs_->mel = inputs_->optimizer.createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                         MLMultiArrayDataType::float32);
    inputs_->melLength = inputs_->optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

const std::shared_ptr<MLMultiArray>& OfflineSortformerModels::melArray() const { return inputs_->mel; }
const std::shared_ptr<MLMultiArray>& OfflineSortformerModels::melLengthArray() const { return inputs_->melLength; }

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor, int validMelFrames) {
    const std::size_t window = std::size_t(std::max(config_.windowMelFrames(), 0));
    const std::size_t bins = std::size_t(std::max(config_.melFeatures, 0));
    std::size_t n = std::min<std::size_t>(window, std::size_t(std::max(validMelFrames, 0)));
    if (bins > 0) n = std::min(n, melTimeMajor.size() / bins);

    // Through the array's strides (aligned rows may be padded).
    auto* mel = static_cast<float*>(inputs_->mel->dataPointer());
    const auto& strides = inputs_->mel->strides();
    const std::size_t binStride = std::size_t(strides[1]);
    const std::size_t frameStride = std::size_t(strides[2]);
    for (std::size_t j = 0; j < bins; ++j) {
        float* row = mel + j * binStride;
        for (std::size_t t = 0; t < n; ++t) row[t * frameStride] = melTimeMajor[t * bins + j];
        for (std::size_t t = n; t < window; ++t) row[t * frameStride] = 0.0F;
    }
    inputs_->melLength->setValue(0, static_cast<double>(n));

    using platform::MLFeatureValue;
    const platform::MLDictionaryFeatureProvider input({
        {"mel", MLFeatureValue::fromMultiArray(inputs_->mel)},
        {"mel_length", MLFeatureValue::fromMultiArray(inputs_->melLength)},
    });
    const auto result = mainModel_->prediction(input);
    const auto preds = multiArrayOutput(*result, "speaker_preds");
    if (!preds || (preds->dataType() != MLMultiArrayDataType::float32 &&
                   preds->dataType() != MLMultiArrayDataType::float16)) {
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    }
    // The output comes from a downloaded file: it must cover every valid
    // output frame, which the diarizer reads.
    const std::size_t sub = std::size_t(std::max(config_.subsamplingFactor, 1));
    const std::size_t frames = std::min((n + sub - 1) / sub, std::size_t(std::max(config_.windowOutputFrames, 0)));
    if (std::size_t(preds->count()) < frames * std::size_t(std::max(config_.numSpeakers, 0))) {
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    }
    return leadingFloats(*preds, preds->count());
}

}  // namespace sonarith
