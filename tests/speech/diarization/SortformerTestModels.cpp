#include "tests/speech/diarization/SortformerTestModels.hpp"

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "tests/speech/diarization/Nemotron3TestModels.hpp"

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
constexpr double levelBias = 6.0;

std::string dim(std::int64_t value) { return std::to_string(value); }

void finish(const MLProgramBuilder& builder, const fs::path& bundle) {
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
    main.op("reshape", {{"x", "chunk"}, {"shape", "frames_shape"}}, {"frames", "fp32", {"1", dim(frames), "1024"}});
    main.op("linear", {{"x", "frames"}, {"weight", "weight"}},
            {"chunk_pre_encoder_embs", "fp32", {"1", dim(frames), "512"}});

    main.constant("seven", Value::scalar("int32", 7));
    main.constant("eight", Value::scalar("int32", 8));
    main.op("add", {{"x", "chunk_lengths"}, {"y", "seven"}}, {"rounded_up", "int32", {"1"}});
    main.op("floor_div", {{"x", "rounded_up"}, {"y", "eight"}}, {"chunk_pre_encoder_lengths", "int32", {"1"}});

    main.constant("row_axis", Value::scalar("int32", 1));
    main.op("concat", {{"values", std::vector<std::string>{"spkcache", "fifo", "chunk_pre_encoder_embs"}},
                       {"axis", "row_axis"}},
            {"sequence", "fp32", {"1", dim(all), "512"}});
    main.constant("columns_begin", Value::ints({0, 0, 0}));
    main.constant("columns_end", Value::ints({1, all, 4}));
    main.constant("level", Value::scalar("fp32", levelBias));
    main.op("slice_by_index", {{"x", "sequence"}, {"begin", "columns_begin"}, {"end", "columns_end"}},
            {"columns", "fp32", {"1", dim(all), "4"}});
    main.op("add", {{"x", "columns"}, {"y", "level"}}, {"scores", "fp32", {"1", dim(all), "4"}});
    main.op("sigmoid", {{"x", "scores"}}, {"speaker_preds", "fp32", {"1", dim(all), "4"}});
    main.output("speaker_preds");
    main.output("chunk_pre_encoder_lengths");
    main.output("chunk_pre_encoder_embs");
    finish(builder, bundle);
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
    main.constant("level", Value::scalar("fp32", levelBias));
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
    finish(builder, bundle);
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
