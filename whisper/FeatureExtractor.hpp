#pragma once
// The first model stage of every window: the "MelSpectrogram" model turns a
// window of 16 kHz mono samples into its log-mel spectrogram.
//
//   FeatureExtractor extractor;
//   extractor.loadModel(folder / "MelSpectrogram.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, false);
//   const auto window = processor.padOrTrim(samples, 0, extractor.windowSamples().value_or(480'000));
//   const auto mel = extractor.logMelSpectrogram(*window, stop);
//
// The window length and the number of mel bands are read from the loaded
// model's description on every access; nothing is padded or reshaped here.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "whisper/MLModelTypes.hpp"
#include "whisper/WhisperMLModel.hpp"

namespace lyrebox {

class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;

    [[nodiscard]] virtual std::optional<std::int64_t> melCount() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> windowSamples() const = 0;
    // The spectrogram of the window, or null when the model gives none.
    [[nodiscard]] virtual std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(
        const AudioProcessorOutputType& fromAudio, std::stop_token stop = {}) = 0;
};

class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
public:
    FeatureExtractor() = default;

    [[nodiscard]] std::shared_ptr<platform::MLModel> model() const override { return model_.load(); }
    void setModel(std::shared_ptr<platform::MLModel> model) override { model_.store(std::move(model)); }

    // Dimension 1 of the declared shape of the output "melspectrogram_features".
    [[nodiscard]] std::optional<std::int64_t> melCount() const override;
    // Dimension 0 of the declared shape of the input "audio".
    [[nodiscard]] std::optional<std::int64_t> windowSamples() const override;

    // Fails with WhisperError: audioProcessingFailed ("FeatureExtractor input
    // must be MLMultiArray") for another kind of value, then modelsUnavailable
    // ("Models are unavailable") without a model; then throws
    // tolvane::CancellationError when `stop` is set, before predicting. The
    // prediction's own failure passes on unchanged. One "ExtractAudioFeatures"
    // signpost interval per prediction.
    [[nodiscard]] std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(
        const AudioProcessorOutputType& fromAudio, std::stop_token stop = {}) override;

private:
    ModelSlot model_;
};

}  // namespace lyrebox
