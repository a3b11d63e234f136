#include "tests/speech/diarization/Nemotron3TestModels.hpp"

#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/hub/ModelNames.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

// Log-mel level between a tone's band (about 0 and above) and silence (-16).
constexpr double nemotron3LevelBias = 6.0;

std::string nemotron3Dim(std::int64_t value) { return std::to_string(value); }

// sigmoid(column - level) of the first 8 columns of `rows`, then the rows of
// `order`, and the 10 ms rows.
void predictions(MLProgramBuilder::Function& main, const std::string& rows, std::int64_t count,
                 const std::string& order, const Nemotron3Config& config) {
    main.constant("columns_begin", Value::ints({0, 0, 0}));
    main.constant("columns_end", Value::ints({1, count, 8}));
    main.constant("level", Value::scalar("fp32", nemotron3LevelBias));
    main.op("slice_by_index", {{"x", rows}, {"begin", "columns_begin"}, {"end", "columns_end"}},
            {"columns", "fp32", {"1", nemotron3Dim(count), "8"}});
    main.op("add", {{"x", "columns"}, {"y", "level"}}, {"scores", "fp32", {"1", nemotron3Dim(count), "8"}});
    main.op("sigmoid", {{"x", "scores"}}, {"all_preds", "fp32", {"1", nemotron3Dim(count), "8"}});
    const std::int64_t packed = config.packedFrames();
    if (order.empty()) {
        main.op("slice_by_index", {{"x", "all_preds"}, {"begin", "columns_begin"}, {"end", "columns_end"}},
                {"speaker_preds", "fp32", {"1", nemotron3Dim(packed), "8"}});
    } else {
        main.constant("row_axis", Value::scalar("int32", 1));
        main.op("gather", {{"x", "all_preds"}, {"indices", order}, {"axis", "row_axis"}},
                {"speaker_preds", "fp32", {"1", nemotron3Dim(packed), "8"}});
    }
    main.constant("tile_axes", Value::ints({2}));
    main.constant("tile_reps", Value::ints({1, 1, config.upsampleFactor, 1}));
    main.constant("hires_shape", Value::ints({1, packed * config.upsampleFactor, 8}));
    main.op("expand_dims", {{"x", "speaker_preds"}, {"axes", "tile_axes"}},
            {"preds_4d", "fp32", {"1", nemotron3Dim(packed), "1", "8"}});
    main.op("tile", {{"x", "preds_4d"}, {"reps", "tile_reps"}},
            {"preds_tiled", "fp32", {"1", nemotron3Dim(packed), nemotron3Dim(config.upsampleFactor), "8"}});
    main.op("reshape", {{"x", "preds_tiled"}, {"shape", "hires_shape"}},
            {"speaker_preds_10ms", "fp32", {"1", nemotron3Dim(packed * config.upsampleFactor), "8"}});
    main.output("speaker_preds");
    main.output("speaker_preds_10ms");
}

void finishNemotron3Bundle(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

}  // namespace

const std::vector<int>& toneBands() {
    static const std::vector<int> bands = {14, 24, 34, 44, 54, 64, 74, 84};
    return bands;
}

float toneFrequency(int speaker) {
    static const auto filters = AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0, 8000);
    const auto& weights = filters[std::size_t(toneBands()[std::size_t(speaker)])];
    const auto peak = std::max_element(weights.begin(), weights.end()) - weights.begin();
    return float(peak) * 16000.0f / 512.0f;
}

std::vector<float> toneRecording(const std::vector<std::pair<int, double>>& parts) {
    std::vector<float> audio;
    for (const auto& [speaker, seconds] : parts) {
        const auto count = std::size_t(std::llround(seconds * 16000));
        const float frequency = speaker < 0 ? 0.0f : toneFrequency(speaker);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = double(audio.size()) / 16000.0;
            audio.push_back(speaker < 0 ? 0.0f : float(0.5 * std::sin(2.0 * 3.141592653589793 * frequency * t)));
        }
    }
    return audio;
}

std::vector<float> bandAveragingProjection() {
    std::vector<float> projection(1024 * 512, 0.0f);
    for (int k = 0; k < 8; ++k) {
        for (int frame = 0; frame < 8; ++frame) {
            projection[std::size_t(frame * 128 + toneBands()[std::size_t(k)]) * 512 + std::size_t(k)] = 1.0f / 8.0f;
        }
    }
    return projection;
}

void writeMonolithicBundle(const fs::path& bundle, const Nemotron3Config& config) {
    const std::int64_t encFrames = config.chunkEncFrames();
    const std::int64_t cache = config.spkcacheLen;
    const std::int64_t fifo = config.fifoLen;
    const std::int64_t all = cache + fifo + encFrames;
    const std::int64_t packed = config.packedFrames();

    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("chunk", "fp32", MLProgramBuilder::dims({1, config.chunkMelFrames(), 128}));
    main.input("chunk_lengths", "int32", MLProgramBuilder::dims({1}));
    main.input("spkcache", "fp32", MLProgramBuilder::dims({1, cache, 512}));
    main.input("spkcache_lengths", "int32", MLProgramBuilder::dims({1}));
    main.input("fifo", "fp32", MLProgramBuilder::dims({1, fifo, 512}));
    main.input("fifo_lengths", "int32", MLProgramBuilder::dims({1}));

    // Embeddings: band averages of each encoder frame's 8 mel frames.
    std::vector<double> weight(512 * 1024, 0.0);
    const auto projection = bandAveragingProjection();
    for (std::size_t in = 0; in < 1024; ++in) {
        for (std::size_t out = 0; out < 8; ++out) weight[out * 1024 + in] = projection[in * 512 + out];
    }
    main.constant("frames_shape", Value::ints({1, encFrames, 1024}));
    main.constant("weight", Value::floats({512, 1024}, std::move(weight)), true);
    main.op("reshape", {{"x", "chunk"}, {"shape", "frames_shape"}},
            {"frames", "fp32", {"1", nemotron3Dim(encFrames), "1024"}});
    main.op("linear", {{"x", "frames"}, {"weight", "weight"}},
            {"chunk_pre_encode_embs", "fp32", {"1", nemotron3Dim(encFrames), "512"}});

    // Rows in the order cache, FIFO, chunk, by the lengths.
    main.constant("row_axis_concat", Value::scalar("int32", 1));
    main.op("concat", {{"values", std::vector<std::string>{"spkcache", "fifo", "chunk_pre_encode_embs"}},
                       {"axis", "row_axis_concat"}},
            {"sequence", "fp32", {"1", nemotron3Dim(all), "512"}});
    main.constant("zero", Value::scalar("int32", 0));
    main.constant("one", Value::scalar("int32", 1));
    main.constant("packed", Value::scalar("int32", double(packed)));
    main.constant("fifo_start", Value::scalar("int32", double(cache)));
    main.constant("chunk_start", Value::scalar("int32", double(cache + fifo)));
    main.constant("last_row", Value::scalar("int32", double(all - 1)));
    main.op("range_1d", {{"end", "packed"}, {"start", "zero"}, {"step", "one"}},
            {"positions", "int32", {nemotron3Dim(packed)}});
    main.op("add", {{"x", "spkcache_lengths"}, {"y", "fifo_lengths"}}, {"cache_and_fifo", "int32", {"1"}});
    main.op("less", {{"x", "positions"}, {"y", "spkcache_lengths"}}, {"in_cache", "bool", {nemotron3Dim(packed)}});
    main.op("less", {{"x", "positions"}, {"y", "cache_and_fifo"}}, {"in_fifo", "bool", {nemotron3Dim(packed)}});
    main.op("sub", {{"x", "positions"}, {"y", "spkcache_lengths"}}, {"fifo_offset", "int32", {nemotron3Dim(packed)}});
    main.op("add", {{"x", "fifo_offset"}, {"y", "fifo_start"}}, {"fifo_rows", "int32", {nemotron3Dim(packed)}});
    main.op("sub", {{"x", "positions"}, {"y", "cache_and_fifo"}}, {"chunk_offset", "int32", {nemotron3Dim(packed)}});
    main.op("add", {{"x", "chunk_offset"}, {"y", "chunk_start"}}, {"chunk_rows", "int32", {nemotron3Dim(packed)}});
    main.op("select", {{"cond", "in_fifo"}, {"a", "fifo_rows"}, {"b", "chunk_rows"}},
            {"after_cache", "int32", {nemotron3Dim(packed)}});
    main.op("select", {{"cond", "in_cache"}, {"a", "positions"}, {"b", "after_cache"}},
            {"unclipped", "int32", {nemotron3Dim(packed)}});
    main.op("minimum", {{"x", "unclipped"}, {"y", "last_row"}}, {"order", "int32", {nemotron3Dim(packed)}});
    predictions(main, "sequence", all, "order", config);
    main.output("chunk_pre_encode_embs");
    finishNemotron3Bundle(builder, bundle);
}

void writeSplitBundle(const fs::path& bundle, const Nemotron3Config& config) {
    const std::int64_t packed = config.packedFrames();
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("packed", "fp32", MLProgramBuilder::dims({1, packed, 512}));
    main.input("attn_bias", "fp32", MLProgramBuilder::dims({1, 1, 1, packed}));
    main.input("output_mask", "fp32", MLProgramBuilder::dims({1, packed, 1}));
    predictions(main, "packed", packed, "", config);
    finishNemotron3Bundle(builder, bundle);
}

void writeFloats(const fs::path& file, const std::vector<float>& values) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

void writeModelFolder(const fs::path& folder, const Nemotron3Config& config) {
    fs::create_directories(folder);
    if (config.splitGraph) {
        writeSplitBundle(folder / config.modelFileName, config);
        writeFloats(folder / std::string(ModelNames::Nemotron3::preEncodeProjectionFile), bandAveragingProjection());
    } else {
        writeMonolithicBundle(folder / config.modelFileName, config);
    }
    writeFloats(folder / std::string(ModelNames::Nemotron3::silenceEmbeddingFile), std::vector<float>(512, -1.0f));
}

}  // namespace sonarith::testing
