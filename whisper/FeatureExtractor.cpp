#include "whisper/FeatureExtractor.hpp"

#include "whisper/WhisperError.hpp"
#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

std::optional<std::int64_t> FeatureExtractor::melCount() const {
    return declaredDimension(model().get(), false, featurename::melspectrogramFeatures, 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
    return declaredDimension(model().get(), true, featurename::audio, 0);
}

std::shared_ptr<FeatureExtractorOutputType> FeatureExtractor::logMelSpectrogram(
    const AudioProcessorOutputType& fromAudio, std::stop_token stop) {
    MultiArray audio = multiArrayOf(fromAudio);
    if (!audio) throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
    // This prediction's own reference: an unload meanwhile does not pull the model away.
    const auto held = model();
    if (!held) throw WhisperError::modelsUnavailable("Models are unavailable");
    const MelSpectrogramInput input(std::move(audio));
    MultiArray features = predictStageOutput(*held, input, featurename::melspectrogramFeatures, "ExtractAudioFeatures",
                                             quorvexcore::Logging::FeatureExtractor::signposter(), stop);
    if (!features) return nullptr;
    return std::make_shared<MultiArrayValue>(std::move(features));
}

}  // namespace lyrebox
