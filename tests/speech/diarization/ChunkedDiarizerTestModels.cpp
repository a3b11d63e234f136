#include "tests/speech/diarization/ChunkedDiarizerTestModels.hpp"

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/hub/ModelNames.hpp"

#include <fstream>

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

namespace {

constexpr std::int64_t usedSamples = static_cast<std::int64_t>(frameSamples * segmentationFrames);  // 159030

void finishChunkedBundle(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

// Mean absolute level per 270-sample frame of `input` ([rows, ..., 160000]).
void frameLevels(MLProgramBuilder::Function& main, const std::string& input, std::vector<std::int64_t> rowShape,
                 bool keepFrameAxis, const std::string& output) {
    std::vector<std::int64_t> begin(rowShape.size() + 1, 0);
    std::vector<std::int64_t> end = rowShape;
    end.push_back(usedSamples);
    std::vector<std::int64_t> framed = rowShape;
    framed.push_back(static_cast<std::int64_t>(segmentationFrames));
    framed.push_back(static_cast<std::int64_t>(frameSamples));
    auto dims = [](std::vector<std::int64_t> shape) {
        std::vector<std::string> text;
        for (auto d : shape) text.push_back(std::to_string(d));
        return text;
    };
    std::vector<std::int64_t> levelShape = rowShape;
    levelShape.push_back(static_cast<std::int64_t>(segmentationFrames));
    if (keepFrameAxis) levelShape.push_back(1);

    main.constant(output + "_begin", Value::ints(begin));
    main.constant(output + "_end", Value::ints(end));
    main.constant(output + "_framed", Value::ints(framed));
    main.constant(output + "_axis", Value::ints({static_cast<std::int64_t>(framed.size()) - 1}));
    main.constant(output + "_keep", Value::boolean(keepFrameAxis));
    main.op("slice_by_index", {{"x", input}, {"begin", output + "_begin"}, {"end", output + "_end"}},
            {output + "_used", "fp32", dims(end)});
    main.op("reshape", {{"x", output + "_used"}, {"shape", output + "_framed"}}, {output + "_frames", "fp32", dims(framed)});
    main.op("abs", {{"x", output + "_frames"}}, {output + "_magnitude", "fp32", dims(framed)});
    main.op("reduce_mean",
            {{"x", output + "_magnitude"}, {"axes", output + "_axis"}, {"keep_dims", output + "_keep"}},
            {output, "fp32", dims(levelShape)});
}

}  // namespace

void writeSegmentationBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("audio", "fp32", MLProgramBuilder::dims({1, 1, 160000}));
    frameLevels(main, "audio", {1, 1}, true, "level");  // [1, 1, 589, 1]
    main.constant("level_shape", Value::ints({1, static_cast<std::int64_t>(segmentationFrames), 1}));
    main.op("reshape", {{"x", "level"}, {"shape", "level_shape"}}, {"frame_level", "fp32", MLProgramBuilder::dims({1, 589, 1})});
    main.constant("codes", Value::floats({1, 1, 7}, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
    main.constant("negative", Value::scalar("fp32", -1));
    main.op("sub", {{"x", "frame_level"}, {"y", "codes"}}, {"difference", "fp32", MLProgramBuilder::dims({1, 589, 7})});
    main.op("abs", {{"x", "difference"}}, {"distance", "fp32", MLProgramBuilder::dims({1, 589, 7})});
    main.op("mul", {{"x", "distance"}, {"y", "negative"}}, {"segments", "fp32", MLProgramBuilder::dims({1, 589, 7})});
    main.output("segments");
    finishChunkedBundle(builder, bundle);
}

void writeEmbeddingBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("waveform", "fp32", MLProgramBuilder::dims({3, 160000}));
    main.input("mask", "fp32", MLProgramBuilder::dims({3, 589}));
    frameLevels(main, "waveform", {3}, false, "level");  // [3, 589]
    std::vector<double> centers(256);
    for (std::size_t j = 0; j < centers.size(); ++j) centers[j] = static_cast<double>(j) / 256.0;
    main.constant("frame_axis", Value::ints({1}));
    main.constant("keep", Value::boolean(true));
    main.constant("epsilon", Value::scalar("fp32", 1e-6));
    main.constant("centers", Value::floats({1, 256}, centers));
    main.constant("inverse_width", Value::scalar("fp32", 100));  // bump width 0.01
    main.constant("minus_half", Value::scalar("fp32", -0.5));
    main.op("mul", {{"x", "level"}, {"y", "mask"}}, {"weighted", "fp32", MLProgramBuilder::dims({3, 589})});
    main.op("reduce_sum", {{"x", "weighted"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}},
            {"weighted_sum", "fp32", MLProgramBuilder::dims({3, 1})});
    main.op("reduce_sum", {{"x", "mask"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}},
            {"mask_sum", "fp32", MLProgramBuilder::dims({3, 1})});
    main.op("add", {{"x", "mask_sum"}, {"y", "epsilon"}}, {"safe_sum", "fp32", MLProgramBuilder::dims({3, 1})});
    main.op("real_div", {{"x", "weighted_sum"}, {"y", "safe_sum"}}, {"voice", "fp32", MLProgramBuilder::dims({3, 1})});
    main.op("sub", {{"x", "voice"}, {"y", "centers"}}, {"offset", "fp32", MLProgramBuilder::dims({3, 256})});
    main.op("mul", {{"x", "offset"}, {"y", "inverse_width"}}, {"scaled", "fp32", MLProgramBuilder::dims({3, 256})});
    main.op("square", {{"x", "scaled"}}, {"squared", "fp32", MLProgramBuilder::dims({3, 256})});
    main.op("mul", {{"x", "squared"}, {"y", "minus_half"}}, {"exponent", "fp32", MLProgramBuilder::dims({3, 256})});
    main.op("exp", {{"x", "exponent"}}, {"embedding", "fp32", MLProgramBuilder::dims({3, 256})});
    main.output("embedding");
    finishChunkedBundle(builder, bundle);
}

void writeDiarizerBundles(const fs::path& folder) {
    writeSegmentationBundle(folder / std::string(ModelNames::Diarizer::segmentationFile));
    writeEmbeddingBundle(folder / std::string(ModelNames::Diarizer::embeddingFile));
}

std::vector<float> voice(float level, std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = i % 2 == 0 ? level : -level;
    return out;
}

void append(std::vector<float>& recording, float level, std::size_t samples) {
    const auto stretch = voice(level, samples);
    recording.insert(recording.end(), stretch.begin(), stretch.end());
}

std::shared_ptr<platform::MLModel> functionModel(const std::shared_ptr<platform::MLModel>& model,
                                                 ModelFunction function) {
    auto description = model->modelDescription();
    return platform::MLModel::makeFunctionModel(
        std::move(description),
        [function](const platform::MLFeatureProvider& input, platform::MLState*) { return function(input); });
}

ModelOutputs predict(const platform::MLModel& model, const platform::MLFeatureProvider& input) {
    const auto output = model.prediction(input);
    ModelOutputs outputs;
    for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
    return outputs;
}

std::vector<float> values(const platform::MLFeatureProvider& input, const std::string& name) {
    const auto array = input.featureValue(name)->multiArrayValue();
    std::vector<float> out(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
    return out;
}

platform::MLFeatureValue floatArray(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    auto array = std::make_shared<platform::MLMultiArray>(std::move(shape), platform::MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
    return platform::MLFeatureValue::fromMultiArray(std::move(array));
}

}  // namespace sonarith::testing
