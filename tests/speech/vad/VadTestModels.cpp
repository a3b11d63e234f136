#include "tests/speech/vad/VadTestModels.hpp"

#include <fstream>

#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

void writeLevelCodedBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("audio_input", "fp32", MLProgramBuilder::dims({1, 4160}));
    main.input("hidden_state", "fp32", MLProgramBuilder::dims({1, 128}));
    main.input("cell_state", "fp32", MLProgramBuilder::dims({1, 128}));
    main.constant("chunk_begin", Value::ints({0, 64}));
    main.constant("chunk_end", Value::ints({1, 4160}));
    main.constant("context_begin", Value::ints({0, 0}));
    main.constant("context_end", Value::ints({1, 128}));
    main.constant("mean_axes", Value::ints({1}));
    main.constant("keep", Value::boolean(true));
    main.constant("zero", Value::scalar("fp32", 0));
    main.constant("one", Value::scalar("fp32", 1));
    main.op("slice_by_index", {{"x", "audio_input"}, {"begin", "chunk_begin"}, {"end", "chunk_end"}},
            {"chunk", "fp32", MLProgramBuilder::dims({1, 4096})});
    main.op("reduce_mean", {{"x", "chunk"}, {"axes", "mean_axes"}, {"keep_dims", "keep"}},
            {"level", "fp32", MLProgramBuilder::dims({1, 1})});
    main.op("clip", {{"x", "level"}, {"alpha", "zero"}, {"beta", "one"}},
            {"vad_output", "fp32", MLProgramBuilder::dims({1, 1})});
    main.op("add", {{"x", "hidden_state"}, {"y", "one"}}, {"new_hidden_state", "fp32", MLProgramBuilder::dims({1, 128})});
    main.op("slice_by_index", {{"x", "audio_input"}, {"begin", "context_begin"}, {"end", "context_end"}},
            {"new_cell_state", "fp32", MLProgramBuilder::dims({1, 128})});
    main.output("vad_output");
    main.output("new_hidden_state");
    main.output("new_cell_state");
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);
}

std::shared_ptr<platform::MLModel> loadLevelCodedModel(const fs::path& scratch) {
    const fs::path bundle = scratch / "bundles" / std::string(ModelNames::VAD::sileroVadFile);
    if (!fs::exists(bundle)) writeLevelCodedBundle(bundle);
    return platform::MLModel::load(bundle);
}

std::shared_ptr<platform::MLModel> wrappedModel(std::shared_ptr<platform::MLModel> model,
                                                std::function<void(ModelOutputs&)> change) {
    auto description = model->modelDescription();
    return platform::MLModel::makeFunctionModel(
        std::move(description), [model, change](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto output = model->prediction(input);
            ModelOutputs outputs;
            for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
            change(outputs);
            return outputs;
        });
}

platform::MLFeatureValue floatArray(std::int64_t count, float value) {
    auto array = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{count},
                                                          platform::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < count; ++i) array->setValue(i, value);
    return platform::MLFeatureValue::fromMultiArray(std::move(array));
}

std::vector<float> constantChunk(float level, std::size_t count) { return std::vector<float>(count, level); }

std::vector<float> levelSignal(const std::vector<float>& levels) {
    std::vector<float> samples;
    for (float level : levels) {
        const auto chunk = constantChunk(level);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

}  // namespace sonarith::testing
