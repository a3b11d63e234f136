#include "tests/support/OfflineDiarizerTestModels.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/crypto/Base64.hpp"
#include "platform/ml/MLProgramBuilder.hpp"

namespace tolvane::testing {

namespace fs = std::filesystem;
using platform::MLMultiArrayShapeConstraint;
using platform::MLMultiArrayShapeConstraintType;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

void finish(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);
}

// A batch of 1 to 32 in the first dimension, the rest fixed.
MLMultiArrayShapeConstraint batchRange(const std::vector<std::int64_t>& fixed) {
    MLMultiArrayShapeConstraint constraint;
    constraint.type = MLMultiArrayShapeConstraintType::range;
    constraint.sizeRangeForDimension.push_back({1, 32});
    for (const auto d : fixed) constraint.sizeRangeForDimension.push_back({d, d});
    return constraint;
}

// -4000 (x - 0.1 k)^2 over k = 0 ..< count, x broadcast against a [.., count]
// row; the centres go to the weight file when `inBlob`.
void levelLogits(MLProgramBuilder::Function& main, const std::string& x, std::vector<std::string> dims,
                 int count, const std::string& out, bool inBlob = false) {
    std::vector<double> centres(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) centres[static_cast<std::size_t>(k)] = 0.1 * k;
    std::vector<std::int64_t> centreShape(dims.size(), 1);
    centreShape.back() = count;
    main.constant(out + "_centres", Value::floats(centreShape, centres), inBlob);
    main.constant(out + "_scale", Value::scalar("fp32", -4000.0));
    main.op("sub", {{"x", x}, {"y", out + "_centres"}}, {out + "_distance", "fp32", dims});
    main.op("square", {{"x", out + "_distance"}}, {out + "_squared", "fp32", dims});
    main.op("mul", {{"x", out + "_squared"}, {"y", out + "_scale"}}, {out, "fp32", dims});
}

}  // namespace

void writeLevelSegmentationModel(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("audio", "fp32", {"n", "1", "160000"});
    main.constant("frame_shape", Value::ints({-1, 250, 640}));
    main.constant("sample_axis", Value::ints({2}));
    main.constant("drop", Value::boolean(false));
    main.constant("class_axis", Value::ints({2}));
    main.op("reshape", {{"x", "audio"}, {"shape", "frame_shape"}}, {"frames", "fp32", {"n", "250", "640"}});
    main.op("reduce_mean", {{"x", "frames"}, {"axes", "sample_axis"}, {"keep_dims", "drop"}},
            {"level", "fp32", {"n", "250"}});
    main.op("expand_dims", {{"x", "level"}, {"axes", "class_axis"}}, {"level_column", "fp32", {"n", "250", "1"}});
    levelLogits(main, "level_column", {"n", "250", "7"}, 7, "segments");
    main.output("segments");
    builder.setInputConstraint("main", "audio", batchRange({1, 160000}), {1, 1, 160000});
    finish(builder, bundle);
}

void writeLevelFBankModel(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("audio", "fp32", MLProgramBuilder::dims({1, 1, 160000}));
    main.constant("taps", Value::floats({1, 1, 400}, std::vector<double>(400, 1.0 / 400.0)), true);
    main.constant("hop", Value::ints({160}));
    main.constant("valid", Value::string("valid"));
    main.op("conv", {{"x", "audio"}, {"weight", "taps"}, {"strides", "hop"}, {"pad_type", "valid"}},
            {"fbank_features", "fp32", MLProgramBuilder::dims({1, 1, 998})});
    main.output("fbank_features");
    finish(builder, bundle);
}

void writeLevelEmbeddingModel(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("fbank_features", "fp32", MLProgramBuilder::dims({1, 1, 998}));
    main.input("weights", "fp32", MLProgramBuilder::dims({1, 998}));
    main.constant("row_shape", Value::ints({1, 998}));
    main.constant("frame_axis", Value::ints({1}));
    main.constant("keep", Value::boolean(true));
    main.op("reshape", {{"x", "fbank_features"}, {"shape", "row_shape"}}, {"features", "fp32", MLProgramBuilder::dims({1, 998})});
    main.op("mul", {{"x", "features"}, {"y", "weights"}}, {"weighted", "fp32", MLProgramBuilder::dims({1, 998})});
    main.op("reduce_sum", {{"x", "weighted"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}},
            {"weighted_sum", "fp32", MLProgramBuilder::dims({1, 1})});
    main.op("reduce_sum", {{"x", "weights"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}},
            {"weight_sum", "fp32", MLProgramBuilder::dims({1, 1})});
    main.op("real_div", {{"x", "weighted_sum"}, {"y", "weight_sum"}}, {"mean_level", "fp32", MLProgramBuilder::dims({1, 1})});
    levelLogits(main, "mean_level", {"1", "256"}, 256, "closeness", true);
    main.op("exp", {{"x", "closeness"}}, {"embedding", "fp32", MLProgramBuilder::dims({1, 256})});
    main.output("embedding");
    finish(builder, bundle);
}

void writeLevelPldaRhoModel(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("embeddings", "fp32", {"n", "256"});
    main.constant("begin", Value::ints({0, 0}));
    main.constant("size", Value::ints({-1, 128}));
    main.constant("scale", Value::scalar("fp32", 40.0));
    main.op("slice_by_size", {{"x", "embeddings"}, {"begin", "begin"}, {"size", "size"}}, {"head", "fp32", {"n", "128"}});
    main.op("mul", {{"x", "head"}, {"y", "scale"}}, {"rho", "fp32", {"n", "128"}});
    main.output("rho");
    builder.setInputConstraint("main", "embeddings", batchRange({256}), {1, 256});
    finish(builder, bundle);
}

std::string pldaParametersText(const std::vector<float>& values, std::optional<std::size_t> lineLength) {
    std::vector<std::uint8_t> bytes;
    for (const float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    std::string text = platform::base64Encoded(bytes);
    if (lineLength && *lineLength > 0) {
        std::string wrapped;
        for (std::size_t at = 0; at < text.size(); at += *lineLength) {
            wrapped += text.substr(at, *lineLength) + "\\n";
        }
        text = wrapped;
    }
    return "{\"tensors\": {\"psi\": {\"shape\": [" + std::to_string(values.size()) +
           "], \"data_base64\": \"" + text + "\"}}}";
}

void writeLevelCodedDiarizerSet(const fs::path& folder, const std::optional<std::string>& revision) {
    fs::create_directories(folder);
    writeLevelSegmentationModel(folder / "Segmentation.mlmodelc");
    writeLevelFBankModel(folder / "FBank.mlmodelc");
    writeLevelEmbeddingModel(folder / "Embedding.mlmodelc");
    writeLevelPldaRhoModel(folder / "PldaRho.mlmodelc");
    std::ofstream(folder / "plda-parameters.json") << pldaParametersText(std::vector<float>(128, 1.0f));
    if (revision) std::ofstream(folder / ".sonarith-revision") << *revision << "\n";
}

std::vector<float> levelBlocks(const std::vector<std::pair<double, float>>& blocks, int sampleRate) {
    std::vector<float> samples;
    for (const auto& [seconds, level] : blocks) {
        samples.insert(samples.end(), static_cast<std::size_t>(std::llround(seconds * sampleRate)), level);
    }
    return samples;
}

}  // namespace tolvane::testing
