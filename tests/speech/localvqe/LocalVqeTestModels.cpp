#include "tests/speech/localvqe/LocalVqeTestModels.hpp"

#include <fstream>
#include <random>

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLProgramBuilder.hpp"

namespace sonarith::testing {

using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

void writeDelayIdentityBundle(const std::filesystem::path& bundle, int samplesPerCall) {
    const std::int64_t s = samplesPerCall;
    const std::int64_t kept = s - 256;
    MLProgramBuilder builder;
    auto& main = builder.function("main");
    main.input("mic", "fp32", MLProgramBuilder::dims({1, s}));
    main.input("ref", "fp32", MLProgramBuilder::dims({1, s}));
    main.input("in_buf", "fp32", MLProgramBuilder::dims({1, 256}));
    main.op("sub", {{"x", "mic"}, {"y", "ref"}}, {"difference", "fp32", MLProgramBuilder::dims({1, s})});
    if (kept > 0) {
        main.constant("head_begin", Value::ints({0, 0}));
        main.constant("head_end", Value::ints({1, kept}));
        main.op("slice_by_index", {{"x", "difference"}, {"begin", "head_begin"}, {"end", "head_end"}},
                {"head", "fp32", MLProgramBuilder::dims({1, kept})});
        main.constant("time_axis", Value::scalar("int32", 1));
        main.constant("no_interleave", Value::boolean(false));
        main.op("concat", {{"values", std::vector<std::string>{"in_buf", "head"}}, {"axis", "time_axis"},
                           {"interleave", "no_interleave"}},
                {"enhanced", "fp32", MLProgramBuilder::dims({1, s})});
    } else {
        main.constant("unit", Value::scalar("fp32", 1.0));
        main.op("mul", {{"x", "in_buf"}, {"y", "unit"}}, {"enhanced", "fp32", MLProgramBuilder::dims({1, s})});
    }
    main.constant("tail_begin", Value::ints({0, kept}));
    main.constant("tail_end", Value::ints({1, s}));
    main.op("slice_by_index", {{"x", "difference"}, {"begin", "tail_begin"}, {"end", "tail_end"}},
            {"out_buf", "fp32", MLProgramBuilder::dims({1, 256})});
    main.output("enhanced");
    main.output("out_buf");
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

std::shared_ptr<platform::MLModel> localVqeFunctionModel(const std::vector<LocalVqeFeature>& inputs,
                                                         const std::vector<LocalVqeFeature>& outputs,
                                                         LocalVqeFunction function) {
    const auto describe = [](const LocalVqeFeature& feature) {
        platform::MLFeatureDescription description;
        description.name = feature.name;
        description.type = platform::MLFeatureType::multiArray;
        description.multiArrayConstraint =
            platform::MLMultiArrayConstraint{feature.shape, platform::MLMultiArrayDataType::float32, {}};
        return description;
    };
    platform::MLModelDescription description;
    for (const auto& input : inputs) description.inputDescriptionsByName[input.name] = describe(input);
    for (const auto& output : outputs) description.outputDescriptionsByName[output.name] = describe(output);
    return platform::MLModel::makeFunctionModel(
        std::move(description),
        [function = std::move(function)](const platform::MLFeatureProvider& input, platform::MLState*) {
            return function(input);
        });
}

std::vector<LocalVqeFeature> localVqeInputs(int samplesPerCall) {
    return {{"mic", {1, samplesPerCall}}, {"ref", {1, samplesPerCall}}, {"in_buf", {1, 256}}};
}

std::vector<LocalVqeFeature> localVqeOutputs(int samplesPerCall) {
    return {{"enhanced", {1, samplesPerCall}}, {"out_buf", {1, 256}}};
}

std::shared_ptr<platform::MLModel> countingModel(std::shared_ptr<platform::MLModel> model,
                                                 std::shared_ptr<std::atomic<int>> calls) {
    auto description = model->modelDescription();
    return platform::MLModel::makeFunctionModel(
        std::move(description), [model, calls](const platform::MLFeatureProvider& input, platform::MLState*) {
            ++*calls;
            const auto output = model->prediction(input);
            LocalVqeOutputs outputs;
            for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
            return outputs;
        });
}

platform::MLFeatureValue localVqeArray(const std::vector<std::int64_t>& shape, float value) {
    auto array = std::make_shared<platform::MLMultiArray>(shape, platform::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
    return platform::MLFeatureValue::fromMultiArray(std::move(array));
}

std::vector<float> randomSamples(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0F, 1.0F);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = distribution(generator);
    return samples;
}

}  // namespace sonarith::testing
