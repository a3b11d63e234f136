#include "tests/speech/vocabulary/CtcTestModels.hpp"

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "tests/speech/hub/FakeHub.hpp"

#include <fstream>

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

constexpr double kSharpness = 20000;
constexpr std::int64_t kModelFrames = 120;

void writeBundle(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary) << "compiled";
}

void writeMelBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main");
    main.input("audio", "fp32", MLProgramBuilder::dims({1, 240000}));
    main.input("audio_length", "int32", MLProgramBuilder::dims({1}));
    main.constant("blocks_shape", Value::ints({1, kModelFrames, kBlockSamples}));
    main.op("reshape", {{"x", "audio"}, {"shape", "blocks_shape"}},
            {"blocks", "fp32", MLProgramBuilder::dims({1, kModelFrames, kBlockSamples})});
    main.constant("axes", Value::ints({2}));
    main.constant("keep", Value::boolean(false));
    main.op("reduce_mean", {{"x", "blocks"}, {"axes", "axes"}, {"keep_dims", "keep"}},
            {"means", "fp32", MLProgramBuilder::dims({1, kModelFrames})});
    main.constant("features_shape", Value::ints({1, 1, kModelFrames}));
    main.op("reshape", {{"x", "means"}, {"shape", "features_shape"}},
            {"melspectrogram_features", "fp32", MLProgramBuilder::dims({1, 1, kModelFrames})});
    main.output("melspectrogram_features");
    writeBundle(builder, bundle);
}

void writeEncoderBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main");
    main.input("melspectrogram_features", "fp32", MLProgramBuilder::dims({1, 1, kModelFrames}));
    main.constant("column_shape", Value::ints({1, kModelFrames, 1}));
    main.op("reshape", {{"x", "melspectrogram_features"}, {"shape", "column_shape"}},
            {"column", "fp32", MLProgramBuilder::dims({1, kModelFrames, 1})});
    std::vector<double> levels;
    for (std::int64_t token = 0; token <= kBlank; ++token) levels.push_back(levelOf(token));
    main.constant("levels", Value::floats({1, 1, kBlank + 1}, levels));
    main.op("sub", {{"x", "column"}, {"y", "levels"}},
            {"distance", "fp32", MLProgramBuilder::dims({1, kModelFrames, kBlank + 1})});
    main.op("mul", {{"x", "distance"}, {"y", "distance"}},
            {"squared", "fp32", MLProgramBuilder::dims({1, kModelFrames, kBlank + 1})});
    main.constant("sharpness", Value::scalar("fp32", -kSharpness));
    main.op("mul", {{"x", "squared"}, {"y", "sharpness"}},
            {"ctc_head_output", "fp32", MLProgramBuilder::dims({1, kModelFrames, kBlank + 1})});
    main.output("ctc_head_output");
    writeBundle(builder, bundle);
}

std::shared_ptr<MLMultiArray> filledArray(const std::vector<std::int64_t>& shape,
                                     const std::function<double(std::int64_t)>& value) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value(i));
    return array;
}

platform::MLFeatureDescription arrayInput(std::string name, std::vector<std::int64_t> shape,
                                          MLMultiArrayDataType type) {
    platform::MLFeatureDescription description;
    description.name = name;
    description.multiArrayConstraint = platform::MLMultiArrayConstraint{std::move(shape), type, {}};
    return description;
}

}  // namespace

std::string tenPieceTokenizerJSON() {
    return R"({"version": "1.0", "added_tokens": [{"id": 0, "content": "<unk>", "special": true}],
  "normalizer": null,
  "model": {"type": "BPE", "unk_token": "<unk>",
    "vocab": {"<unk>": 0, "▁": 1, "k": 2, "u": 3, "b": 4, "e": 5, "▁k": 6, "ub": 7, "▁kub": 8, "s": 9},
    "merges": ["▁ k", "u b", "▁k ub"]}})";
}

std::string tenPieceVocabularyJSON() {
    return R"({"0": "<unk>", "1": "▁", "2": "k", "3": "u", "4": "b", "5": "e", "6": "▁k", "7": "ub", "8": "▁kub", "9": "s"})";
}

double levelOf(std::int64_t token) {
    return token == kBlank ? 0.0 : 0.05 * static_cast<double>(token + 1);
}

std::vector<float> spell(const std::vector<std::int64_t>& tokens) {
    std::vector<float> samples;
    for (const auto token : tokens) samples.insert(samples.end(), kBlockSamples, static_cast<float>(levelOf(token)));
    return samples;
}

void writeCtcModelFolder(const fs::path& folder) {
    writeMelBundle(folder / "MelSpectrogram.mlmodelc");
    writeEncoderBundle(folder / "AudioEncoder.mlmodelc");
    writeText(folder / "vocab.json", tenPieceVocabularyJSON());
    writeText(folder / "tokenizer.json", tenPieceTokenizerJSON());
}

FunctionCtcModels::FunctionCtcModels(FunctionLayout layout) : layout_(std::move(layout)) {
    platform::MLModelDescription melDescription;
    melDescription.inputDescriptionsByName.emplace("audio", arrayInput("audio", layout_.audioShape, layout_.audioType));
    auto shared = shared_;
    const FunctionLayout fixed = layout_;
    mel_ = platform::MLModel::makeFunctionModel(
        melDescription, [shared, fixed](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto audio = input.featureValue("audio")->multiArrayValue();
            const auto length = input.featureValue("audio_length")->multiArrayValue();
            {
                std::lock_guard lock(shared->mutex);
                shared->windows.push_back({static_cast<float>((*audio)[0]), static_cast<std::int64_t>((*length)[0]),
                                           audio->dataType(), audio->shape(), 0, false});
            }
            std::map<std::string, MLFeatureValue> outputs;
            if (!fixed.melFeaturesMissing) {
                outputs.emplace("melspectrogram_features", MLFeatureValue::fromMultiArray(filledArray(
                                                               fixed.melShape, [](std::int64_t) { return 0.0; })));
            }
            if (fixed.melLength) {
                outputs.emplace("mel_length", MLFeatureValue::fromMultiArray(filledArray(
                                                  {1}, [&](std::int64_t) { return double(*fixed.melLength); })));
            }
            return outputs;
        });
    encoder_ = platform::MLModel::makeFunctionModel(
        {}, [shared, fixed](const platform::MLFeatureProvider& input, platform::MLState*) {
            {
                std::lock_guard lock(shared->mutex);
                auto& window = shared->windows.back();
                window.encoderMelLength =
                    static_cast<std::int64_t>((*input.featureValue("mel_length")->multiArrayValue())[0]);
                window.encoderHadFlag = input.featureValue("input_1").has_value();
            }
            const auto& shape = fixed.headShape;
            const auto head = filledArray(shape, [&](std::int64_t index) {
                if (shape.size() == 3) return double(fixed.logit(index / shape[2], index % shape[2]));
                if (shape.size() == 4) return double(fixed.logit(index % shape[3], index / shape[3]));
                return 0.0;
            });
            return std::map<std::string, MLFeatureValue>{{fixed.headName, MLFeatureValue::fromMultiArray(head)}};
        });
}

CtcModels FunctionCtcModels::models() const {
    return CtcModels{mel_, encoder_, CtcModels::defaultConfiguration(), {}, CtcModelVariant::ctc110m};
}

std::vector<RecordedWindow> FunctionCtcModels::windows() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->windows;
}

}  // namespace sonarith::testing
