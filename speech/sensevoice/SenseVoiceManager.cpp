#include "speech/sensevoice/SenseVoiceManager.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/LogitsArgmax.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/vocabulary/CtcDecoding.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr std::array<std::string_view, 6> kSenseVoiceLanguageTags{"zh", "en", "yue", "ja", "ko", "nospeech"};

std::shared_ptr<MLMultiArray> senseVoiceScalarInput(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

const platform::Regex& senseVoiceTagCapture() {
    static const platform::Regex regex("<\\|([^|]*)\\|>");
    return regex;
}

const platform::Regex& senseVoiceTag() {
    static const platform::Regex regex("<\\|[^|]*\\|>");
    return regex;
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

const AppLogger& SenseVoiceManager::logger() {
    static const AppLogger instance("SenseVoiceManager");
    return instance;
}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const DownloadProgressHandler& progressHandler,
                                                           std::stop_token stop) {
    return std::make_unique<SenseVoiceManager>(
        SenseVoiceModels::downloadAndLoad(precision, progressHandler, std::move(stop)));
}

std::string SenseVoiceManager::transcribe(const fs::path& audioURL) {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribeDetailed(samples).text;
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return splitTags(decodeRaw(audio));
}

std::string SenseVoiceManager::decodeRaw(std::span<const float> audio) const {
    using namespace SenseVoiceConfig;
    const auto preprocessed = models_.preprocessor->prediction(
        MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(int16ScaledWaveform(audio))}}));
    const auto features = multiArrayOutput(*preprocessed, "features");
    if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    if (features->shape().size() < 2) {
        throw ASRError::processingFailed("SenseVoice preprocessor produced `features` without a frame axis");
    }
    std::int64_t frames = features->shape()[1];
    if (frames > maxFrames) {
        logger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \xE2\x86\x92 " +
                         std::to_string(maxFrames) + " frames");
        frames = maxFrames;
    }
    const std::int64_t bucket = pickBucket(frames);
    const std::vector<float> values = leadingFloats(*features, frames * featureDim);
    if (static_cast<std::int64_t>(values.size()) < frames * featureDim) {
        throw ASRError::processingFailed("SenseVoice preprocessor produced too short `features`");
    }
    auto speech =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, featureDim}, MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), static_cast<float*>(speech->dataPointer()));

    const auto encoded = models_.encoder->prediction(
        MLDictionaryFeatureProvider({{"speech", MLFeatureValue::fromMultiArray(speech)},
                                     {"speech_lengths", MLFeatureValue::fromMultiArray(senseVoiceScalarInput(frames))},
                                     {"language", MLFeatureValue::fromMultiArray(senseVoiceScalarInput(language_))},
                                     {"textnorm", MLFeatureValue::fromMultiArray(senseVoiceScalarInput(textNorm_))}}));
    const auto logits = multiArrayOutput(*encoded, "ctc_logits");
    if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    if (logits->shape().size() < 3 || logits->shape()[2] < 1) {
        throw ASRError::processingFailed("SenseVoice encoder produced too short `ctc_logits`");
    }
    const std::int64_t decoded = std::min(logits->shape()[1], frames + numQueryTokens);
    const std::vector<std::int64_t> kept = collapseCtcIds(LogitsArgmax::argmaxPerFrame(*logits, decoded));

    CtcVocabulary vocabulary;
    for (const auto& [id, piece] : models_.vocabulary) vocabulary.emplace(id, piece);
    return decodeCtcTokenIds(kept, vocabulary);
}

std::vector<std::int64_t> SenseVoiceManager::collapseCtcIds(std::span<const std::int64_t> frameIds) {
    std::vector<std::int64_t> kept;
    std::int64_t previous = -1;
    for (const std::int64_t id : frameIds) {
        if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(id);
        previous = id;
    }
    return kept;
}

SenseVoiceTranscription SenseVoiceManager::splitTags(const std::string& rawText) {
    SenseVoiceTranscription result;
    for (const auto& match : senseVoiceTagCapture().matches(rawText)) result.tags.push_back(match[1].text);
    result.text = platform::trimmed(senseVoiceTag().replaceAll(rawText, ""), platform::TrimSet::whitespaces);
    for (const auto& tag : result.tags) {
        if (std::find(kSenseVoiceLanguageTags.begin(), kSenseVoiceLanguageTags.end(), tag) !=
            kSenseVoiceLanguageTags.end()) {
            result.language = tag;
            break;
        }
    }
    if (!result.language && !result.tags.empty()) result.language = result.tags.front();
    return result;
}

}  // namespace sonarith
