#include "speech/vad/FsmnVadManager.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/ModelFiles.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr float speechSilenceLimit = 0.2F;
constexpr int decisionWindow = 20;
constexpr int startSum = 15;
constexpr int holdSum = 16;
constexpr std::int64_t lookBackFrames = 35;
constexpr int silenceFramesToEnd = 80;
constexpr std::int64_t endAfterLastSpeechFrames = 10;
constexpr std::int64_t maxSegmentFrames = 6000;
constexpr std::int64_t msPerFrame = 10;

std::int64_t scorerFrames(std::int64_t frames) {
    for (const std::int64_t bucket : FsmnVadManager::scorerBuckets) {
        if (frames <= bucket) return bucket;
    }
    return std::end(FsmnVadManager::scorerBuckets)[-1];
}

}  // namespace

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const DownloadProgressHandler& progressHandler,
                                                     std::stop_token stop) {
    const fs::path folder = FsmnVadModels::download(false, progressHandler, std::move(stop));
    return std::make_unique<FsmnVadManager>(FsmnVadModels::load(folder));
}

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return decide(scoreRecording(audio));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const fs::path& audioURL) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
    return decide(scoreRecording(samples));
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return scoreRecording(audio);
}

std::vector<float> FsmnVadManager::scoreRecording(std::span<const float> audio) const {
    std::vector<float> probabilities;
    const auto total = static_cast<std::int64_t>(audio.size());
    std::int64_t start = 0;
    while (start < total) {
        const std::int64_t end = std::min(start + windowSamples, total);
        const std::vector<float> window = scoreWindow(audio.subspan(static_cast<std::size_t>(start),
                                                                    static_cast<std::size_t>(end - start)));
        if (start == 0) {
            probabilities = window;
        } else {
            if (static_cast<std::int64_t>(window.size()) <= overlapFrames) break;
            probabilities.insert(probabilities.end(), window.begin() + overlapFrames, window.end());
        }
        if (end >= total) break;
        const std::int64_t next = (static_cast<std::int64_t>(probabilities.size()) - overlapFrames) * samplesPerFrame;
        // A front end that gives too few frames would never move on.
        if (next <= start) break;
        start = next;
    }
    return probabilities;
}

std::vector<float> FsmnVadManager::scoreWindow(std::span<const float> window) const {
    const auto preprocessed = models_.preprocessor->prediction(platform::MLDictionaryFeatureProvider(
        {{"waveform", platform::MLFeatureValue::fromMultiArray(int16ScaledWaveform(window))}}));
    const auto features = multiArrayOutput(*preprocessed, "features");
    if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    const std::int64_t frames = features->shape().size() >= 2 ? features->shape()[1] : 0;
    if (frames <= 0) return {};
    const std::int64_t maxFrames = std::end(scorerBuckets)[-1];
    if (frames > maxFrames) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                         " frames; at most " + std::to_string(maxFrames) + " fit");
    }

    const std::int64_t padded = scorerFrames(frames);
    auto feats = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, padded, featureCount},
                                                MLMultiArrayDataType::float32);
    const std::vector<float> values = leadingFloats(*features, frames * featureCount);
    std::copy(values.begin(), values.end(), static_cast<float*>(feats->dataPointer()));

    const auto scored = models_.scorer->prediction(
        platform::MLDictionaryFeatureProvider({{"feats", platform::MLFeatureValue::fromMultiArray(feats)}}));
    const auto scores = multiArrayOutput(*scored, "scores");
    if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    const auto& shape = scores->shape();
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < frames || shape[2] < 1) {
        throw ASRError::processingFailed("FSMN-VAD scorer produced too few scores");
    }
    std::vector<float> silence(static_cast<std::size_t>(frames));
    std::array<std::int64_t, 3> index{0, 0, 0};
    for (std::int64_t i = 0; i < frames; ++i) {
        index[1] = i;
        silence[static_cast<std::size_t>(i)] = static_cast<float>(scores->value(std::span<const std::int64_t>(index)));
    }
    return silence;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silenceProbabilities) {
    std::vector<FsmnVadSegment> segments;
    const auto count = static_cast<std::int64_t>(silenceProbabilities.size());
    bool inSpeech = false;
    bool holding = false;
    int silentFrames = 0;
    std::int64_t start = 0;
    std::array<int, decisionWindow> ring{};
    int sum = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const int speech = silenceProbabilities[static_cast<std::size_t>(i)] <= speechSilenceLimit ? 1 : 0;
        int& slot = ring[static_cast<std::size_t>(i % decisionWindow)];
        sum += speech - slot;
        slot = speech;

        bool checkLength = true;
        if (!inSpeech) {
            if (sum >= startSum) {
                start = std::max<std::int64_t>(0, i - lookBackFrames);
                inSpeech = true;
                holding = true;
                silentFrames = 0;
            }
        } else if ((holding && sum >= holdSum) || (!holding && sum >= startSum)) {
            silentFrames = 0;
            holding = true;
        } else {
            ++silentFrames;
            holding = false;
            if (silentFrames >= silenceFramesToEnd) {
                segments.push_back({start * msPerFrame, (i - silenceFramesToEnd + endAfterLastSpeechFrames) * msPerFrame});
                inSpeech = false;
                checkLength = false;
            }
        }
        if (inSpeech && checkLength && i - start >= maxSegmentFrames) {
            segments.push_back({start * msPerFrame, i * msPerFrame});
            inSpeech = false;
            holding = false;
        }
    }
    if (inSpeech) segments.push_back({start * msPerFrame, count * msPerFrame});
    return segments;
}

}  // namespace sonarith
