#include "speech/nemotron/StreamingNemotronAsrManager.hpp"

#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/Error.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "speech/asr/EncoderCacheManager.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronStreaming;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr std::string_view kAllZeroProbeMessage =
    "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not "
    "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start failure "
    "in issue #739; re-download or update the encoder model.";

bool nemotronBundleExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

platform::MLModelConfiguration defaultNemotronConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

}  // namespace

// One public operation under the recognizer's operation lock.
class StreamingNemotronAsrManager::OperationLock : public RecognizerOperationMutex::Scope {
public:
    explicit OperationLock(const StreamingNemotronAsrManager& manager)
        : Scope(manager.operationMutex_,
                "StreamingNemotronAsrManager was called from inside one of its own operations "
                "(a partial transcript callback or a download progress handler)") {}
};

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : logger_("NemotronStreaming"),
      requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(defaultNemotronConfiguration())) {}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

// ---------------------------------------------------------------- Accessors

std::string StreamingNemotronAsrManager::displayName() const {
    OperationLock lock(*this);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    OperationLock lock(*this);
    return config_;
}

platform::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    OperationLock lock(*this);
    return mlConfiguration_;
}

std::optional<NemotronChunkSize> StreamingNemotronAsrManager::requestedChunkSize() const {
    OperationLock lock(*this);
    return requestedChunkSize_;
}

StreamingNemotronAsrManager::StreamState StreamingNemotronAsrManager::streamState() const {
    OperationLock lock(*this);
    return StreamState{
        .bufferedSamples = audioBuffer_.size(),
        .processedChunks = processedChunks_,
        .absoluteFrameBase = absoluteFrameBase_,
        .lastToken = lastToken_,
        .accumulatedTokenIds = accumulatedTokenIds_,
        .accumulatedTokenTimings = accumulatedTokenTimings_,
        .lastFinishTokenTimings = lastFinishTokenTimings_,
        .cacheChannel = cacheChannel_,
        .cacheTime = cacheTime_,
        .cacheLen = cacheLen_,
        .melCache = melCache_,
        .hState = hState_,
        .cState = cState_,
    };
}

void StreamingNemotronAsrManager::setPartialCallback(PartialCallback callback) {
    OperationLock lock(*this);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialCallback callback) {
    setPartialCallback(std::move(callback));
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    OperationLock lock(*this);
    return transcriptText();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    OperationLock lock(*this);
    return accumulatedTokenTimings_;
}

std::string StreamingNemotronAsrManager::transcriptText() const {
    if (!tokenizer_) return {};
    return tokenizer_->decode(std::span<const int>(accumulatedTokenIds_));
}

// ---------------------------------------------------------------- Loading

void StreamingNemotronAsrManager::loadModels(const fs::path& folder) {
    OperationLock lock(*this);
    loadFolderLocked(folder);
}

void StreamingNemotronAsrManager::loadFolderLocked(const fs::path& folder) {
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    const fs::path metadata = folder / names::metadata;
    if (nemotronBundleExists(metadata)) {
        config_ = NemotronStreamingConfig::load(metadata);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = platform::MLModel::load(folder / names::encoderInt8File, mlConfiguration_);
    decoder_ = platform::MLModel::load(folder / names::decoderFile, mlConfiguration_);
    joint_ = platform::MLModel::load(folder / names::jointFile, mlConfiguration_);
    const fs::path fused = folder / names::decoderJointFile;
    if (nemotronBundleExists(fused)) {
        decoderJoint_ = platform::MLModel::load(fused, mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
    } else {
        // A fused network of an earlier folder does not belong to this one.
        decoderJoint_.reset();
    }
    tokenizer_ = std::make_shared<const Tokenizer>(folder / names::tokenizer);
    finishLoadingLocked();
}

void StreamingNemotronAsrManager::loadModels(NemotronModelSet models) {
    OperationLock lock(*this);
    if (models.config) {
        models.config->validate();
        config_ = *models.config;
    }
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    joint_ = std::move(models.joint);
    decoderJoint_ = std::move(models.decoderJoint);
    tokenizer_ = std::move(models.tokenizer);
    finishLoadingLocked();
}

void StreamingNemotronAsrManager::finishLoadingLocked() {
    resetStreamingState();
    if (!encoderProducesOutput()) throw ASRError::encoderInstantiationFailed(std::string(kAllZeroProbeMessage));
    // The probe's caches are not the start of a stream.
    resetStreamingState();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

bool StreamingNemotronAsrManager::encoderProducesOutput() const {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
    auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, config_.melFeatures, config_.totalMelFrames},
                                              MLMultiArrayDataType::float32);
    auto* values = static_cast<float*>(mel->dataPointer());
    for (std::int64_t k = 0; k < mel->count(); ++k) values[k] = float(k % 17) * 0.01f + 0.1f;
    auto melLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    melLength->setValue(0, double(config_.totalMelFrames));
    const platform::MLDictionaryFeatureProvider input({
        {"mel", platform::MLFeatureValue::fromMultiArray(mel)},
        {"mel_length", platform::MLFeatureValue::fromMultiArray(melLength)},
        {"cache_channel", platform::MLFeatureValue::fromMultiArray(cacheChannel_)},
        {"cache_time", platform::MLFeatureValue::fromMultiArray(cacheTime_)},
        {"cache_len", platform::MLFeatureValue::fromMultiArray(cacheLen_)},
    });
    const auto output = encoder_->prediction(input);
    const auto encoded = output->featureValue("encoded");
    const auto array = encoded ? encoded->multiArrayValue() : nullptr;
    if (!array) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (std::int64_t k = 0; k < array->count(); ++k) {
        if (array->value(k) != 0) return true;
    }
    return false;
}

void StreamingNemotronAsrManager::loadModels(const DownloadRequest& request) {
    OperationLock lock(*this);
    if (request.configuration) mlConfiguration_ = *request.configuration;
    const fs::path root = request.to.value_or(defaultModelsDirectory());
    const Repo repository = requestedChunkSize_ ? repo(*requestedChunkSize_) : Repo::nemotronStreaming2240;
    const fs::path folder = root / folderName(repository);
    const std::set<std::string> requiredFiles{std::string(names::encoderInt8File), std::string(names::decoderFile),
                                              std::string(names::jointFile), std::string(names::tokenizer)};
    ModelHub::loadWithRecoveryRunning(repository, root, requiredFiles, std::nullopt, DownloadConfig::defaultConfig(),
                                      request.progressHandler, [&] { loadFolderLocked(folder); }, request.stop);
}

void StreamingNemotronAsrManager::loadModels() { loadModels(DownloadRequest{}); }

// ---------------------------------------------------------------- State

void StreamingNemotronAsrManager::resetStreamingState() {
    // Everything is made before anything is replaced, so a failure keeps the old tensors.
    EncoderCacheManager::Caches caches =
        EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    caches.len->setValue(0, 1);
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    auto h = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    auto c = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    melCache_.reset();
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::reset() {
    OperationLock lock(*this);
    resetLocked();
}

void StreamingNemotronAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    try {
        resetStreamingState();
    } catch (const std::exception& error) {
        logger_.error("Failed to reset states: " + tolvane::describeError(error));
    }
}

void StreamingNemotronAsrManager::cleanup() {
    OperationLock lock(*this);
    resetLocked();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

// ---------------------------------------------------------------- Intake

bool StreamingNemotronAsrManager::hasDecodingModels() const {
    return melExtractor_ && encoder_ && decoder_ && joint_;
}

void StreamingNemotronAsrManager::appendAudio(const platform::PcmBuffer& buffer) {
    OperationLock lock(*this);
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    OperationLock lock(*this);
    if (!hasDecodingModels()) throw ASRError::notInitialized();
    decodeBufferedChunks();
}

std::string StreamingNemotronAsrManager::process(const platform::PcmBuffer& audioBuffer) {
    OperationLock lock(*this);
    if (!hasDecodingModels()) throw ASRError::notInitialized();
    const std::vector<float> samples = audioConverter_.resampleBuffer(audioBuffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    decodeBufferedChunks();
    return {};
}

void StreamingNemotronAsrManager::decodeBufferedChunks() {
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    while (audioBuffer_.size() >= chunk) {
        const bool emitted = processChunk(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
        if (emitted) notifyPartialTranscript();
    }
}

void StreamingNemotronAsrManager::notifyPartialTranscript() {
    if (partialCallback_ && tokenizer_) partialCallback_(transcriptText());
}

std::string StreamingNemotronAsrManager::finish() {
    OperationLock lock(*this);
    return finishLocked();
}

StreamingNemotronAsrManager::FinishResult StreamingNemotronAsrManager::finishWithTokenTimings() {
    OperationLock lock(*this);
    std::string text = finishLocked();
    return FinishResult{std::move(text), lastFinishTokenTimings_};
}

std::string StreamingNemotronAsrManager::finishLocked() {
    if (!tokenizer_ || !hasDecodingModels()) throw ASRError::notInitialized();
    // Every complete chunk first: audio appended without processing may hold several.
    decodeBufferedChunks();
    if (!audioBuffer_.empty()) {
        const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
        audioBuffer_.resize(chunk, 0.0f);
        const bool emitted = processChunk(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.clear();
        if (emitted) notifyPartialTranscript();
    }
    std::string text = transcriptText();
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenTimings_.clear();
    accumulatedTokenIds_.clear();
    return text;
}

}  // namespace sonarith
