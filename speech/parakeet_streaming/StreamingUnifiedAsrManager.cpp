#include "speech/parakeet_streaming/StreamingUnifiedAsrManager.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/Text.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/parakeet_streaming/UnifiedFeatureProviders.hpp"
#include "speech/parakeet_streaming/UnifiedModelLoading.hpp"

namespace sonarith {

namespace fs = std::filesystem;
namespace unifiedNames = ModelNames::ParakeetUnified;
using platform::MLFeatureValue;

namespace {

// Audio that makes a segment ready for rescoring, and what is kept before
// the next segment's first token.
constexpr double kVocabSegmentSeconds = 15.0;
constexpr double kVocabPreRollSeconds = 1.0;

}  // namespace

// One public operation under the manager's operation lock.
class StreamingUnifiedAsrManager::OperationLock : public RecognizerOperationMutex::Scope {
public:
    explicit OperationLock(const StreamingUnifiedAsrManager& manager)
        : Scope(manager.operationMutex_,
                "StreamingUnifiedAsrManager was called from inside one of its own operations "
                "(a partial transcript callback or a download progress handler)") {}
};

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : logger_("UnifiedStreaming"),
      config_(config),
      encoderPrecision_(encoderPrecision),
      windower_(config),
      mlConfiguration_(configuration.value_or(defaultUnifiedConfiguration())) {
    config_.validateForStreaming();
}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

// ---------------------------------------------------------------- Accessors

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

platform::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    OperationLock lock(*this);
    return mlConfiguration_;
}

UnifiedModelSet StreamingUnifiedAsrManager::loadedModels() const {
    OperationLock lock(*this);
    return UnifiedModelSet{encoder_, decoder_, jointDecision_, tokenizer_};
}

StreamingUnifiedAsrManager::StreamState StreamingUnifiedAsrManager::streamState() const {
    OperationLock lock(*this);
    return StreamState{
        .bufferedSamples = samples_.size(),
        .samplesGlobalStart = samplesGlobalStart_,
        .consumedSamples = windower_.consumedSamples,
        .decodedFrames = windower_.decodedFrames,
        .finalFlushEmitted = windower_.finalFlushEmitted,
        .pendingTokenTimings = pendingTokenTimings_.size(),
        .vocabAudioSamples = vocabAudio_.size(),
        .vocabAudioGlobalStart = vocabAudioGlobalStart_,
        .vocabTimings = vocabTimings_.size(),
        .rescoredTranscript = rescoredTranscript_,
    };
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialCallback callback) {
    OperationLock lock(*this);
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    OperationLock lock(*this);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    OperationLock lock(*this);
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    OperationLock lock(*this);
    return buildWordTimings(std::exchange(pendingTokenTimings_, {}));
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!boostingMode()) return platform::trimmed(transcriptCache_, platform::TrimSet::whitespaces);
    std::string text = rescoredTranscript_;
    for (const TokenTiming& timing : vocabTimings_) text += timing.token;
    return platform::trimmed(text, platform::TrimSet::whitespaces);
}

// ---------------------------------------------------------------- Loading

UnifiedModelFiles StreamingUnifiedAsrManager::modelFiles() const {
    return {unifiedNames::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()), unifiedNames::decoderFile,
            unifiedNames::jointDecisionFile, unifiedNames::vocab};
}

UnifiedModelSlots StreamingUnifiedAsrManager::modelSlots() { return {encoder_, decoder_, jointDecision_, tokenizer_}; }

void StreamingUnifiedAsrManager::loadModels(const fs::path& folder) {
    OperationLock lock(*this);
    loadFolderLocked(folder);
}

void StreamingUnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
    logger_.info("Loading Parakeet Unified CoreML models from " + folder.string() + "...");
    modelSlots().load(folder, modelFiles(), encoderPrecision_, mlConfiguration_, logger_);
    finishLoadingLocked();
}

void StreamingUnifiedAsrManager::loadModels(UnifiedModelSet models) {
    OperationLock lock(*this);
    modelSlots().assign(std::move(models));
    finishLoadingLocked();
}

void StreamingUnifiedAsrManager::finishLoadingLocked() {
    rnntDecoder_ = std::make_unique<UnifiedRnntDecoder>(decoder_, jointDecision_, config_);
    melExtractor_ = UnifiedMelExtractor::make(config_.melFeatures, config_.windowSamples());
    logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::loadModels(const DownloadRequest& request) {
    OperationLock lock(*this);
    if (request.configuration) mlConfiguration_ = *request.configuration;
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    loadUnifiedFolderWithRecovery(request.to, modelFiles(), variant, request.progressHandler, request.stop,
                                  [&](const fs::path& folder) { loadFolderLocked(folder); });
}

void StreamingUnifiedAsrManager::loadModels() { loadModels(DownloadRequest{}); }

// ---------------------------------------------------------------- Stream

bool StreamingUnifiedAsrManager::hasDecodingModels() const {
    return melExtractor_ && encoder_ && decoder_ && jointDecision_ && rnntDecoder_;
}

void StreamingUnifiedAsrManager::appendAudio(const platform::PcmBuffer& buffer) {
    OperationLock lock(*this);
    const std::vector<float> converted = audioConverter_.resampleBuffer(buffer);
    samples_.insert(samples_.end(), converted.begin(), converted.end());
    if (boostingMode()) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    OperationLock lock(*this);
    if (!hasDecodingModels()) throw ASRError::notInitialized();
    runWindows(false);
    maybeRescoreSegment(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    OperationLock lock(*this);
    if (!tokenizer_ || !hasDecodingModels()) throw ASRError::notInitialized();
    runWindows(true);
    maybeRescoreSegment(true);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    while (const auto plan =
               windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal)) {
        processWindow(*plan);
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
    if (!melExtractor_ || !encoder_) throw ASRError::notInitialized();
    const std::int64_t lo = plan.startSample - samplesGlobalStart_;
    const std::int64_t hi = plan.endSample - samplesGlobalStart_;
    if (lo < 0 || hi > static_cast<std::int64_t>(samples_.size())) {
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    }
    std::vector<float> window(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
    std::copy(samples_.begin() + lo, samples_.begin() + hi, window.begin());
    const UnifiedMelExtractor::Features features = melExtractor_->features(window, hi - lo);

    const UnifiedEncoderFeatureProvider input(MLFeatureValue::fromMultiArray(features.mel),
                                              MLFeatureValue::fromMultiArray(features.length));
    const auto output = encoder_->prediction(input);
    const auto encodedValue = output->featureValue("encoder");
    const auto lengthValue = output->featureValue("encoder_length");
    const auto encoded = encodedValue ? encodedValue->multiArrayValue() : nullptr;
    const auto length = lengthValue ? lengthValue->multiArrayValue() : nullptr;
    if (!encoded || !length) throw ASRError::processingFailed("Unified encoder failed to produce output");

    const std::int64_t valid = std::min(encoded->shape().at(2), static_cast<std::int64_t>(length->value(0)));
    const std::int64_t localStart = windower_.decodedFrames - plan.startFrame;
    const std::int64_t localEnd = valid - plan.rightContextFrames;
    if (localStart < 0 || localStart >= localEnd) return;

    const auto emissions = rnntDecoder_->decode(*encoded, localStart, localEnd, plan.startFrame);
    // Advanced only once decoding succeeded: a failed window's frames are left to the next one.
    windower_.decodedFrames = plan.startFrame + localEnd;
    recordEmissions(emissions);
    if (!emissions.empty() && partialCallback_) partialCallback_(currentTranscript());
}

void StreamingUnifiedAsrManager::recordEmissions(const std::vector<UnifiedRnntDecoder::Emission>& emissions) {
    if (!tokenizer_) return;
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    const auto append = [](std::vector<TokenTiming>& timings, const TokenTiming& timing) {
        if (!timings.empty() && timings.back().endTime > timing.startTime) {
            timings.back().endTime = std::max(timings.back().startTime, timing.startTime);
        }
        timings.push_back(timing);
    };
    for (const auto& emission : emissions) {
        const std::optional<std::string> piece = tokenizer_->piece(emission.token);
        if (!piece) continue;
        const double start = secondsPerFrame * static_cast<double>(emission.frame);
        const TokenTiming timing{.token = replacingWordMarkersWithSpaces(*piece),
                                 .tokenId = static_cast<int>(emission.token),
                                 .startTime = start,
                                 .endTime = start + secondsPerFrame,
                                 .confidence = emission.prob};
        append(pendingTokenTimings_, timing);
        if (boostingMode()) {
            append(vocabTimings_, timing);
        } else {
            transcriptCache_ += timing.token;
        }
    }
}

void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const std::int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop > 0 && static_cast<std::int64_t>(samples_.size()) >= drop) {
        samples_.erase(samples_.begin(), samples_.begin() + drop);
        samplesGlobalStart_ = keepFrom;
    }
}

// ---------------------------------------------------------------- Vocabulary segments

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                             const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config) {
    // The session is made before the lock: a failure leaves everything as it was.
    auto rescoring = makeUnifiedVocabularyRescoring(vocabulary, ctcModels, config);
    configureVocabularyBoosting(std::move(rescoring), vocabulary.terms.size());
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<UnifiedVocabularyRescoring> rescoring,
                                                             std::size_t termCount) {
    OperationLock lock(*this);
    vocabularyBoosting_ = std::move(rescoring);
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                        bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    for (std::size_t k = timings.size(); k-- > 1;) {
        if (timings[k].token.starts_with(' ')) return k;
    }
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(std::span<const TokenTiming> timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> local;
    for (const TokenTiming& timing : timings) {
        if (timing.startTime < segmentStartSeconds) continue;
        TokenTiming shifted = timing;
        shifted.startTime = timing.startTime - segmentStartSeconds;
        shifted.endTime = std::max(0.0, timing.endTime - segmentStartSeconds);
        local.push_back(std::move(shifted));
    }
    return local;
}

void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    if (count <= 0) return;
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
    vocabAudioGlobalStart_ += count;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return;
    const auto kept = static_cast<std::int64_t>(vocabAudio_.size());
    if (vocabTimings_.empty()) {
        dropVocabAudio(kept - config_.windowSamples());
        return;
    }
    if (!force && static_cast<double>(kept) < static_cast<double>(config_.sampleRate) * kVocabSegmentSeconds) return;
    const std::optional<std::size_t> cut = vocabSegmentCut(vocabTimings_, force);
    if (!cut) return;
    const std::span<const TokenTiming> segment(vocabTimings_.data(), *cut);
    std::string segmentText;
    for (const TokenTiming& timing : segment) segmentText += timing.token;
    const std::vector<TokenTiming> local = segmentLocalTimings(
        segment, static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate));

    std::string newText = segmentText;
    // Tokens that started before the kept audio cannot be rescored against it.
    if (local.size() == *cut) {
        if (const auto output = vocabularyBoosting_->rescore(segmentText, local, vocabAudio_)) {
            const std::size_t first = output->text.find_first_not_of(' ');
            newText = (segmentText.starts_with(' ') ? " " : "") +
                      (first == std::string::npos ? std::string() : output->text.substr(first));
        }
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));

    if (!vocabTimings_.empty()) {
        const auto target = static_cast<std::int64_t>((vocabTimings_.front().startTime - kVocabPreRollSeconds) *
                                                      static_cast<double>(config_.sampleRate));
        if (vocabAudioGlobalStart_ < target) {
            dropVocabAudio(std::min(static_cast<std::int64_t>(vocabAudio_.size()), target - vocabAudioGlobalStart_));
        }
    } else {
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    }
    if (newText != segmentText && partialCallback_) partialCallback_(currentTranscript());
}

// ---------------------------------------------------------------- Reset

void StreamingUnifiedAsrManager::reset() {
    OperationLock lock(*this);
    resetLocked();
}

void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    samplesGlobalStart_ = 0;
    vocabAudioGlobalStart_ = 0;
    windower_.reset();
    if (rnntDecoder_) rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    OperationLock lock(*this);
    try {
        resetLocked();
    } catch (const std::exception&) {
        // The models go anyway; a stream that could not be reset is dropped with them.
    }
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    melExtractor_.reset();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace sonarith
