#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/EncoderCacheManager.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/ml/ModelFiles.hpp"

namespace sonarith {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;
using platform::MLFeatureValue;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

constexpr std::string_view kSmartSpeculativeVariable = "SONARITH_ENABLE_SMART_SPECULATIVE";
constexpr std::string_view kBiasLogVariable = "SONARITH_BIAS_LOG";
// The width of the projected encoder frame and of the decoder output.
constexpr std::int64_t kMultilingualProjectedWidth = 640;

// The outputs the decoding loop feeds back as the next prediction's inputs.
const std::set<std::string, std::less<>>& multilingualLoopbackOutputNames() {
    static const std::set<std::string, std::less<>> names{"h_out",         "c_out",        "cache_channel_out",
                                                          "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

struct MultilingualBundleNames {
    std::string compiled;
    std::string package;
    [[nodiscard]] static MultilingualBundleNames of(std::string_view stem) {
        return {std::string(stem) + ".mlmodelc", std::string(stem) + ".mlpackage"};
    }
};

bool multilingualItemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool multilingualBundlePresent(const fs::path& folder, const MultilingualBundleNames& bundle) {
    return multilingualItemExists(folder / bundle.compiled) || multilingualItemExists(folder / bundle.package);
}

platform::MLModelConfiguration defaultMultilingualConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::optional<platform::MLComputeUnits> computeUnitsNamed(std::string_view upperCased) {
    using platform::MLComputeUnits;
    if (upperCased == "CPU" || upperCased == "CPU_ONLY") return MLComputeUnits::cpuOnly;
    if (upperCased == "CPU_AND_GPU") return MLComputeUnits::cpuAndGPU;
    if (upperCased == "ALL") return MLComputeUnits::all;
    if (upperCased == "CPU_AND_NE") return MLComputeUnits::cpuAndNeuralEngine;
    return std::nullopt;
}

std::string asciiLowercasedValue(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::shared_ptr<MLMultiArray> multilingualIntArray(std::vector<std::int64_t> shape, double value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    for (std::int64_t k = 0; k < array->count(); ++k) array->setValue(k, value);
    return array;
}

std::shared_ptr<MLMultiArray> multilingualZeroFloats(std::vector<std::int64_t> shape) {
    return EncoderCacheManager::createZeroArray(shape, MLMultiArrayDataType::float32);
}

// Writes one whole line to standard error with one `write` where it can.
void writeMultilingualStderrLine(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool nemotronBiasLogEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv(std::string(kBiasLogVariable).c_str());
        if (value == nullptr) return false;
        const std::string text(value);
        return !text.empty() && text != "0" && asciiLowercasedValue(text) != "false";
    }();
    return enabled;
}

// One public operation under the recognizer's operation lock.
class StreamingNemotronMultilingualAsrManager::OperationLock : public RecognizerOperationMutex::Scope {
public:
    explicit OperationLock(const Manager& manager)
        : Scope(manager.operationMutex_,
                "StreamingNemotronMultilingualAsrManager was called from inside one of its own "
                "operations (a partial transcript callback)") {}
};

Manager::StreamingNemotronMultilingualAsrManager(std::optional<platform::MLModelConfiguration> configuration)
    : logger_("NemotronMultilingualStreaming"),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx)),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId)),
      mlConfiguration_(configuration.value_or(defaultMultilingualConfiguration())) {}

Manager::~StreamingNemotronMultilingualAsrManager() = default;

// ---------------------------------------------------------------- Accessors

NemotronMultilingualStreamingConfig Manager::config() const {
    OperationLock lock(*this);
    return config_;
}

platform::MLModelConfiguration Manager::mlConfiguration() const {
    OperationLock lock(*this);
    return mlConfiguration_;
}

bool Manager::appendTerminalPunctuation() const {
    OperationLock lock(*this);
    return appendTerminalPunctuation_;
}

void Manager::setAppendTerminalPunctuation(bool append) {
    OperationLock lock(*this);
    appendTerminalPunctuation_ = append;
}

Manager::Counters Manager::counters() const {
    OperationLock lock(*this);
    return Counters{
        .prepNanos = prepNanos_,
        .encNanos = encNanos_,
        .decNanos = decNanos_,
        .chunkCount = chunkCount_,
        .vadSkipCount = vadSkipCount_,
        .specWindowsTotal = specWindowsTotal_,
        .specWindowsAllBlank = specWindowsAllBlank_,
        .specWindowsHitNonBlank = specWindowsHitNonBlank_,
        .detectedBlankSpanCount = detectedBlankSpanCount_,
        .blankRescueCount = blankRescueCount_,
    };
}

Manager::SessionState Manager::sessionState() const {
    OperationLock lock(*this);
    return SessionState{
        .modelDirectory = modelDirectory_,
        .hasMelExtractor = melExtractor_.has_value(),
        .hasPrefetchMelExtractor = prefetchMelExtractor_.has_value(),
        .encoder = encoder_,
        .decoder = decoder_,
        .joint = joint_,
        .decoderJoint = decoderJoint_,
        .decoderJointArgmax = decoderJointArgmax_,
        .decoderJointNoEncProj = decoderJointNoEncProj_,
        .jointNoEncProjBatched = jointNoEncProjBatched_,
        .jointNoEncProjBatchedK = jointNoEncProjBatchedK_,
        .hasTokenizer = tokenizer_ != nullptr,
        .hasVocabularyBias = vocabularyBias_ != nullptr,
        .currentLanguageCode = currentLanguageCode_,
        .lastToken = lastToken_,
        .cacheChannel = cacheChannel_,
        .cacheTime = cacheTime_,
        .cacheLen = cacheLen_,
        .encoderState = encoderState_,
        .hState = hState_,
        .cState = cState_,
        .predictionOptions = {encoderPredictionOptions_, decoderPredictionOptions_, jointPredictionOptions_,
                              decoderJointPredictionOptions_, decoderJointArgmaxPredictionOptions_,
                              decoderJointNoEncProjPredictionOptions_, jointNoEncProjBatchedPredictionOptions_},
        .encoderStepBuf = encoderStepBuf_,
        .encoderProjStepBuf = encoderProjStepBuf_,
        .tokenInputBuf = tokenInputBuf_,
        .tokenLenBuf = tokenLenBuf_,
        .melCache = melCache_,
        .prefetchedEncoded = prefetchedEncoded_,
        .prefetchedEncoderProj = prefetchedEncoderProj_,
        .accumulatedTokenIds = accumulatedTokenIds_,
        .accumulatedTokenTimings = accumulatedTokenTimings_,
        .absoluteFrameBase = absoluteFrameBase_,
        .processedChunks = processedChunks_,
        .vadConsecutiveLowChunks = vadConsecutiveLowChunks_,
        .encProjBatchReusable = encProjBatchReusable_,
        .rescueFrameCursor = rescueFrameCursor_,
        .rescueSpanOpen = rescueSpanOpen_,
        .rescueSpanStartFrame = rescueSpanStartFrame_,
        .rescueSpanLastSpeechFrame = rescueSpanLastSpeechFrame_,
        .rescueSpanSpeechWindows = rescueSpanSpeechWindows_,
        .rescueSpanPreRollFrames = rescueSpanPreRollFrames_,
        .rescueSpanAudioSamples = rescueSpanAudio_.size(),
        .rescuePreRollTailSamples = rescuePreRollTail_.size(),
        .inBlankRescue = inBlankRescue_,
        .audioBufferSamples = audioBuffer_.size(),
        .audioBufferOffset = audioBufferOffset_,
    };
}

void Manager::setPartialCallback(PartialCallback callback) {
    OperationLock lock(*this);
    partialCallback_ = std::move(callback);
}

// ---------------------------------------------------------------- Language and prompt

void Manager::setLanguage(const std::optional<std::string>& code) {
    OperationLock lock(*this);
    const std::optional<std::string_view> language =
        code ? std::optional<std::string_view>(*code) : std::optional<std::string_view>();
    const std::int64_t id = config_.promptId(language);
    currentPromptId_ = static_cast<std::int32_t>(id);
    currentLanguageCode_ = code;
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " + code.value_or("auto"));
    if (useForcedPrefix_) applyForcedPrefixLogged();
}

void Manager::setForcedPrefix(bool enabled) {
    OperationLock lock(*this);
    useForcedPrefix_ = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) applyForcedPrefixLogged();
}

bool Manager::forcedPrefixEnabled() const {
    OperationLock lock(*this);
    return useForcedPrefix_;
}

void Manager::setPromptId(std::int64_t promptId) {
    OperationLock lock(*this);
    currentPromptId_ = static_cast<std::int32_t>(promptId);
}

std::int64_t Manager::promptId() const {
    OperationLock lock(*this);
    return currentPromptId_;
}

std::optional<std::string> Manager::detectedLanguage() const {
    OperationLock lock(*this);
    return firstDetectedLanguage_;
}

void Manager::applyForcedPrefixIfNeeded() {
    OperationLock lock(*this);
    applyForcedPrefixLocked();
}

void Manager::applyForcedPrefixLogged() {
    try {
        applyForcedPrefixLocked();
    } catch (const std::exception& error) {
        logger_.error("Forced prefix seeding failed: " + tolvane::describeError(error));
    }
}

void Manager::applyForcedPrefixLocked() {
    // Only the bare prediction network can be seeded.
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const std::string& code = *currentLanguageCode_;
    const std::optional<std::int64_t> tagId = tokenizer_->langTagTokenId(code);
    if (!tagId) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    const platform::MLDictionaryFeatureProvider input({
        {"token", MLFeatureValue::fromMultiArray(multilingualIntArray({1, 1}, double(*tagId)))},
        {"token_length", MLFeatureValue::fromMultiArray(multilingualIntArray({1}, 1))},
        {"h_in", MLFeatureValue::fromMultiArray(hState_)},
        {"c_in", MLFeatureValue::fromMultiArray(cState_)},
    });
    const auto output = decoder_->prediction(input);
    auto h = multiArrayOutput(*output, "h_out");
    auto c = multiArrayOutput(*output, "c_out");
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(*tagId);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tagId) + " for " + code);
}

// ---------------------------------------------------------------- Loading

void Manager::loadModels(const fs::path& from) {
    OperationLock lock(*this);
    loadModelsLocked(from);
}

void Manager::clearModelFields() {
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    decoderJointArgmax_.reset();
    decoderJointNoEncProj_.reset();
    jointNoEncProjBatched_.reset();
    jointNoEncProjBatchedK_ = 8;
    encoderState_.reset();
    encoderPredictionOptions_.reset();
    decoderPredictionOptions_.reset();
    jointPredictionOptions_.reset();
    decoderJointPredictionOptions_.reset();
    decoderJointArgmaxPredictionOptions_.reset();
    decoderJointNoEncProjPredictionOptions_.reset();
    jointNoEncProjBatchedPredictionOptions_.reset();
    encoderStepBuf_.reset();
    encoderProjStepBuf_.reset();
    encProjBatchReusable_.reset();
    tokenInputBuf_.reset();
    tokenLenBuf_.reset();
}

void Manager::loadModelsLocked(const fs::path& from) {
    logger_.info("Loading Nemotron multilingual CoreML models from " + from.string() + "...");
    modelDirectory_ = from;
    // Nothing of an earlier folder may mix with this one's: its decoders may
    // speak another vocabulary.
    clearModelFields();

    const fs::path metadata = from / names::metadata;
    if (!multilingualItemExists(metadata)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    }
    // The reader validates the ids, so they fit the 32-bit fields below.
    config_ = NemotronMultilingualStreamingConfig::load(metadata);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs) + "ms chunks, vocab=" +
                 std::to_string(config_.vocabSize) + ", " + std::to_string(config_.numPrompts) +
                 " prompts, default=" + std::to_string(config_.defaultPromptId));

    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures);

    const auto loadBundle = [&](std::string_view stem, const platform::MLModelConfiguration& configuration) {
        const MultilingualBundleNames bundle = MultilingualBundleNames::of(stem);
        return MLModel::load(locateModelBundle(from, bundle.compiled, bundle.package), configuration);
    };
    const auto override = [&](const std::string& variable) {
        return computeUnitOverride(variable, mlConfiguration_, logger_);
    };

    encoder_ = loadBundle(names::encoder, override("SONARITH_ENCODER_CU"));
    if (!encoder_->modelDescription().stateDescriptionsByName.empty()) {
        encoderState_ = encoder_->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    }

    const auto present = [&](std::string_view stem) {
        return multilingualBundlePresent(from, MultilingualBundleNames::of(stem));
    };
    if (present(names::decoder)) decoder_ = loadBundle(names::decoder, override("SONARITH_DECODER_CU"));
    if (present(names::joint)) joint_ = loadBundle(names::joint, override("SONARITH_JOINT_CU"));
    if (present("decoder_joint_argmax")) {
        decoderJointArgmax_ = loadBundle("decoder_joint_argmax", override("SONARITH_DECODERJOINT_CU"));
        logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    }
    if (!decoderJointArgmax_ && present("decoder_joint_noencproj")) {
        decoderJointNoEncProj_ = loadBundle("decoder_joint_noencproj", mlConfiguration_);
        logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    }
    if (!decoderJointArgmax_ && !decoderJointNoEncProj_ && present("decoder_joint")) {
        decoderJoint_ = loadBundle("decoder_joint", mlConfiguration_);
        logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    if (present("joint_noencproj_batched")) {
        jointNoEncProjBatched_ = loadBundle("joint_noencproj_batched", override("SONARITH_JOINT_BATCHED_CU"));
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
    }

    bindBatchedFrameCount();

    // The speculative-blank report; the decoding loop reads the variable itself.
    const char* smartSpeculative = std::getenv(std::string(kSmartSpeculativeVariable).c_str());
    const std::optional<std::string> smartValue =
        smartSpeculative ? std::optional<std::string>(smartSpeculative) : std::nullopt;
    const bool switchedOff = smartSpeculativeSwitchedOff(smartValue);
    if (switchedOff) {
        logger_.info("Smart-spec: explicitly disabled via " + std::string(kSmartSpeculativeVariable) + "=" +
                     *smartValue);
    } else if (!jointNoEncProjBatched_) {
        const std::string message =
            "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (smartValue) {
            logger_.warning(message);
        } else {
            logger_.info(message);
        }
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) +
                     ")");
    }

    tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(from / names::tokenizer,
                                                                       config_.langTagTokenIds);
    rebuildVocabularyBiasLocked();
    resetStatesLocked();

    bindPredictionBuffers();

    warmupModelsLocked();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

bool Manager::smartSpeculativeSwitchedOff(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string lowered = asciiLowercasedValue(*value);
    return lowered == "0" || lowered == "false" || lowered == "no";
}

void Manager::bindBatchedFrameCount(bool logged) {
    if (jointNoEncProjBatched_) {
        const auto& inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
        const auto found = inputs.find("encoder_proj");
        if (found != inputs.end() && found->second.multiArrayConstraint) {
            const auto& shape = found->second.multiArrayConstraint->shape;
            if (shape.size() >= 2 && shape[1] >= 1) {
                jointNoEncProjBatchedK_ = shape[1];
                if (logged) logger_.info("Smart-spec K = " + std::to_string(jointNoEncProjBatchedK_) +
                             " (from joint_noencproj_batched encoder_proj input shape)");
            }
        }
    }
}

void Manager::bindPredictionBuffers() {
    encoderPredictionOptions_ = makePredictionOptions(encoder_);
    decoderPredictionOptions_ = makePredictionOptions(decoder_);
    jointPredictionOptions_ = makePredictionOptions(joint_);
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_);
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_);
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_);
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_);

    // Step buffers: a failed allocation leaves the buffer out, never the load.
    try {
        encoderStepBuf_ = multilingualZeroFloats({1, config_.encoderDim, 1});
    } catch (const std::exception&) {
        encoderStepBuf_.reset();
    }
    try {
        encoderProjStepBuf_ = multilingualZeroFloats({1, 1, kMultilingualProjectedWidth});
    } catch (const std::exception&) {
        encoderProjStepBuf_.reset();
    }
    try {
        tokenInputBuf_ = multilingualIntArray({1, 1}, 0);
    } catch (const std::exception&) {
    }
    try {
        tokenLenBuf_ = multilingualIntArray({1}, 1);
    } catch (const std::exception&) {
    }

}

void Manager::replaceModels(Models models) {
    OperationLock lock(*this);
    clearModelFields();
    encoder_ = std::move(models.encoder);
    decoder_ = std::move(models.decoder);
    joint_ = std::move(models.joint);
    decoderJoint_ = std::move(models.decoderJoint);
    decoderJointArgmax_ = std::move(models.decoderJointArgmax);
    decoderJointNoEncProj_ = std::move(models.decoderJointNoEncProj);
    jointNoEncProjBatched_ = std::move(models.jointNoEncProjBatched);
    resetStatesLocked();
    bindBatchedFrameCount();
    bindPredictionBuffers();
    rebuildVocabularyBiasLocked();
}

Manager::Models Manager::models() const {
    OperationLock lock(*this);
    return Models{encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_,
                  jointNoEncProjBatched_};
}

fs::path Manager::locateModelBundle(const fs::path& folder, const std::string& compiled,
                                    const std::string& uncompiled) {
    const fs::path compiledPath = folder / compiled;
    if (multilingualItemExists(compiledPath)) return compiledPath;
    if (!multilingualItemExists(folder / uncompiled)) {
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " +
                                         folder.string());
    }
    const fs::path cache = folder / fs::path(compiled).replace_extension(".mlmodelc");
    if (multilingualItemExists(cache)) return cache;
    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const fs::path temporary = compileModelPackage(folder / uncompiled);
    try {
        // Replaces whatever is there; across file systems it copies, then removes.
        platform::replaceItem(cache, temporary);
        return cache;
    } catch (const std::exception& error) {
        logger_.warning("Could not cache compiled model next to .mlpackage (" + tolvane::describeError(error) +
                        "); using temp path.");
        return temporary;
    }
}

platform::MLModelConfiguration Manager::computeUnitOverride(const std::string& name,
                                                            const platform::MLModelConfiguration& base,
                                                            const AppLogger& logger) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return base;
    const std::string upper = platform::uppercased(value);
    const auto units = computeUnitsNamed(upper);
    if (!units) {
        logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
        return base;
    }
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = *units;
    logger.info(name + "=" + upper + " \u2192 MLComputeUnits." + std::to_string(rawValue(*units)));
    return configuration;
}

std::optional<platform::MLPredictionOptions> Manager::makePredictionOptions(
    const std::shared_ptr<const MLModel>& model) {
    if (!model) return std::nullopt;
    platform::MLPredictionOptions options;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        if (description.type != platform::MLFeatureType::multiArray || !description.multiArrayConstraint) continue;
        if (multilingualLoopbackOutputNames().contains(name)) continue;
        const auto& constraint = *description.multiArrayConstraint;
        bool fixed = !constraint.shape.empty();
        for (const std::int64_t dimension : constraint.shape) fixed = fixed && dimension >= 1;
        if (!fixed) continue;
        try {
            options.outputBackings[name] = std::make_shared<MLMultiArray>(constraint.shape, constraint.dataType);
        } catch (const std::exception&) {
            continue;
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// ---------------------------------------------------------------- Warm-up

void Manager::warmupModels() {
    OperationLock lock(*this);
    warmupModelsLocked();
}

void Manager::warmupModelsLocked() {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
    // Every prediction's answer and error are dropped: warm-up only pays the
    // first-prediction cost.
    const auto run = [](const MLModel& model, std::map<std::string, MLFeatureValue> features,
                        const platform::MLPredictionOptions& options = {}) {
        try {
            (void)model.prediction(platform::MLDictionaryFeatureProvider(std::move(features)), options);
        } catch (const std::exception&) {
        }
    };
    try {
        run(*encoder_,
            {
                {"mel", MLFeatureValue::fromMultiArray(
                            multilingualZeroFloats({1, config_.melFeatures, config_.totalMelFrames}))},
                {"mel_length", MLFeatureValue::fromMultiArray(multilingualIntArray({1}, double(config_.totalMelFrames)))},
                {"cache_channel", MLFeatureValue::fromMultiArray(cacheChannel_)},
                {"cache_time", MLFeatureValue::fromMultiArray(cacheTime_)},
                {"cache_len", MLFeatureValue::fromMultiArray(cacheLen_)},
                {"prompt_id", MLFeatureValue::fromMultiArray(multilingualIntArray({1}, double(currentPromptId_)))},
            });
    } catch (const std::exception&) {
    }

    std::shared_ptr<MLMultiArray> token;
    std::shared_ptr<MLMultiArray> tokenLength;
    std::shared_ptr<MLMultiArray> encoderFrame;
    try {
        token = multilingualIntArray({1, 1}, double(config_.blankIdx));
        tokenLength = multilingualIntArray({1}, 1);
        encoderFrame = multilingualZeroFloats({1, config_.encoderDim, 1});
    } catch (const std::exception&) {
        return;
    }
    const std::map<std::string, MLFeatureValue> stepInputs{
        {"token", MLFeatureValue::fromMultiArray(token)},
        {"token_length", MLFeatureValue::fromMultiArray(tokenLength)},
        {"h_in", MLFeatureValue::fromMultiArray(hState_)},
        {"c_in", MLFeatureValue::fromMultiArray(cState_)},
    };
    auto fusedInputs = stepInputs;
    fusedInputs["encoder"] = MLFeatureValue::fromMultiArray(encoderFrame);
    if (decoderJointArgmax_) {
        run(*decoderJointArgmax_, fusedInputs);
    } else if (decoderJoint_) {
        run(*decoderJoint_, fusedInputs);
    } else if (decoder_ && joint_) {
        run(*decoder_, stepInputs);
        try {
            run(*joint_, {{"encoder", MLFeatureValue::fromMultiArray(encoderFrame)},
                          {"decoder", MLFeatureValue::fromMultiArray(
                                          multilingualZeroFloats({1, kMultilingualProjectedWidth, 1}))}});
        } catch (const std::exception&) {
        }
    }
    if (jointNoEncProjBatched_) {
        try {
            run(*jointNoEncProjBatched_,
                {{"encoder_proj", MLFeatureValue::fromMultiArray(multilingualZeroFloats(
                                      {1, jointNoEncProjBatchedK_, kMultilingualProjectedWidth}))},
                 {"decoder",
                  MLFeatureValue::fromMultiArray(multilingualZeroFloats({1, kMultilingualProjectedWidth, 1}))}},
                jointNoEncProjBatchedPredictionOptions_.value_or(platform::MLPredictionOptions{}));
        } catch (const std::exception&) {
        }
    }
    logger_.info("Model warm-up complete");
}

// ---------------------------------------------------------------- State

void Manager::resetStates() {
    OperationLock lock(*this);
    resetStatesLocked();
}

void Manager::resetStatesLocked() {
    resetStatesForRescue();
    resetRescueState();
}

void Manager::resetStatesForRescue() {
    EncoderCacheManager::Caches caches =
        EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    if (encoder_) {
        // A state made for an earlier, stateful encoder does not belong to this one.
        encoderState_ = encoder_->modelDescription().stateDescriptionsByName.empty() ? nullptr : encoder_->makeState();
    }
    cacheLen_->setValue(0, 1);
    melCache_.reset();
    prefetchedMel_.reset();
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    prefetchedCacheChannel_.reset();
    prefetchedCacheTime_.reset();
    prefetchedCacheLen_.reset();
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void Manager::resetRescueState() {
    rescueFrameCursor_ = 0;
    rescueSpanOpen_ = false;
    rescueSpanStartFrame_ = 0;
    rescueSpanLastSpeechFrame_ = 0;
    rescueSpanSpeechWindows_ = 0;
    rescueSpanPreRollFrames_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanAudio_.clear();
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    inBlankRescue_ = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

void Manager::reset() {
    OperationLock lock(*this);
    resetLocked();
}

void Manager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    audioBufferOffset_ = 0;
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    try {
        resetStatesLocked();
    } catch (const std::exception& error) {
        logger_.error("Failed to reset states: " + tolvane::describeError(error));
    }
    if (useForcedPrefix_) applyForcedPrefixLogged();
}

void Manager::cleanup() {
    OperationLock lock(*this);
    resetLocked();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---------------------------------------------------------------- Vocabulary

void Manager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    OperationLock lock(*this);
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBiasLocked();
}

void Manager::rebuildVocabularyBias() {
    OperationLock lock(*this);
    rebuildVocabularyBiasLocked();
}

void Manager::rebuildVocabularyBiasLocked() {
    if (vocabularyTerms_.empty() || !tokenizer_) {
        vocabularyBias_.reset();
        return;
    }
    const bool onlyFusedArgmax =
        !decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !(decoder_ && joint_);
    if (onlyFusedArgmax) {
        loadLogitsStepDecoderForVocabulary();
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                          "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    std::int64_t heavy = 0;
    for (const CustomVocabularyTerm& term : vocabularyTerms_) {
        if (term.weight && *term.weight > NemotronVocabularyBias::largestLogitWeight) ++heavy;
    }
    if (heavy > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    }
    std::unordered_map<std::int64_t, std::string> pieces;
    for (std::int64_t id = 0; id < config_.vocabSize; ++id) {
        if (auto piece = tokenizer_->rawToken(id)) pieces.emplace(id, std::move(*piece));
    }
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, NemotronVocabularyBias::defaultBoost);
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj_ && decoderJointArgmax_) {
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

void Manager::loadLogitsStepDecoderForVocabulary() {
    if (decoderJoint_ || !modelDirectory_) return;
    const MultilingualBundleNames bundle = MultilingualBundleNames::of("decoder_joint");
    if (!multilingualBundlePresent(*modelDirectory_, bundle)) return;
    try {
        decoderJoint_ = MLModel::load(locateModelBundle(*modelDirectory_, bundle.compiled, bundle.package),
                                      mlConfiguration_);
        logger_.info("Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no "
                     "logits, so biased decoding uses B1");
    } catch (const std::exception& error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + modelDirectory_->string() + ": " +
                        tolvane::describeError(error));
    }
}

bool Manager::vocabularyBiasPrefersLogits() const {
    OperationLock lock(*this);
    return vocabularyBiasPrefersLogitsLocked();
}

bool Manager::vocabularyBiasPrefersLogitsLocked() const {
    return vocabularyBias_ && (decoderJoint_ || (decoder_ && joint_));
}

std::int64_t Manager::selectToken(const MLMultiArray& logits) {
    OperationLock lock(*this);
    return selectTokenLocked(logits);
}

std::int64_t Manager::selectTokenLocked(const MLMultiArray& logits) {
    const std::int64_t count = logits.count();
    if (count < 1) return 0;
    std::vector<float> copied;
    const float* values = nullptr;
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        values = static_cast<const float*>(logits.dataPointer());
    } else {
        copied = leadingFloats(logits, count);
        values = copied.data();
    }
    // The first largest value; NaN never wins.
    std::int64_t best = 0;
    bool found = false;
    for (std::int64_t k = 0; k < count; ++k) {
        if (std::isnan(values[k])) continue;
        if (!found || values[k] > values[best]) {
            best = k;
            found = true;
        }
    }
    if (!vocabularyBias_) return best;
    const auto& candidates = vocabularyBias_->candidates();
    if (candidates.empty()) return best;
    std::int64_t choice = best;
    float score = values[best];
    for (const NemotronVocabularyBias::Candidate& candidate : candidates) {
        if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
        const float boosted = values[candidate.tokenId] + candidate.boost;
        if (boosted > score) {
            choice = candidate.tokenId;
            score = boosted;
        }
    }
    if (choice != best && nemotronBiasLogEnabled()) writeBiasFlip(best, values[best], choice, values[choice]);
    return choice;
}

void Manager::writeBiasFlip(std::int64_t argmax, float argmaxLogit, std::int64_t choice, float choiceLogit) const {
    const std::string argmaxName = argmax == config_.blankIdx ? std::string("<blank>") : biasPieceName(argmax);
    writeMultilingualStderrLine("bias-flip: '" + argmaxName + "'(" + tolvane::numberText(argmaxLogit) + ") -> '" +
                                biasPieceName(choice) + "'(" + tolvane::numberText(choiceLogit) + ")\n");
}

std::string Manager::biasPieceName(std::int64_t tokenId) const {
    if (!tokenizer_) return "?";
    return tokenizer_->rawToken(tokenId).value_or("?");
}

}  // namespace sonarith
