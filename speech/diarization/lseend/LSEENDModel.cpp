#include "speech/diarization/lseend/LSEENDModel.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/lseend/LSEENDError.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/ANEMemoryUtils.hpp"
#include "speech/ml/ModelFiles.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

const AppLogger& lseendModelLogger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

std::shared_ptr<MLMultiArray> alignedArray(const std::vector<std::int64_t>& shape, bool zeroClear) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, zeroClear);
}

// Every element of a 32-bit float array set to 0, padding included.
void zeroArray(MLMultiArray& array) { std::memset(array.dataPointer(), 0, array.byteCount()); }

std::string stridesText(const std::vector<std::int64_t>& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(strides[i]);
    }
    return text + "]";
}

std::string mismatch(std::size_t given, std::int64_t expected) {
    return "Input size mismatch: new=" + std::to_string(given) + " expected=" + std::to_string(expected);
}

constexpr std::array<const char*, 6> stateInputs = {"enc_kv", "enc_scale", "enc_conv_cache",
                                                      "cnn_window", "dec_kv", "dec_scale"};

std::array<const LSEENDState::Array*, 6> arraysOf(const LSEENDState& state) {
    return {&state.encRetKv, &state.encRetScale, &state.encConvCache,
            &state.cnnWindow, &state.decRetKv,   &state.decRetScale};
}

LSEENDMetadata metadataOf(const platform::MLModel& model) {
    const auto& creatorDefined = model.modelDescription().metadata.creatorDefined;
    const auto config = creatorDefined.find("config");
    if (config == creatorDefined.end()) {
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    }
    LSEENDMetadata metadata = LSEENDMetadata::decode(config->second);
    metadata.validate();
    return metadata;
}

}  // namespace

// MARK: - State

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(alignedArray({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()}, true)),
      encRetScale(alignedArray({m.encNLayers, 1}, true)),
      encConvCache(alignedArray({m.encNLayers, 1, m.convKernelSize, m.nUnits}, true)),
      cnnWindow(alignedArray({1, m.nUnits, 2 * m.convDelay}, true)),
      decRetKv(alignedArray({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}, true)),
      decRetScale(alignedArray({m.decNLayers, 1}, true)) {
    reset();
}

LSEENDState::LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                         Array decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

void LSEENDState::reset() {
    for (const Array* array : arraysOf(*this)) zeroArray(**array);
}

LSEENDState LSEENDState::copy() const {
    const auto duplicate = [](const Array& from) {
        auto to = alignedArray(from->shape(), true);
        ANEMemoryUtils::strideAwareCopy(*from, *to);
        return to;
    };
    return LSEENDState(duplicate(encRetKv), duplicate(encRetScale), duplicate(encConvCache), duplicate(cnnWindow),
                       duplicate(decRetKv), duplicate(decRetScale));
}

void LSEENDState::copy(LSEENDState& other) const {
    const auto from = arraysOf(*this);
    const auto to = arraysOf(other);
    for (std::size_t i = 0; i < from.size(); ++i) ANEMemoryUtils::strideAwareCopy(**from[i], **to[i]);
}

// MARK: - Input

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : chunkSize_(metadata.chunkSize),
      state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, metadata.melFrames(), metadata.nMels},
                                                  MLMultiArrayDataType::float32)),
      decoderMask_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{metadata.chunkSize},
                                                  MLMultiArrayDataType::float32)),
      outputProbs_(alignedArray({1, metadata.chunkSize, metadata.maxSpeakers}, false)) {
    refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    refreshOutputBackings();
}

void LSEENDInput::resetState() { state_.reset(); }

void LSEENDInput::setWarmupFrames(std::int64_t frames) { warmupFrames_ = std::clamp<std::int64_t>(frames, 0, chunkSize_); }

void LSEENDInput::refreshOutputBackings() {
    predictionOptions_.outputBackings = {
        {"probs", outputProbs_},
        {"enc_kv_new", state_.encRetKv},
        {"enc_scale_new", state_.encRetScale},
        {"enc_conv_cache_new", state_.encConvCache},
        {"cnn_window_new", state_.cnnWindow},
        {"dec_kv_new", state_.decRetKv},
        {"dec_scale_new", state_.decRetScale},
    };
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    if (std::int64_t(decoderMask.size()) != decoderMask_->count()) {
        throw LSEENDError::invalidInputSize(mismatch(decoderMask.size(), decoderMask_->count()));
    }
    std::copy(decoderMask.begin(), decoderMask.end(), static_cast<float*>(decoderMask_->dataPointer()));
    if (std::int64_t(melFeatures.size()) != melFeatures_->count()) {
        throw LSEENDError::invalidInputSize(mismatch(melFeatures.size(), melFeatures_->count()));
    }
    std::copy(melFeatures.begin(), melFeatures.end(), static_cast<float*>(melFeatures_->dataPointer()));
    setWarmupFrames(warmupFrames ? *warmupFrames : std::int64_t(std::count(decoderMask.begin(), decoderMask.end(), 0.0f)));
}

std::set<std::string> LSEENDInput::featureNames() const {
    std::set<std::string> names(stateInputs.begin(), stateInputs.end());
    names.insert("features");
    names.insert("valid_mask");
    return names;
}

std::optional<platform::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    using platform::MLFeatureValue;
    if (name == "features") return MLFeatureValue::fromMultiArray(melFeatures_);
    if (name == "valid_mask") return MLFeatureValue::fromMultiArray(decoderMask_);
    const auto arrays = arraysOf(state_);
    for (std::size_t i = 0; i < stateInputs.size(); ++i) {
        if (name == stateInputs[i]) return MLFeatureValue::fromMultiArray(*arrays[i]);
    }
    return std::nullopt;
}

// MARK: - Model

LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::MLComputeUnits computeUnits)
    : LSEENDModel(platform::MLModel::load(modelURL, [&] {
          platform::MLModelConfiguration configuration;
          configuration.computeUnits = computeUnits;
          return configuration;
      }())) {}

LSEENDModel::LSEENDModel(std::shared_ptr<platform::MLModel> model)
    : metadata_(metadataOf(*model)), model_(std::move(model)) {}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::MLComputeUnits computeUnits,
                                                              const DownloadProgressHandler& progressHandler) {
    const fs::path root = cacheDirectory.value_or(defaultModelsDirectory());
    platform::createDirectories(root);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path folder = root / folderName(repo);
    const std::string fileName = ModelNames::LSEEND::fileName(variant, step);
    const auto sub = subPath(repo);
    const std::string relativePath = sub ? std::string(*sub) + "/" + fileName : fileName;
    const fs::path modelURL = folder / relativePath;

    std::error_code error;
    if (!fs::exists(modelURL, error)) {
        lseendModelLogger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relativePath +
                      "\u2026");
        ModelHub::download(repo, relativePath, folder, DownloadConfig::defaultConfig(), progressHandler, {});
        if (!fs::exists(modelURL, error)) {
            throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                    modelURL.string() + ". Expected HF path: " + relativePath);
        }
    }
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) {
    std::lock_guard guard(lock_);
    const auto result = model_->prediction(input, input.predictionOptions());
    // The backings are filled only for outputs the model produced.
    for (const auto& [name, backing] : input.predictionOptions().outputBackings) {
        if (!multiArrayOutput(*result, name)) throw LSEENDError::inferenceFailed("Missing " + name + " output");
    }

    const std::int64_t chunk = metadata_.chunkSize;
    const std::int64_t warmup = input.warmupFrames();
    const std::int64_t frames = chunk - warmup;
    const std::int64_t speakers = metadata_.maxSpeakers;
    if (frames < 1 || speakers < 1) return {};

    const MLMultiArray& probs = *input.outputProbs();
    const auto& strides = probs.strides();
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                           stridesText(strides) + ".");
    }
    const std::int64_t rowStride = strides.size() > 1 ? strides[1] : speakers;
    const auto* source = static_cast<const float*>(probs.dataPointer());
    std::vector<float> values(std::size_t(frames * speakers));
    for (std::int64_t f = 0; f < frames; ++f) {
        std::copy_n(source + (warmup + f) * rowStride, speakers, values.data() + f * speakers);
    }
    return values;
}

}  // namespace sonarith
