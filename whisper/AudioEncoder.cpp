#include "whisper/AudioEncoder.hpp"

#include "whisper/WhisperError.hpp"
#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

std::optional<std::int64_t> AudioEncoder::embedSize() const {
    return declaredDimension(model().get(), false, featurename::encoderOutputEmbeds, 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
    return declaredDimension(model().get(), false, featurename::encoderOutputEmbeds, 3);
}

std::shared_ptr<AudioEncoderOutputType> AudioEncoder::encodeFeatures(const FeatureExtractorOutputType& features,
                                                                     std::stop_token stop) {
    const MultiArray array = multiArrayOf(features);
    if (!array) throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
    MultiArray embeddings = encodeFeatures(array, std::move(stop));
    if (!embeddings) return nullptr;
    return std::make_shared<MultiArrayValue>(std::move(embeddings));
}

MultiArray AudioEncoder::encodeFeatures(const MultiArray& features, std::stop_token stop) {
    // This prediction's own reference: an unload meanwhile does not pull the model away.
    const auto held = model();
    if (!held) throw WhisperError::modelsUnavailable("Models are unavailable");
    const AudioEncoderInput input(features);
    return predictStageOutput(*held, input, featurename::encoderOutputEmbeds, "EncodeAudio",
                              quorvexcore::Logging::AudioEncoding::signposter(), stop);
}

}  // namespace lyrebox
