#include "speech/diarization/campplus/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/ModelFiles.hpp"

namespace sonarith {

namespace fs = std::filesystem;

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler,
                                                         std::stop_token stop) {
    const fs::path folder = CampPlusModels::download(false, progressHandler, std::move(stop));
    return std::make_unique<CampPlusEmbedder>(CampPlusModels::load(folder));
}

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return embedSamples(audio);
}

std::vector<float> CampPlusEmbedder::embed(const fs::path& audioURL) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
    return embedSamples(samples);
}

std::vector<float> CampPlusEmbedder::embedSamples(std::span<const float> audio) const {
    const auto preprocessed = models_.preprocessor->prediction(platform::MLDictionaryFeatureProvider(
        {{"waveform", platform::MLFeatureValue::fromMultiArray(int16ScaledWaveform(audio))}}));
    const auto features = multiArrayOutput(*preprocessed, "features");
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");

    const auto output = models_.model->prediction(
        platform::MLDictionaryFeatureProvider({{"feats", platform::MLFeatureValue::fromMultiArray(features)}}));
    const auto embedding = multiArrayOutput(*output, "embedding");
    if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");

    std::vector<float> values = leadingFloats(*embedding, embedding->count());
    double squares = 0;
    for (const float value : values) squares += static_cast<double>(value) * value;
    const auto norm = static_cast<float>(std::max(std::sqrt(squares), 1e-9));
    for (float& value : values) value /= norm;
    return values;
}

float CampPlusEmbedder::cosine(std::span<const float> first, std::span<const float> second) {
    const std::size_t common = std::min(first.size(), second.size());
    float sum = 0;
    for (std::size_t i = 0; i < common; ++i) sum += first[i] * second[i];
    return sum;
}

}  // namespace sonarith
