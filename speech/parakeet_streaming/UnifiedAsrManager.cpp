#include "speech/parakeet_streaming/UnifiedAsrManager.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/Text.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/parakeet_streaming/UnifiedFeatureProviders.hpp"
#include "speech/parakeet_streaming/UnifiedModelLoading.hpp"

namespace sonarith {

namespace fs = std::filesystem;
namespace offlineNames = ModelNames::ParakeetUnified;

class UnifiedAsrManager::OperationLock : public RecognizerOperationMutex::Scope {
public:
    explicit OperationLock(const UnifiedAsrManager& manager)
        : Scope(manager.operationMutex_,
                "UnifiedAsrManager was called from inside one of its own operations "
                "(a partial transcript callback or a download progress handler)") {}
};

UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : logger_("UnifiedOffline"),
      config_(config),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration.value_or(defaultUnifiedConfiguration())) {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

std::string UnifiedAsrManager::displayName() const { return "Parakeet Unified 0.6B (offline 15s batch)"; }

platform::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    OperationLock lock(*this);
    return mlConfiguration_;
}

UnifiedModelSet UnifiedAsrManager::loadedModels() const {
    OperationLock lock(*this);
    return UnifiedModelSet{encoder_, decoder_, jointDecision_, tokenizer_};
}

// ---------------------------------------------------------------- Loading

UnifiedModelFiles UnifiedAsrManager::modelFiles() const {
    return {std::string(offlineNames::offlineEncoderFile(encoderPrecision_)), offlineNames::decoderFile,
            offlineNames::jointDecisionFile, offlineNames::vocab};
}

UnifiedModelSlots UnifiedAsrManager::modelSlots() { return {encoder_, decoder_, jointDecision_, tokenizer_}; }

void UnifiedAsrManager::loadModels(const fs::path& folder) {
    OperationLock lock(*this);
    loadFolderLocked(folder);
}

void UnifiedAsrManager::loadFolderLocked(const fs::path& folder) {
    logger_.info("Loading Parakeet Unified offline CoreML models from " + folder.string() + "...");
    modelSlots().load(folder, modelFiles(), encoderPrecision_, mlConfiguration_, logger_);
    finishLoadingLocked();
}

void UnifiedAsrManager::loadModels(UnifiedModelSet models) {
    OperationLock lock(*this);
    modelSlots().assign(std::move(models));
    finishLoadingLocked();
}

void UnifiedAsrManager::finishLoadingLocked() {
    idToToken_.clear();
    if (tokenizer_) {
        for (const auto& [id, piece] : tokenizer_->vocabulary()) idToToken_[static_cast<int>(id)] = piece;
    }
    rnntDecoder_ = std::make_unique<UnifiedRnntDecoder>(decoder_, jointDecision_, config_);
    melExtractor_ = UnifiedMelExtractor::make(config_.melFeatures, 15 * config_.sampleRate);
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::loadModels(const DownloadRequest& request) {
    OperationLock lock(*this);
    if (request.configuration) mlConfiguration_ = *request.configuration;
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
    loadUnifiedFolderWithRecovery(request.to, modelFiles(), variant, request.progressHandler, request.stop,
                                  [&](const fs::path& folder) { loadFolderLocked(folder); });
}

void UnifiedAsrManager::loadModels() { loadModels(DownloadRequest{}); }

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config) {
    auto rescoring = makeUnifiedVocabularyRescoring(vocabulary, ctcModels, config);
    configureVocabularyBoosting(std::move(rescoring), vocabulary.terms.size());
}

void UnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<UnifiedVocabularyRescoring> rescoring,
                                                    std::size_t termCount) {
    OperationLock lock(*this);
    vocabularyBoosting_ = std::move(rescoring);
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

// ---------------------------------------------------------------- Transcription

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    OperationLock lock(*this);
    return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribe(const platform::PcmBuffer& buffer) {
    OperationLock lock(*this);
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    if (!tokenizer_) throw ASRError::notInitialized();
    const std::vector<ChunkToken> merged = decodedTokens(samples);
    return rescoreIfConfigured(textOf(merged), merged, samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples) {
    OperationLock lock(*this);
    if (!tokenizer_) throw ASRError::notInitialized();
    const std::vector<ChunkToken> merged = decodedTokens(samples);
    TranscriptionWithTimings result{textOf(merged), timingsOf(merged, samples.size())};
    if (vocabularyBoosting_) {
        if (auto output = vocabularyBoosting_->rescore(result.text, result.tokenTimings, samples)) {
            result.text = std::move(output->text);
        }
    }
    return result;
}

std::vector<ChunkToken> UnifiedAsrManager::decodedTokens(std::span<const float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(samples.begin(), samples.end()));
    processor.totalSamples = count;
    processor.overlapSeconds = 2.0;
    processor.melContextSamples = 1280;
    processor.noMelWarmupPrefixFrames = 0;
    const ChunkProcessor::SpliceSafeTokenIds spliceSafe = ChunkProcessor::spliceSafeTokenIds(idToToken_);
    const ChunkProcessor::CaseVariantIds caseVariants = ChunkProcessor::caseVariantCanonicalIds(idToToken_);

    std::vector<ChunkToken> merged;
    for (const std::int64_t start : layout_.chunkStarts(count)) {
        const std::int64_t end = std::min(count, start + layout_.windowSamples());
        std::vector<ChunkToken> window = transcribeWindow(samples, start, end);
        merged = merged.empty() ? std::move(window) : processor.mergeChunks(merged, window, spliceSafe, caseVariants);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(merged, idToToken_);
}

std::vector<ChunkToken> UnifiedAsrManager::transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                                            std::int64_t chunkEnd) {
    if (!melExtractor_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
    std::vector<float> window(static_cast<std::size_t>(15 * config_.sampleRate), 0.0f);
    std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window.begin());
    const UnifiedMelExtractor::Features features = melExtractor_->features(window, chunkEnd - chunkStart);
    const UnifiedEncoderFeatureProvider input(platform::MLFeatureValue::fromMultiArray(features.mel),
                                              platform::MLFeatureValue::fromMultiArray(features.length));
    const auto output = encoder_->prediction(input);
    const auto encodedValue = output->featureValue("encoder");
    const auto lengthValue = output->featureValue("encoder_length");
    const auto encoded = encodedValue ? encodedValue->multiArrayValue() : nullptr;
    const auto length = lengthValue ? lengthValue->multiArrayValue() : nullptr;
    if (!encoded || !length) throw ASRError::processingFailed("Unified encoder failed to produce output");
    rnntDecoder_->reset();
    const std::int64_t valid = std::min(static_cast<std::int64_t>(length->value(0)), encoded->shape().at(2));
    const auto emissions = rnntDecoder_->decode(*encoded, 0, valid, chunkStart / config_.frameSamples);
    std::vector<ChunkToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions) {
        tokens.push_back(ChunkToken{static_cast<int>(emission.token), static_cast<int>(emission.frame), emission.prob, 0});
    }
    return tokens;
}

std::string UnifiedAsrManager::textOf(const std::vector<ChunkToken>& tokens) const {
    std::string text;
    for (const ChunkToken& token : tokens) {
        const auto piece = idToToken_.find(token.token);
        if (piece != idToToken_.end()) text += piece->second;
    }
    return platform::trimmed(replacingWordMarkersWithSpaces(text), platform::TrimSet::whitespaces);
}

std::vector<TokenTiming> UnifiedAsrManager::timingsOf(const std::vector<ChunkToken>& tokens,
                                                      std::size_t sampleCount) const {
    const double rate = static_cast<double>(config_.sampleRate);
    return tokenTimings(tokens, static_cast<double>(config_.frameSamples) / rate, idToToken_,
                        static_cast<double>(sampleCount) / rate);
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<ChunkToken>& tokens, double secondsPerFrame,
                                                         const TokenVocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const ChunkToken& token : tokens) {
        const auto piece = vocabulary.find(token.token);
        if (piece == vocabulary.end()) continue;
        const double start = secondsPerFrame * static_cast<double>(token.timestamp);
        if (!timings.empty() && timings.back().endTime > start) {
            timings.back().endTime = std::max(timings.back().startTime, start);
        }
        timings.push_back(TokenTiming{.token = replacingWordMarkersWithSpaces(piece->second),
                                      .tokenId = token.token,
                                      .startTime = start,
                                      .endTime = start + secondsPerFrame,
                                      .confidence = token.confidence});
    }
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(timings.back().startTime, *clipDuration);
    }
    return timings;
}

std::string UnifiedAsrManager::rescoreIfConfigured(const std::string& text, const std::vector<ChunkToken>& merged,
                                                   std::span<const float> samples) const {
    if (!vocabularyBoosting_ || !tokenizer_) return text;
    const auto output = vocabularyBoosting_->rescore(text, timingsOf(merged, samples.size()), samples);
    return output ? output->text : text;
}

// ---------------------------------------------------------------- Streaming

void UnifiedAsrManager::appendAudio(const platform::PcmBuffer& buffer) {
    OperationLock lock(*this);
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

void UnifiedAsrManager::processBufferedAudio() { OperationLock lock(*this); }

std::string UnifiedAsrManager::finish() {
    OperationLock lock(*this);
    std::string text = transcribeLocked(bufferedSamples_);
    bufferedSamples_.clear();
    lastTranscript_ = text;
    if (partialCallback_) partialCallback_(text);
    return text;
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    OperationLock lock(*this);
    return lastTranscript_;
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialCallback callback) {
    OperationLock lock(*this);
    partialCallback_ = std::move(callback);
}

void UnifiedAsrManager::reset() {
    OperationLock lock(*this);
    resetLocked();
}

void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_) rnntDecoder_->reset();
}

void UnifiedAsrManager::cleanup() {
    OperationLock lock(*this);
    try {
        resetLocked();
    } catch (const std::exception&) {
        // The models go anyway.
    }
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    melExtractor_.reset();
    tokenizer_.reset();
    idToToken_.clear();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

}  // namespace sonarith
