#include "speech/asr/AsrManager.hpp"

#include "base/Elapsed.hpp"

#include <cmath>

#include "base/Error.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/AsrManagerTokens.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/MLArrayCache.hpp"

namespace sonarith {

namespace {

using platform::MLMultiArrayDataType;

std::shared_ptr<const std::unordered_set<int>> defaultPunctuation() {
    static const auto ids = std::make_shared<const std::unordered_set<int>>(ASRConstants::punctuationTokens.begin(),
                                                                            ASRConstants::punctuationTokens.end());
    return ids;
}

using tolvane::secondsSince;

}  // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)), punctuationTokenIds_(defaultPunctuation()) {
    if (models) installModels(std::move(*models));
    // One window of audio, one length and one two-layer LSTM state, ready for
    // the first decode.
    sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    (void)progressEmitter_->startSession();
}

void AsrManager::installModels(AsrModels models) {
    auto vocabulary = std::make_shared<const TokenVocabulary>(models.vocabulary);
    auto punctuation = std::make_shared<const std::unordered_set<int>>(ASRConstants::punctuationTokenIds(*vocabulary));
    std::lock_guard guard(mutex_);
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = std::move(vocabulary);
    punctuationTokenIds_ = std::move(punctuation);
    asrModels_ = std::move(models);
}

void AsrManager::loadModels(AsrModels models) {
    logger_.info("Loading AsrManager with provided models");
    installModels(std::move(models));
    logger_.info("AsrManager loaded successfully with provided models");
}

bool AsrManager::isAvailable() const {
    std::lock_guard guard(mutex_);
    if (!decoderModel_ || !jointModel_ || !preprocessorModel_) return false;
    if (!asrModels_ || hasFusedEncoder(asrModels_->version)) return true;
    return encoderModel_ != nullptr;
}

int AsrManager::decoderLayerCount() const {
    std::lock_guard guard(mutex_);
    return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard guard(mutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard guard(mutex_);
    return asrModels_;
}

bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    const auto version = modelVersion();
    return !version || !isV3Family(*version);
}

std::shared_ptr<const TokenVocabulary> AsrManager::vocabulary() const {
    std::lock_guard guard(mutex_);
    return vocabulary_;
}

std::unordered_set<int> AsrManager::punctuationTokenIds() const {
    std::lock_guard guard(mutex_);
    return *punctuationTokenIds_;
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_->startSession(); }

void AsrManager::reset() { sharedMLArrayCache().clear(); }

void AsrManager::cleanup() {
    {
        std::lock_guard guard(mutex_);
        asrModels_.reset();
        preprocessorModel_ = nullptr;
        encoderModel_ = nullptr;
        decoderModel_ = nullptr;
        jointModel_ = nullptr;
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    auto models = asrModels();
    if (!models) return nullptr;
    return std::make_unique<AsrManager>(config_, std::move(models));
}

// ---------------------------------------------------------------- Transcription

ASRResult AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const bool isLong = samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples);
    if (isLong) (void)progressEmitter_->startSession();
    try {
        ASRResult result = transcribeWithState(std::move(samples), decoderState, language, std::move(stop));
        if (isLong) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (isLong) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    if (config_.streamingEnabled) {
        std::int64_t estimate = 0;
        {
            const auto audioFile = platform::AudioFile::openForReading(file);
            const double rate = audioFile->processingFormat().sampleRate;
            estimate = static_cast<std::int64_t>(
                std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(audioFile->length())));
        }
        if (estimate > config_.streamingThreshold) {
            return transcribeDiskBacked(file, decoderState, language, std::move(stop));
        }
    }
    std::vector<float> samples = audioConverter_.resampleAudioFile(file);
    return transcribe(std::move(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(const platform::PcmBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(std::move(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = std::chrono::steady_clock::now();
    const AudioSourceFactory factory;
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(
        factory.makeDiskBackedSource(file, config_.sampleRate).source);
    const auto removeFile = [&source] {
        try {
            source->cleanup();
        } catch (const std::exception&) {
        }
    };
    const std::int64_t count = source->sampleCount();
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
        removeFile();
        throw ASRError::invalidAudioData();
    }
    const bool isLong = count > ASRConstants::maxModelSamples;
    if (isLong) (void)progressEmitter_->startSession();
    try {
        ASRResult result = runChunkProcessor(source, count, start, language, stop);
        removeFile();
        if (isLong) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        removeFile();
        if (isLong) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const auto start = std::chrono::steady_clock::now();

    if (count > ASRConstants::maxModelSamples) {
        auto source = std::make_shared<const ArrayAudioSampleSource>(std::move(samples));
        return runChunkProcessor(std::move(source), count, start, language, stop);
    }

    FrameAlignedAudio aligned = frameAlignedAudio(std::move(samples), true);
    aligned.samples.resize(ASRConstants::maxModelSamples, 0.0f);
    InferenceRequest request;
    request.samples = std::move(aligned.samples);
    request.originalLength = aligned.frameAlignedLength;
    request.isLastChunk = true;
    request.language = language;
    const InferenceResult inference = executeMLInferenceWithTimings(request, decoderState, std::move(stop));

    const double processingTime = secondsSince(start);
    const TdtHypothesis& hypothesis = inference.hypothesis;
    std::string text = convertTokensToText(hypothesis.ySequence);
    auto timings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                      hypothesis.tokenDurations);
    const float confidence = calculateConfidence(static_cast<int>(hypothesis.ySequence.size()),
                                                 platform::isBlank(text), hypothesis.tokenConfidences);
    ASRResult result;
    result.text = std::move(text);
    result.confidence = confidence;
    result.duration = static_cast<double>(count) / config_.sampleRate;
    result.processingTime = processingTime;
    result.tokenTimings = std::move(timings);
    return result;
}

ASRResult AsrManager::runChunkProcessor(std::shared_ptr<const AudioSampleSource> source, std::int64_t totalSamples,
                                        std::chrono::steady_clock::time_point startTime,
                                        std::optional<Language> language, const std::stop_token& stop) {
    ChunkProcessor processor;
    processor.sampleSource = std::move(source);
    processor.totalSamples = totalSamples;
    processor.overlapSeconds = 2.0;
    processor.melContextSamples = ASRConstants::samplesPerEncoderFrame;
    processor.noMelWarmupPrefixFrames = 0;
    // A running job does not keep the manager's progress alive.
    const std::weak_ptr<ProgressEmitter> emitter = progressEmitter_;
    const auto report = [emitter](double progress) {
        if (const auto alive = emitter.lock()) alive->report(progress);
    };
    return processor.process(*this, startTime, report, language, stop);
}

// ---------------------------------------------------------------- Tokens

std::string AsrManager::convertTokensToText(std::span<const int> tokenIds) const {
    return sonarith::convertTokensToText(*vocabulary(), tokenIds);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(std::span<const int> tokenIds, std::span<const int> timestamps,
                                                        std::span<const float> confidences,
                                                        std::span<const int> tokenDurations) const {
    return sonarith::createTokenTimings(*vocabulary(), tokenIds, timestamps, confidences, tokenDurations);
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const {
    return sonarith::calculateConfidence(logger_, tokenCount, isEmpty, tokenConfidences);
}

}  // namespace sonarith
