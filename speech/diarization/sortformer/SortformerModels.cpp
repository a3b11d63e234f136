#include "speech/diarization/sortformer/SortformerModels.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"

#include "base/Elapsed.hpp"

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/system/SystemInformation.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"
#include "speech/ml/ModelFiles.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

const AppLogger& sortformerModelsLogger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

using tolvane::secondsSince;


std::int32_t checkedSortformerInt32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        tolvane::fatal("Sortformer model input length outside the 32-bit range");
    }
    return static_cast<std::int32_t>(value);
}

// The output `name` when it is an array of `type`.
std::shared_ptr<MLMultiArray> typedOutput(const platform::MLFeatureProvider& result, const std::string& name,
                                          MLMultiArrayDataType type) {
    auto array = multiArrayOutput(result, name);
    return array && array->dataType() == type ? array : nullptr;
}

// The first value of a non-empty output as a frame count; none when absent,
// empty or not a whole number in the int range.
std::optional<int> firstCount(const platform::MLFeatureProvider& result, const std::string& name) {
    const auto array = multiArrayOutput(result, name);
    if (!array || array->count() < 1) return std::nullopt;
    const double value = array->value(0);
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

struct SortformerModels::Inputs {
    ANEMemoryOptimizer optimizer;
    std::shared_ptr<MLMultiArray> chunk, fifo, spkcache, chunkLength, fifoLength, spkcacheLength;
};

std::shared_ptr<platform::MLModel> loadSortformerModel(const fs::path& path, MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path compiled = path.extension() == ".mlmodelc" ? path : compileModelPackage(path);
    return platform::MLModel::load(compiled, configuration);
}

std::shared_ptr<platform::MLModel> loadSortformerBundleFromHub(const std::string& bundle,
                                                               const fs::path& modelsDirectory,
                                                               MLComputeUnits computeUnits,
                                                               const DownloadProgressHandler& progressHandler,
                                                               std::stop_token stop) {
    const auto models = ModelHub::loadModels(Repo::sortformer, {bundle}, modelsDirectory, computeUnits, bundle,
                                             DownloadConfig::defaultConfig(), progressHandler, stop);
    const auto found = models.find(bundle);
    return found == models.end() ? nullptr : found->second;
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    sortformerModelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = Clock::now();
    sortformerModelsLogger().info("Compiling main model...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = loadSortformerModel(mainModelPath, units);
    sortformerModelsLogger().info("Loaded main Sortformer model (computeUnits=" + std::to_string(static_cast<int>(units)) + ")");
    const double elapsed = secondsSince(start);
    sortformerModelsLogger().info("Models loaded in " + decimalText(elapsed, 2) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const DownloadProgressHandler& progressHandler,
                                                       std::stop_token stop) {
    sortformerModelsLogger().info("Loading Sortformer models from HuggingFace...");
    const auto start = Clock::now();
    const fs::path directory = cacheDirectory.value_or(defaultModelsDirectory());
    const auto bundle = ModelNames::Sortformer::bundle(config);
    if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    sortformerModelsLogger().info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = loadSortformerBundleFromHub(*bundle, directory, units, progressHandler, stop);
    if (!model) throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double elapsed = secondsSince(start);
    sortformerModelsLogger().info("Sortformer models loaded from HuggingFace in " + decimalText(elapsed, 2) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration), inputs_(std::make_shared<Inputs>()) {
    Inputs& in = *inputs_;
    const std::int64_t dims = config.preEncoderDims;
    in.chunk = in.optimizer.createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                               MLMultiArrayDataType::float32);
    in.fifo = in.optimizer.createAlignedArray({1, config.fifoLen, dims}, MLMultiArrayDataType::float32);
    in.spkcache = in.optimizer.createAlignedArray({1, config.spkcacheLen, dims}, MLMultiArrayDataType::float32);
    in.chunkLength = in.optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    in.fifoLength = in.optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    in.spkcacheLength = in.optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, int chunkLength,
                                                                 std::span<const float> spkcache, int spkcacheLength,
                                                                 std::span<const float> fifo, int fifoLength,
                                                                 const SortformerConfig& config) {
    Inputs& in = *inputs_;
    const auto copyInto = [&](std::span<const float> from, MLMultiArray& to) {
        in.optimizer.optimizedCopy(from.first(std::min<std::size_t>(from.size(), std::size_t(to.count()))), to, 0,
                                   true);
    };
    copyInto(chunk, *in.chunk);
    copyInto(fifo, *in.fifo);
    copyInto(spkcache, *in.spkcache);
    in.chunkLength->setValue(0, checkedSortformerInt32(chunkLength));
    in.fifoLength->setValue(0, checkedSortformerInt32(fifoLength));
    in.spkcacheLength->setValue(0, checkedSortformerInt32(spkcacheLength));

    using platform::MLFeatureValue;
    const platform::MLDictionaryFeatureProvider input({
        {"chunk", MLFeatureValue::fromMultiArray(in.chunk)},
        {"chunk_lengths", MLFeatureValue::fromMultiArray(in.chunkLength)},
        {"spkcache", MLFeatureValue::fromMultiArray(in.spkcache)},
        {"spkcache_lengths", MLFeatureValue::fromMultiArray(in.spkcacheLength)},
        {"fifo", MLFeatureValue::fromMultiArray(in.fifo)},
        {"fifo_lengths", MLFeatureValue::fromMultiArray(in.fifoLength)},
    });
    const auto result = mainModel_->prediction(input);

    auto preds = typedOutput(*result, "speaker_preds_out", MLMultiArrayDataType::float32);
    if (!preds) preds = typedOutput(*result, "speaker_preds", MLMultiArrayDataType::float32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");

    auto length = firstCount(*result, "chunk_pre_encoder_lengths_out");
    if (!length) length = firstCount(*result, "chunk_pre_encoder_lengths");
    if (!length) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    }

    auto embs = typedOutput(*result, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32);
    if (!embs) embs = typedOutput(*result, "chunk_pre_encoder_embs", MLMultiArrayDataType::float32);
    if (!embs) embs = typedOutput(*result, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embs) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    // The outputs come from a downloaded file: they must hold every row the
    // state update reads.
    const std::int64_t frames = std::int64_t(std::max(spkcacheLength, 0)) + std::max(fifoLength, 0) + *length;
    if (*length < 0 || preds->count() < frames * config.numSpeakers) {
        throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    }
    if (embs->count() < std::int64_t(*length) * config.preEncoderDims) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    }

    MainModelOutput output;
    output.predictions = leadingFloats(*preds, preds->count());
    output.chunkEmbeddings = leadingFloats(*embs, embs->count());
    output.chunkLength = *length;
    return output;
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel_->modelDescription().metadata.creatorDefined;
    const auto read = [&](const char* key) -> std::optional<int> {
        const auto found = metadata.find(key);
        if (found == metadata.end()) return std::nullopt;
        const auto value = tolvane::parseDecimalInteger(found->second);
        if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return static_cast<int>(*value);
    };
    const auto chunkLen = read("chunk_len");
    const auto left = read("chunk_left_context");
    const auto right = read("chunk_right_context");
    const auto fifo = read("fifo_len");
    const auto cache = read("spkcache_len");
    if (!chunkLen || !left || !right || !fifo || !cache) return std::nullopt;
    return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    return recommendedComputeUnits(config, platform::physicalMemoryBytes());
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                        std::uint64_t physicalMemoryBytes) {
    using ModelNames::Sortformer::ModelPrecision;
    using ModelNames::Sortformer::Variant;
    const auto variant = config.modelVariant;
    if (variant && (*variant == Variant::highContextV2 || *variant == Variant::highContextV2_1) &&
        config.precision == ModelPrecision::fp16) {
        const double gib = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
        if (gib < 8) {
            char memory[64];
            std::snprintf(memory, sizeof memory, "%.1f", gib);
            sortformerModelsLogger().warning("Loading large fp16 " + std::string(tolvane::caseName(*variant)) + " head on a " +
                             memory +
                             "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                             "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                             "computeUnits explicitly to override.");
            return MLComputeUnits::cpuOnly;
        }
    }
    return MLComputeUnits::all;
}

platform::MLModelConfiguration SortformerModels::defaultConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

}  // namespace sonarith
