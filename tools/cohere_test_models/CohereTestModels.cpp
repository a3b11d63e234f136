#include "tools/cohere_test_models/CohereTestModels.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/cohere/CohereAsrConfig.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith::testmodels {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

constexpr int kCohereTestMelFrames = 3500;
constexpr int kCohereTestEncoderFrames = 438;
constexpr int kCohereTestFrameStride = 8;

std::vector<std::string> cohereTestDims(const std::vector<std::int64_t>& shape) {
    std::vector<std::string> dims;
    for (const auto d : shape) dims.push_back(std::to_string(d));
    return dims;
}

const std::vector<std::int64_t> kCohereTestCacheShape{1, CohereAsrConfig::numDecoderHeads, CohereAsrConfig::maxSeqLen,
                                                      CohereAsrConfig::headDim};

// The token row r of the decoder picks, as fp16 logits: a clear peak (10)
// over zeros.
std::vector<double> cohereTestLogitTable() {
    const int rows = CohereAsrConfig::maxSeqLen;
    std::vector<double> table(std::size_t(rows) * kCohereTestVocabSize, 0.0);
    for (int row = 0; row < rows; ++row) {
        const int token = row == 9 ? kCohereHelloId : row == 10 ? kCohereWorldId : CohereAsrConfig::SpecialTokens::eosToken;
        table[std::size_t(row) * kCohereTestVocabSize + std::size_t(token)] = 10.0;
    }
    return table;
}

// The bundle with the compiled-model marker the model hub checks for.
void writeCohereTestBundle(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary) << "compiled";
}

}  // namespace

void writeCohereEncoder(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("input_features", "fp32", MLProgramBuilder::dims({1, CohereAsrConfig::numMelBins, kCohereTestMelFrames}));
    main.input("feature_length", "int32", MLProgramBuilder::dims({1}));
    main.constant("begin", Value::ints({0, 0, 0}));
    main.constant("end", Value::ints({1, kCohereTestHiddenWidth, kCohereTestMelFrames}));
    main.constant("stride", Value::ints({1, 1, kCohereTestFrameStride}));
    main.constant("perm", Value::ints({0, 2, 1}));
    main.op("slice_by_index", {{"x", "input_features"}, {"begin", "begin"}, {"end", "end"}, {"stride", "stride"}},
            {"strided", "fp32", MLProgramBuilder::dims({1, kCohereTestHiddenWidth, kCohereTestEncoderFrames})});
    main.op("transpose", {{"x", "strided"}, {"perm", "perm"}},
            {"hidden_states", "fp32", MLProgramBuilder::dims({1, kCohereTestEncoderFrames, kCohereTestHiddenWidth})});
    main.output("hidden_states");
    writeCohereTestBundle(builder, bundle);
}

void writeCohereDecoder(const fs::path& bundle, const CohereTestDecoderOptions& options) {
    const bool growingMask = !CoherePipeline::usesStaticSelfMask(options.variant);
    const auto cacheDims = cohereTestDims(kCohereTestCacheShape);
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("input_id", "int32", MLProgramBuilder::dims({1, 1}));
    main.input("position_id", "int32", MLProgramBuilder::dims({1, 1}));
    main.input("encoder_hidden_states", "fp32",
               MLProgramBuilder::dims({1, kCohereTestEncoderFrames, kCohereTestHiddenWidth}));
    main.input("cross_attention_mask", "fp16", MLProgramBuilder::dims({1, 1, 1, kCohereTestEncoderFrames}));
    main.input("attention_mask", "fp16",
               growingMask ? std::vector<std::string>{"1", "1", "1", "steps"}
                           : MLProgramBuilder::dims({1, 1, 1, CohereAsrConfig::maxSeqLen}));
    const std::string firstKey = options.withFirstKeyCache ? "k_cache_0" : "key_cache_0";
    std::vector<std::string> caches;
    for (int layer = 0; layer < CohereAsrConfig::numDecoderLayers; ++layer) {
        caches.push_back(layer == 0 ? firstKey : "k_cache_" + std::to_string(layer));
        caches.push_back("v_cache_" + std::to_string(layer));
    }
    for (const auto& cache : caches) main.input(cache, "fp16", cacheDims);

    main.constant("one", Value::scalar("fp16", 1));
    main.constant("counter_begin", Value::ints({0, 0, 0, 0}));
    main.constant("counter_end", Value::ints({1, 1, 1, 1}));
    main.constant("int32_type", Value::string("int32"));
    main.constant("row_shape", Value::ints({1}));
    main.constant("logits_shape", Value::ints({1, 1, kCohereTestVocabSize}));
    main.constant("row_axis", Value::scalar("int32", 0));
    main.constant("table", Value::tensor("fp16", {CohereAsrConfig::maxSeqLen, kCohereTestVocabSize}, cohereTestLogitTable()),
                  true);
    main.op("slice_by_index", {{"x", firstKey}, {"begin", "counter_begin"}, {"end", "counter_end"}},
            {"counter", "fp16", MLProgramBuilder::dims({1, 1, 1, 1})});
    main.op("cast", {{"x", "counter"}, {"dtype", "int32_type"}}, {"counter_int", "int32", MLProgramBuilder::dims({1, 1, 1, 1})});
    main.op("reshape", {{"x", "counter_int"}, {"shape", "row_shape"}}, {"row", "int32", MLProgramBuilder::dims({1})});
    main.op("gather", {{"x", "table"}, {"indices", "row"}, {"axis", "row_axis"}},
            {"row_logits", "fp16", MLProgramBuilder::dims({1, kCohereTestVocabSize})});
    main.op("reshape", {{"x", "row_logits"}, {"shape", "logits_shape"}},
            {"logits", "fp16", MLProgramBuilder::dims({1, 1, kCohereTestVocabSize})});
    main.output("logits");
    for (int layer = 0; layer < CohereAsrConfig::numDecoderLayers; ++layer) {
        for (const char kind : {'k', 'v'}) {
            const std::string name = std::string(1, kind) + "_cache_" + std::to_string(layer);
            const std::string input = layer == 0 && kind == 'k' ? firstKey : name;
            if (kind == 'k' && options.missingKeyCacheOutput == layer) continue;
            main.op("add", {{"x", input}, {"y", "one"}}, {name + "_out", "fp16", cacheDims});
            main.output(name + "_out");
        }
    }
    if (growingMask) {
        platform::MLMultiArrayShapeConstraint steps;
        steps.type = platform::MLMultiArrayShapeConstraintType::range;
        steps.sizeRangeForDimension = {{1, 1}, {1, 1}, {1, 1}, {1, CohereAsrConfig::maxSeqLen}};
        builder.setInputConstraint("main", "attention_mask", steps, {1, 1, 1, 1});
    }
    writeCohereTestBundle(builder, bundle);
}

void writeCohereVocabulary(const fs::path& file) {
    nlohmann::json pieces = nlohmann::json::object();
    const char* control[] = {"<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "<|startoftranscript|>"};
    for (int id = 0; id < 5; ++id) pieces[std::to_string(id)] = control[id];
    pieces[std::to_string(kCohereHelloId)] = "\xE2\x96\x81hello";
    pieces[std::to_string(kCohereWorldId)] = "\xE2\x96\x81world";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << pieces.dump();
}

void writeCohereModelSet(const fs::path& folder, CoherePipeline::DecoderVariant variant) {
    fs::create_directories(folder);
    writeCohereEncoder(folder / ModelNames::CohereTranscribe::encoderCompiledFile);
    CohereTestDecoderOptions options;
    options.variant = variant;
    writeCohereDecoder(folder / CoherePipeline::compiledFileName(variant), options);
    writeCohereVocabulary(folder / ModelNames::CohereTranscribe::vocab);
}

}  // namespace sonarith::testmodels
