#pragma once
// The second model stage of every window: the "AudioEncoder" model turns a
// log-mel spectrogram into the embeddings the text decoder attends to.
// Its embedding width and sequence length are read from the loaded model's
// description on every access.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "whisper/MLModelTypes.hpp"
#include "whisper/WhisperMLModel.hpp"

namespace lyrebox {

class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;

    [[nodiscard]] virtual std::optional<std::int64_t> embedSize() const = 0;
    // The embeddings of the spectrogram, or null when the model gives none.
    [[nodiscard]] virtual std::shared_ptr<AudioEncoderOutputType> encodeFeatures(
        const FeatureExtractorOutputType& features, std::stop_token stop = {}) = 0;
};

class AudioEncoder : public AudioEncoding, public WhisperMLModel {
public:
    AudioEncoder() = default;

    [[nodiscard]] std::shared_ptr<platform::MLModel> model() const override { return model_.load(); }
    void setModel(std::shared_ptr<platform::MLModel> model) override { model_.store(std::move(model)); }

    // Dimensions 1 and 3 of the declared shape of the output "encoder_output_embeds".
    [[nodiscard]] std::optional<std::int64_t> embedSize() const override;
    [[nodiscard]] std::optional<std::int64_t> sequenceLength() const;

    // Fails with WhisperError::audioProcessingFailed ("AudioEncoder input
    // must be MLMultiArray") for another kind of value, whether or not a
    // model is loaded; then as the form below.
    [[nodiscard]] std::shared_ptr<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features,
                                                                         std::stop_token stop = {}) override;
    // Fails with WhisperError::modelsUnavailable ("Models are unavailable")
    // without a model, then throws tolvane::CancellationError when `stop` is
    // set, before predicting; the prediction's own failure passes on
    // unchanged. One "EncodeAudio" signpost interval per prediction. Null
    // when the output lacks "encoder_output_embeds".
    [[nodiscard]] MultiArray encodeFeatures(const MultiArray& features, std::stop_token stop = {});

private:
    ModelSlot model_;
};

}  // namespace lyrebox
