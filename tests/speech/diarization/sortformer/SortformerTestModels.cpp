#include "tests/speech/diarization/sortformer/SortformerTestModels.hpp"

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "tests/speech/diarization/ChunkedDiarizerTestModels.hpp"
#include "tests/speech/diarization/Nemotron3TestModels.hpp"

#include <algorithm>
#include <fstream>

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLFeatureDescription;
using platform::MLMultiArrayConstraint;
using platform::MLMultiArrayDataType;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

// Between a tone's band (about 0 and above) and silence (-16).
constexpr double sortformerLevelBias = 6.0;

std::string sortformerDim(std::int64_t value) { return std::to_string(value); }

void finishSortformerBundle(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

MLFeatureDescription arrayFeature(const std::string& name, std::vector<std::int64_t> shape,
                                  MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    MLFeatureDescription description;
    description.name = name;
    description.multiArrayConstraint = MLMultiArrayConstraint{std::move(shape), type, {}};
    return description;
}

}  // namespace

std::map<std::string, std::string> sortformerMetadata(const SortformerConfig& config) {
    return {{"chunk_len", std::to_string(config.chunkLen)},
            {"chunk_left_context", std::to_string(config.chunkLeftContext)},
            {"chunk_right_context", std::to_string(config.chunkRightContext)},
            {"fifo_len", std::to_string(config.fifoLen)},
            {"spkcache_len", std::to_string(config.spkcacheLen)}};
}

void writeSortformerStreamingBundle(const fs::path& bundle, const SortformerConfig& config,
                                    const std::map<std::string, std::string>& metadata) {
    const std::int64_t frames = config.chunkLen + config.chunkLeftContext + config.chunkRightContext;
    const std::int64_t cache = config.spkcacheLen;
    const std::int64_t fifo = config.fifoLen;
    const std::int64_t all = cache + fifo + frames;

    MLProgramBuilder builder;
    builder.metadata.creatorDefined = metadata;
    auto& main = builder.function("main", "ios17");
    main.input("chunk", "fp32", MLProgramBuilder::dims({1, config.chunkMelFrames(), 128}));
    main.input("chunk_lengths", "int32", MLProgramBuilder::dims({1}));
    main.input("spkcache", "fp32", MLProgramBuilder::dims({1, cache, 512}));
    main.input("spkcache_lengths", "int32", MLProgramBuilder::dims({1}));
    main.input("fifo", "fp32", MLProgramBuilder::dims({1, fifo, 512}));
    main.input("fifo_lengths", "int32", MLProgramBuilder::dims({1}));

    // Embeddings: the band means of each output frame's 8 mel frames.
    std::vector<double> weight(512 * 1024, 0.0);
    const auto projection = bandAveragingProjection();
    for (std::size_t in = 0; in < 1024; ++in) {
        for (std::size_t out = 0; out < 8; ++out) weight[out * 1024 + in] = projection[in * 512 + out];
    }
    main.constant("frames_shape", Value::ints({1, frames, 1024}));
    main.constant("weight", Value::floats({512, 1024}, std::move(weight)), true);
    main.op("reshape", {{"x", "chunk"}, {"shape", "frames_shape"}},
            {"frames", "fp32", {"1", sortformerDim(frames), "1024"}});
    main.op("linear", {{"x", "frames"}, {"weight", "weight"}},
            {"chunk_pre_encoder_embs", "fp32", {"1", sortformerDim(frames), "512"}});

    main.constant("seven", Value::scalar("int32", 7));
    main.constant("eight", Value::scalar("int32", 8));
    main.op("add", {{"x", "chunk_lengths"}, {"y", "seven"}}, {"rounded_up", "int32", {"1"}});
    main.op("floor_div", {{"x", "rounded_up"}, {"y", "eight"}}, {"chunk_pre_encoder_lengths", "int32", {"1"}});

    main.constant("row_axis", Value::scalar("int32", 1));
    main.op("concat", {{"values", std::vector<std::string>{"spkcache", "fifo", "chunk_pre_encoder_embs"}},
                       {"axis", "row_axis"}},
            {"sequence", "fp32", {"1", sortformerDim(all), "512"}});
    main.constant("columns_begin", Value::ints({0, 0, 0}));
    main.constant("columns_end", Value::ints({1, all, 4}));
    main.constant("level", Value::scalar("fp32", sortformerLevelBias));
    main.op("slice_by_index", {{"x", "sequence"}, {"begin", "columns_begin"}, {"end", "columns_end"}},
            {"columns", "fp32", {"1", sortformerDim(all), "4"}});
    main.op("add", {{"x", "columns"}, {"y", "level"}}, {"scores", "fp32", {"1", sortformerDim(all), "4"}});
    main.op("sigmoid", {{"x", "scores"}}, {"all_preds", "fp32", {"1", sortformerDim(all), "4"}});

    // Rows in the order given cache, given FIFO, chunk, by the lengths (the
    // rows after them repeat the last one).
    main.constant("zero", Value::scalar("int32", 0));
    main.constant("one", Value::scalar("int32", 1));
    main.constant("all_rows", Value::scalar("int32", double(all)));
    main.constant("fifo_start", Value::scalar("int32", double(cache)));
    main.constant("chunk_start", Value::scalar("int32", double(cache + fifo)));
    main.constant("last_row", Value::scalar("int32", double(all - 1)));
    main.op("range_1d", {{"end", "all_rows"}, {"start", "zero"}, {"step", "one"}},
            {"positions", "int32", {sortformerDim(all)}});
    main.op("add", {{"x", "spkcache_lengths"}, {"y", "fifo_lengths"}}, {"cache_and_fifo", "int32", {"1"}});
    main.op("less", {{"x", "positions"}, {"y", "spkcache_lengths"}}, {"in_cache", "bool", {sortformerDim(all)}});
    main.op("less", {{"x", "positions"}, {"y", "cache_and_fifo"}}, {"in_fifo", "bool", {sortformerDim(all)}});
    main.op("sub", {{"x", "positions"}, {"y", "spkcache_lengths"}}, {"fifo_offset", "int32", {sortformerDim(all)}});
    main.op("add", {{"x", "fifo_offset"}, {"y", "fifo_start"}}, {"fifo_rows", "int32", {sortformerDim(all)}});
    main.op("sub", {{"x", "positions"}, {"y", "cache_and_fifo"}}, {"chunk_offset", "int32", {sortformerDim(all)}});
    main.op("add", {{"x", "chunk_offset"}, {"y", "chunk_start"}}, {"chunk_rows", "int32", {sortformerDim(all)}});
    main.op("select", {{"cond", "in_fifo"}, {"a", "fifo_rows"}, {"b", "chunk_rows"}},
            {"after_cache", "int32", {sortformerDim(all)}});
    main.op("select", {{"cond", "in_cache"}, {"a", "positions"}, {"b", "after_cache"}},
            {"unclipped", "int32", {sortformerDim(all)}});
    main.op("minimum", {{"x", "unclipped"}, {"y", "last_row"}}, {"order", "int32", {sortformerDim(all)}});
    main.op("gather", {{"x", "all_preds"}, {"indices", "order"}, {"axis", "row_axis"}},
            {"speaker_preds", "fp32", {"1", sortformerDim(all), "4"}});
    main.output("speaker_preds");
    main.output("chunk_pre_encoder_lengths");
    main.output("chunk_pre_encoder_embs");
    finishSortformerBundle(builder, bundle);
}

void writeSortformerOfflineBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("mel", "fp32", MLProgramBuilder::dims({1, 128, 3072}));
    main.input("mel_length", "int32", MLProgramBuilder::dims({1}));

    main.constant("split_shape", Value::ints({1, 128, 384, 8}));
    main.constant("frame_axis", Value::ints({3}));
    main.constant("keep", Value::boolean(false));
    main.constant("perm", Value::ints({0, 2, 1}));
    std::vector<std::int64_t> bands;
    for (int k = 0; k < 4; ++k) bands.push_back(toneBands()[std::size_t(k)]);
    main.constant("bands", Value::ints(bands));
    main.constant("band_axis", Value::scalar("int32", 2));
    main.constant("level", Value::scalar("fp32", sortformerLevelBias));
    main.op("reshape", {{"x", "mel"}, {"shape", "split_shape"}}, {"split", "fp32", MLProgramBuilder::dims({1, 128, 384, 8})});
    main.op("reduce_mean", {{"x", "split"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}},
            {"means", "fp32", MLProgramBuilder::dims({1, 128, 384})});
    main.op("transpose", {{"x", "means"}, {"perm", "perm"}}, {"frame_major", "fp32", MLProgramBuilder::dims({1, 384, 128})});
    main.op("gather", {{"x", "frame_major"}, {"indices", "bands"}, {"axis", "band_axis"}},
            {"tone_bands", "fp32", MLProgramBuilder::dims({1, 384, 4})});
    main.op("add", {{"x", "tone_bands"}, {"y", "level"}}, {"scores", "fp32", MLProgramBuilder::dims({1, 384, 4})});
    main.op("sigmoid", {{"x", "scores"}}, {"activity", "fp32", MLProgramBuilder::dims({1, 384, 4})});

    // Output frame i counts when all its mel frames are valid (the padding
    // would read as a loud frame).
    std::vector<double> starts(384);
    for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = double(i * 8 + 7);
    main.constant("starts", Value::floats({1, 384, 1}, starts), true);
    main.constant("fp32", Value::string("fp32"));
    main.op("cast", {{"x", "mel_length"}, {"dtype", "fp32"}}, {"length", "fp32", {"1"}});
    main.op("less", {{"x", "starts"}, {"y", "length"}}, {"valid", "bool", MLProgramBuilder::dims({1, 384, 1})});
    main.op("cast", {{"x", "valid"}, {"dtype", "fp32"}}, {"mask", "fp32", MLProgramBuilder::dims({1, 384, 1})});
    main.op("mul", {{"x", "activity"}, {"y", "mask"}}, {"speaker_preds", "fp32", MLProgramBuilder::dims({1, 384, 4})});
    main.output("speaker_preds");
    finishSortformerBundle(builder, bundle);
}

platform::MLModelDescription sortformerStreamingDescription(const SortformerConfig& config) {
    platform::MLModelDescription description;
    auto& in = description.inputDescriptionsByName;
    in["chunk"] = arrayFeature("chunk", {1, config.chunkMelFrames(), config.melFeatures});
    in["chunk_lengths"] = arrayFeature("chunk_lengths", {1}, MLMultiArrayDataType::int32);
    in["spkcache"] = arrayFeature("spkcache", {1, config.spkcacheLen, config.preEncoderDims});
    in["spkcache_lengths"] = arrayFeature("spkcache_lengths", {1}, MLMultiArrayDataType::int32);
    in["fifo"] = arrayFeature("fifo", {1, config.fifoLen, config.preEncoderDims});
    in["fifo_lengths"] = arrayFeature("fifo_lengths", {1}, MLMultiArrayDataType::int32);
    return description;
}

platform::MLModelDescription sortformerOfflineDescription() {
    platform::MLModelDescription description;
    description.inputDescriptionsByName["mel"] = arrayFeature("mel", {1, 128, 3072});
    description.inputDescriptionsByName["mel_length"] = arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32);
    description.outputDescriptionsByName["speaker_preds"] = arrayFeature("speaker_preds", {1, 384, 4});
    return description;
}

SortformerScriptedModel scriptedSortformerModel(const SortformerConfig& config, SortformerFrameScript script,
                                                std::map<std::string, std::string> metadata) {
    auto description = sortformerStreamingDescription(config);
    description.metadata.creatorDefined = std::move(metadata);
    auto runs = std::make_shared<std::vector<SortformerModelRun>>();
    auto nextCore = std::make_shared<int>(0);
    const int sub = config.subsamplingFactor;
    const int width = config.melFeatures;
    const int dims = config.preEncoderDims;
    const int chunkRows = config.chunkMelFrames() / sub;
    const int outputRows = config.spkcacheLen + config.fifoLen + chunkRows;

    auto function = [=](const platform::MLFeatureProvider& input, platform::MLState*) {
        const auto array = [&](const char* name) { return input.featureValue(name)->multiArrayValue(); };
        const auto length = [&](const char* name) { return int(array(name)->value(0)); };
        SortformerModelRun run;
        run.chunkLength = length("chunk_lengths");
        run.spkcacheLength = length("spkcache_lengths");
        run.fifoLength = length("fifo_lengths");
        run.chunk = leadingFloats(*array("chunk"), std::int64_t(run.chunkLength) * width);

        std::vector<float> preds(std::size_t(outputRows) * 4, 0.0F);
        int row = 0;
        const auto answer = [&](const SortformerScriptedFrame& frame) {
            const auto probabilities = script(frame);
            std::copy(probabilities.begin(), probabilities.end(), preds.begin() + std::ptrdiff_t(row) * 4);
            ++row;
        };
        // Cache and FIFO rows carry their index and level in columns 0 and 1.
        const auto stored = [&](const char* name, int count, std::vector<int>& indices) {
            const auto rows = array(name);
            for (int i = 0; i < count; ++i) {
                const SortformerScriptedFrame frame{int(rows->value(std::int64_t(i) * dims)),
                                                    float(rows->value(std::int64_t(i) * dims + 1))};
                indices.push_back(frame.index);
                answer(frame);
            }
        };
        stored("spkcache", run.spkcacheLength, run.spkcacheFrames);
        stored("fifo", run.fifoLength, run.fifoFrames);

        if (run.spkcacheLength == 0 && run.fifoLength == 0) *nextCore = 0;
        const int valid = (run.chunkLength + sub - 1) / sub;
        const int leftRows = std::max(valid - config.chunkLen - config.chunkRightContext, 0);
        std::vector<float> embeddings(std::size_t(chunkRows) * std::size_t(dims), 0.0F);
        for (int r = 0; r < valid; ++r) {
            const int first = r * sub;
            const int last = std::min(first + sub, run.chunkLength);
            double sum = 0;
            for (int t = first; t < last; ++t) {
                for (int j = 0; j < width; ++j) sum += run.chunk[std::size_t(t * width + j)];
            }
            const SortformerScriptedFrame frame{*nextCore - leftRows + r,
                                                float(sum / double((last - first) * width))};
            embeddings[std::size_t(r) * std::size_t(dims)] = float(frame.index);
            embeddings[std::size_t(r) * std::size_t(dims) + 1] = frame.level;
            answer(frame);
        }
        *nextCore += config.chunkLen;
        runs->push_back(std::move(run));
        return std::map<std::string, platform::MLFeatureValue>{
            {"speaker_preds", floatArray({1, outputRows, 4}, preds)},
            {"chunk_pre_encoder_lengths", intArray({1}, {valid})},
            {"chunk_pre_encoder_embs", floatArray({1, chunkRows, dims}, embeddings)}};
    };
    return {platform::MLModel::makeFunctionModel(std::move(description), std::move(function)), runs};
}

SortformerFrameScript loudnessScript(float speechLevel, float loudLevel) {
    return [=](const SortformerScriptedFrame& frame) {
        std::array<float, 4> probabilities{0.02F, 0.02F, 0.02F, 0.02F};
        if (frame.level >= loudLevel) {
            probabilities[1] = 0.95F;
        } else if (frame.level >= speechLevel) {
            probabilities[0] = 0.95F;
        }
        return probabilities;
    };
}

platform::MLFeatureValue halfArray(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    auto array = std::make_shared<platform::MLMultiArray>(std::move(shape), MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(std::int64_t(i), values[i]);
    return platform::MLFeatureValue::fromMultiArray(std::move(array));
}

platform::MLFeatureValue intArray(std::vector<std::int64_t> shape, const std::vector<int>& values) {
    auto array = std::make_shared<platform::MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(std::int64_t(i), values[i]);
    return platform::MLFeatureValue::fromMultiArray(std::move(array));
}

}  // namespace sonarith::testing
