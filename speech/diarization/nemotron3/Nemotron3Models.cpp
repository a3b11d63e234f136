#include "speech/diarization/nemotron3/Nemotron3Models.hpp"

#include "base/Elapsed.hpp"

#include "base/ASCIIText.hpp"
#include "base/Error.hpp"
#include "platform/dsp/Vector.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/nemotron3/Nemotron3Error.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"
#include "speech/diarization/nemotron3/Nemotron3StateUpdater.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/ModelRegistry.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"
#include "speech/ml/ModelFiles.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t projectionRows = 1024;
constexpr std::size_t projectionColumns = 512;
constexpr std::uintmax_t projectionBytes = projectionRows * projectionColumns * sizeof(float);

const AppLogger& nemotron3ModelsLogger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

using tolvane::secondsSince;

// Raw little-endian 32-bit floats; a remainder of the byte count is ignored.
std::vector<float> floatsOfFile(const fs::path& file, std::uintmax_t bytes) {
    const std::string data = platform::readFile(file, bytes);
    std::vector<float> values(data.size() / sizeof(float));
    std::memcpy(values.data(), data.data(), values.size() * sizeof(float));
    return values;
}

std::optional<std::uintmax_t> regularFileSize(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    return size;
}

std::int32_t checkedNemotron3Int32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        tolvane::fatal("Nemotron 3 model input length outside the 32-bit range");
    }
    return static_cast<std::int32_t>(value);
}

int encoderFrames(int melFrames, int subsampling) {
    return melFrames <= 0 ? 0 : (melFrames + subsampling - 1) / subsampling;
}

Nemotron3Models loadModelFile(const Nemotron3Config& config, const fs::path& modelURL, const fs::path& assets,
                              platform::MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    auto model = loadModelByName(modelURL.parent_path(), modelURL.stem().string(), computeUnits);
    if (!model) {
        throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                              modelURL.parent_path().string());
    }

    const fs::path silenceFile = assets / ModelNames::Nemotron3::silenceEmbeddingFile;
    const auto silenceSize = regularFileSize(silenceFile);
    if (!silenceSize) throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assets.string());
    const std::uintmax_t silenceCount = *silenceSize / sizeof(float);
    if (silenceCount != std::uintmax_t(config.preEncoderDims)) {
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silenceCount) +
                                              " floats, expected " + std::to_string(config.preEncoderDims));
    }
    std::vector<float> silence;
    try {
        silence = floatsOfFile(silenceFile, *silenceSize);
    } catch (const platform::FileError&) {
        throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assets.string());
    }

    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const fs::path file = assets / ModelNames::Nemotron3::preEncodeProjectionFile;
        const auto unusableProjection = [&] {
            return Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assets.string());
        };
        if (regularFileSize(file) != projectionBytes) throw unusableProjection();
        try {
            projection = floatsOfFile(file, projectionBytes);
        } catch (const platform::FileError&) {
            throw unusableProjection();
        }
        // A file that shrank after the size check.
        if (projection->size() != projectionRows * projectionColumns) throw unusableProjection();
    }

    const double elapsed = secondsSince(start);
    nemotron3ModelsLogger().info("Loaded Nemotron 3 diarization model in " + decimalText(elapsed, 2) + "s");
    return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), elapsed);
}

// Keeps a cache of the current weights version; deletes any other.
void discardStaleCache(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) return;
    std::optional<std::string> marker;
    try {
        marker = std::string(
            tolvane::trimmedASCII(platform::readFile(folder / ModelNames::Nemotron3::weightsVersionFile, 4096)));
    } catch (const std::exception&) {
    }
    if (marker == ModelNames::Nemotron3::weightsVersion) return;
    nemotron3ModelsLogger().info("Cached Nemotron 3 models are from " + (marker ? *marker : std::string("an earlier release")) +
                  "; replacing with " + std::string(ModelNames::Nemotron3::weightsVersion) + ".");
    platform::removeRecursively(folder);
}

}  // namespace

struct Nemotron3Models::Buffers {
    ANEMemoryOptimizer optimizer;
    std::shared_ptr<MLMultiArray> chunk, chunkLength, spkcache, spkcacheLength, fifo, fifoLength;
    std::shared_ptr<MLMultiArray> packed, attnBias, outputMask;
    std::shared_ptr<MLMultiArray> preds, hires, embs;
    platform::MLPredictionOptions options;
};

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      platform::MLComputeUnits computeUnits) {
    return loadModelFile(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     platform::MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler,
                                                     std::stop_token stop) {
    constexpr Repo repo = Repo::nemotron3Diarization;
    const fs::path folder = cacheDirectory.value_or(defaultModelsDirectory()) / folderName(repo);
    const std::string variantPath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = folder / variantPath;

    discardStaleCache(folder);
    if (!fs::exists(modelURL / "coremldata.bin")) {
        nemotron3ModelsLogger().info("Downloading " + variantPath + " from " + std::string(remotePath(repo)) + "...");
        ModelHub::download(repo, variantPath, folder, DownloadConfig::defaultConfig(), progressHandler, {}, nullptr,
                           stop);
    }

    std::vector<std::string_view> assets = {ModelNames::Nemotron3::silenceEmbeddingFile};
    if (config.splitGraph) assets.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    const std::string revisionText = ModelRegistry::mapRevision(remotePath(repo), revision(repo));
    for (const std::string_view asset : assets) {
        const fs::path target = folder / asset;
        if (fs::exists(target)) continue;
        const auto bytes = ModelHub::fetchFile(ModelRegistry::resolveModel(remotePath(repo), asset, revisionText),
                                               std::string(asset), 4, 1, stop);
        platform::createDirectories(folder);
        platform::replaceItem(target, std::span<const std::uint8_t>(bytes));
    }

    try {
        platform::replaceItem(folder / ModelNames::Nemotron3::weightsVersionFile,
                              std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception&) {
        // The marker only saves a later check; the models are in place.
    }
    return loadModelFile(config, modelURL, folder, computeUnits);
}

Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model_(std::move(model)),
      silenceEmbedding_(std::make_shared<const std::vector<float>>(std::move(silenceEmbedding))),
      preEncodeProjection_(std::make_shared<const std::optional<std::vector<float>>>(std::move(preEncodeProjection))),
      compilationDuration_(compilationDuration),
      buffers_(std::make_shared<Buffers>()) {
    Buffers& b = *buffers_;
    const std::int64_t e = config.preEncoderDims;
    const std::int64_t s = config.numSpeakers;
    const std::int64_t packed = config.packedFrames();
    b.chunk = b.optimizer.createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                             MLMultiArrayDataType::float32);
    b.spkcache = b.optimizer.createAlignedArray({1, config.spkcacheLen, e}, MLMultiArrayDataType::float32);
    b.fifo = b.optimizer.createAlignedArray({1, config.fifoLen, e}, MLMultiArrayDataType::float32);
    b.chunkLength = b.optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    b.spkcacheLength = b.optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    b.fifoLength = b.optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    if (config.splitGraph) {
        b.packed = b.optimizer.createAlignedArray({1, packed, e}, MLMultiArrayDataType::float32);
        b.attnBias = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, packed},
                                                    MLMultiArrayDataType::float32);
        b.outputMask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, packed, 1},
                                                      MLMultiArrayDataType::float32);
    }

    // Output buffers of the element type the model declares (half precision
    // when it declares none).
    const auto& outputs = model_->modelDescription().outputDescriptionsByName;
    const auto declaredType = [&](const std::string& name) {
        const auto found = outputs.find(name);
        if (found == outputs.end() || !found->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
        return found->second.multiArrayConstraint->dataType;
    };
    const auto backing = [&](const std::string& name, std::vector<std::int64_t> shape) {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), declaredType(name));
        b.options.outputBackings[name] = array;
        return array;
    };
    b.preds = backing("speaker_preds", {1, packed, s});
    b.hires = backing("speaker_preds_10ms", {1, packed * config.upsampleFactor, s});
    if (!config.splitGraph) b.embs = backing("chunk_pre_encode_embs", {1, config.chunkEncFrames(), e});
}

std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) { return leadingFloats(array, array.count()); }

namespace {

// Runs the model with the output buffers; when it refuses them, once for the
// instance's life, without.
std::shared_ptr<platform::MLFeatureProvider> predictWithBackings(const platform::MLModel& model,
                                                                 platform::MLPredictionOptions& options,
                                                                 const platform::MLFeatureProvider& input) {
    try {
        return model.prediction(input, options);
    } catch (const std::exception& error) {
        if (options.outputBackings.empty()) throw;
        nemotron3ModelsLogger().warning("Output backings rejected (" + std::string(error.what()) + "); retrying without them");
        options.outputBackings.clear();
        return model.prediction(input, options);
    }
}

// The output `name` of the result, else its buffer while buffers are in use.
std::shared_ptr<MLMultiArray> outputArray(const platform::MLFeatureProvider& result,
                                          const platform::MLPredictionOptions& options, const std::string& name) {
    if (auto array = multiArrayOutput(result, name)) return array;
    if (const auto found = options.outputBackings.find(name); found != options.outputBackings.end()) {
        return found->second;
    }
    throw Nemotron3Error::inferenceFailed("Missing " + name + " output");
}

// Model outputs come from a downloaded file: they must hold the rows that the
// state update reads.
void requireRows(std::string_view name, const std::vector<float>& values, std::int64_t needed) {
    if (std::int64_t(values.size()) < needed) {
        throw Nemotron3Error::inferenceFailed(std::string(name) + " output holds " + std::to_string(values.size()) +
                                              " values, " + std::to_string(needed) + " needed");
    }
}

// Runs the model and reads its predictions (and the chunk embeddings of a
// monolithic graph) into `output`, timing both steps.
void predictInto(Nemotron3Models::Output& output, const platform::MLModel& model,
                 platform::MLPredictionOptions& options, const platform::MLFeatureProvider& input,
                 bool readEmbeddings) {
    const auto predictStart = Clock::now();
    const auto result = predictWithBackings(model, options, input);
    output.predictSeconds = secondsSince(predictStart);

    const auto readStart = Clock::now();
    output.predictions = Nemotron3Models::floats(*outputArray(*result, options, "speaker_preds"));
    output.highResPredictions = Nemotron3Models::floats(*outputArray(*result, options, "speaker_preds_10ms"));
    if (readEmbeddings) {
        output.chunkEmbeddings = Nemotron3Models::floats(*outputArray(*result, options, "chunk_pre_encode_embs"));
    }
    output.readbackSeconds = secondsSince(readStart);
}

void checkOutput(const Nemotron3Models::Output& output, const Nemotron3StreamingState& state,
                 const Nemotron3Config& config, bool withEmbeddings) {
    const std::int64_t rows = std::int64_t(state.spkcacheLength) + state.fifoLength + output.chunkLength;
    requireRows("speaker_preds", output.predictions, rows * config.numSpeakers);
    requireRows("speaker_preds_10ms", output.highResPredictions, rows * config.upsampleFactor * config.numSpeakers);
    if (withEmbeddings) {
        requireRows("chunk_pre_encode_embs", output.chunkEmbeddings,
                    std::int64_t(output.chunkLength) * config.preEncoderDims);
    }
}

void copyInto(const ANEMemoryOptimizer& optimizer, std::span<const float> from, MLMultiArray& to) {
    optimizer.optimizedCopy(from.first(std::min<std::size_t>(from.size(), std::size_t(to.count()))), to, 0, true);
}

}  // namespace

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, int chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    Buffers& b = *buffers_;
    const auto start = Clock::now();
    copyInto(b.optimizer, chunk, *b.chunk);
    copyInto(b.optimizer, state.spkcache, *b.spkcache);
    copyInto(b.optimizer, state.fifo, *b.fifo);
    b.chunkLength->setValue(0, checkedNemotron3Int32(chunkLength));
    b.spkcacheLength->setValue(0, checkedNemotron3Int32(state.spkcacheLength));
    b.fifoLength->setValue(0, checkedNemotron3Int32(state.fifoLength));
    using platform::MLFeatureValue;
    const platform::MLDictionaryFeatureProvider input({
        {"chunk", MLFeatureValue::fromMultiArray(b.chunk)},
        {"chunk_lengths", MLFeatureValue::fromMultiArray(b.chunkLength)},
        {"spkcache", MLFeatureValue::fromMultiArray(b.spkcache)},
        {"spkcache_lengths", MLFeatureValue::fromMultiArray(b.spkcacheLength)},
        {"fifo", MLFeatureValue::fromMultiArray(b.fifo)},
        {"fifo_lengths", MLFeatureValue::fromMultiArray(b.fifoLength)},
    });
    Output output;
    output.inputPrepSeconds = secondsSince(start);
    predictInto(output, *model_, b.options, input, true);
    output.chunkLength = encoderFrames(chunkLength, config.subsamplingFactor);
    checkOutput(output, state, config, true);
    return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    Buffers& b = *buffers_;
    if (!b.packed || !b.attnBias || !b.outputMask || !preEncodeProjection_->has_value()) {
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    }
    const auto start = Clock::now();
    const std::size_t e = std::size_t(config.preEncoderDims);
    const std::size_t frames = std::size_t(config.chunkEncFrames());
    // Eight mel frames of 128 bands per encoder frame, times the projection.
    std::vector<float> input(frames * projectionRows, 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), input.size()), input.begin());
    std::vector<float> embeddings(frames * projectionColumns, 0.0f);
    platform::dsp::gemm(platform::dsp::Transpose::no, platform::dsp::Transpose::no, frames, projectionColumns,
                        projectionRows, 1.0f, input.data(), projectionRows, (*preEncodeProjection_)->data(),
                        projectionColumns, 0.0f, embeddings.data(), projectionColumns);

    const std::size_t packed = std::size_t(config.packedFrames());
    const std::size_t v = std::size_t(encoderFrames(chunkLength, config.subsamplingFactor));
    auto* rows = static_cast<float*>(b.packed->dataPointer());
    std::size_t n = 0;
    const auto append = [&](std::span<const float> source, std::size_t count) {
        count = std::min({count, source.size() / e, packed - n});
        std::copy_n(source.begin(), count * e, rows + n * e);
        n += count;
    };
    append(state.spkcache, std::size_t(std::max(state.spkcacheLength, 0)));
    append(state.fifo, std::size_t(std::max(state.fifoLength, 0)));
    append(embeddings, v);
    std::fill(rows + n * e, rows + packed * e, 0.0f);
    auto* bias = static_cast<float*>(b.attnBias->dataPointer());
    auto* mask = static_cast<float*>(b.outputMask->dataPointer());
    for (std::size_t i = 0; i < packed; ++i) {
        bias[i] = i < n ? 0.0f : -30000.0f;
        mask[i] = i < n ? 1.0f : 0.0f;
    }
    using platform::MLFeatureValue;
    const platform::MLDictionaryFeatureProvider features({
        {"packed", MLFeatureValue::fromMultiArray(b.packed)},
        {"attn_bias", MLFeatureValue::fromMultiArray(b.attnBias)},
        {"output_mask", MLFeatureValue::fromMultiArray(b.outputMask)},
    });
    Output output;
    output.inputPrepSeconds = secondsSince(start);
    predictInto(output, *model_, b.options, features, false);
    output.chunkEmbeddings = std::move(embeddings);
    output.chunkLength = int(v);
    checkOutput(output, state, config, true);
    return output;
}

}  // namespace sonarith
