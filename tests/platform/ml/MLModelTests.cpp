// The model interface over function models: input checks against the
// description, batches, states, output backings and the configuration.

#include <gtest/gtest.h>

#include "MLTestSupport.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"

namespace platform {
namespace {

using testing::makeArray;
using testing::valuesOf;

MLFeatureDescription arrayFeature(const std::string& name, std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    MLFeatureDescription d;
    d.name = name;
    MLMultiArrayConstraint c;
    c.shape = shape;
    c.dataType = type;
    for (auto dim : shape) c.shapeConstraint.sizeRangeForDimension.push_back({dim, dim});
    d.multiArrayConstraint = c;
    return d;
}

// "sum" = sum of "x"; with a state, also accumulates into the state "total".
std::shared_ptr<MLModel> summingModel(bool stateful) {
    MLModelDescription description;
    description.inputDescriptionsByName["x"] = arrayFeature("x", {3});
    description.outputDescriptionsByName["sum"] = arrayFeature("sum", {1});
    if (stateful) {
        MLFeatureDescription total;
        total.name = "total";
        total.type = MLFeatureType::state;
        total.stateConstraint = MLStateConstraint{{1}, MLMultiArrayDataType::float32};
        description.stateDescriptionsByName["total"] = total;
    }
    description.metadata.creatorDefined["config"] = "{\"bins\": 3}";
    return MLModel::makeFunctionModel(description, [](const MLFeatureProvider& input, MLState* state) {
        const auto x = input.featureValue("x")->multiArrayValue();
        double sum = 0;
        for (std::int64_t k = 0; k < x->count(); ++k) sum += (*x)[k];
        if (state) {
            auto total = state->multiArray("total");
            total->setValue(0, (*total)[0] + sum);
        }
        return std::map<std::string, MLFeatureValue>{{"sum", MLFeatureValue::fromMultiArray(makeArray({1}, {sum}))}};
    });
}

MLDictionaryFeatureProvider inputs(std::shared_ptr<MLMultiArray> x) {
    return MLDictionaryFeatureProvider({{"x", MLFeatureValue::fromMultiArray(std::move(x))}});
}

TEST(FunctionModels, CheckInputsAgainstTheDescription) {
    auto model = summingModel(false);
    EXPECT_EQ(model->modelDescription().metadata.creatorDefined.at("config"), "{\"bins\": 3}");
    EXPECT_EQ(valuesOf(*model->prediction(inputs(makeArray({3}, {1, 2, 3})))->featureValue("sum")->multiArrayValue()),
              std::vector<double>{6});
    struct Case {
        std::string name;
        MLDictionaryFeatureProvider provider;
        MLModelError::Case expected;
    };
    const std::vector<Case> cases{
        {"missing", MLDictionaryFeatureProvider({}), MLModelError::Case::missingInput},
        {"wrong shape", inputs(makeArray({4}, {1, 2, 3, 4})), MLModelError::Case::invalidInput},
        {"not an array", MLDictionaryFeatureProvider({{"x", MLFeatureValue::fromDouble(1)}}), MLModelError::Case::invalidInput},
    };
    for (const auto& c : cases) {
        try {
            (void)model->prediction(c.provider);
            ADD_FAILURE() << c.name;
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.errorCase(), c.expected) << c.name << ": " << e.description();
        }
    }
}

TEST(FunctionModels, BatchesStatesAndBackings) {
    auto model = summingModel(false);
    MLArrayBatchProvider batch({std::make_shared<MLDictionaryFeatureProvider>(inputs(makeArray({3}, {1, 1, 1}))),
                                std::make_shared<MLDictionaryFeatureProvider>(inputs(makeArray({3}, {2, 2, 2})))});
    auto results = model->predictions(batch);
    ASSERT_EQ(results->count(), 2);
    EXPECT_EQ(valuesOf(*results->features(1)->featureValue("sum")->multiArrayValue()), std::vector<double>{6});

    auto stateful = summingModel(true);
    EXPECT_THROW((void)stateful->prediction(inputs(makeArray({3}, {1, 1, 1}))), MLModelError);
    auto state = stateful->makeState();
    EXPECT_EQ(state->stateNames(), std::vector<std::string>{"total"});
    auto backing = makeArray({1}, {0}, MLMultiArrayDataType::float64);
    MLPredictionOptions options;
    options.outputBackings["sum"] = backing;
    for (int k = 1; k <= 3; ++k) {
        auto result = stateful->prediction(inputs(makeArray({3}, {1, 1, static_cast<double>(k)})), *state, options);
        EXPECT_EQ(result->featureValue("sum")->multiArrayValue().get(), backing.get());
    }
    EXPECT_EQ(valuesOf(*backing), std::vector<double>{5});
    EXPECT_EQ(valuesOf(*state->multiArray("total")), std::vector<double>{12});

    MLState foreign({{"total", makeArray({2}, {0, 0})}});
    EXPECT_THROW((void)stateful->prediction(inputs(makeArray({3}, {1, 1, 1})), foreign), MLModelError);
    options.outputBackings = {{"other", makeArray({1}, {0})}};
    EXPECT_THROW((void)model->prediction(inputs(makeArray({3}, {1, 1, 1})), options), MLModelError);
}

TEST(MLComputeUnits, RawValuesAndNames) {
    const std::vector<std::pair<MLComputeUnits, std::int32_t>> expected{
        {MLComputeUnits::cpuOnly, 0}, {MLComputeUnits::cpuAndGPU, 1}, {MLComputeUnits::all, 2}, {MLComputeUnits::cpuAndNeuralEngine, 3}};
    for (const auto& [units, raw] : expected) {
        EXPECT_EQ(rawValue(units), raw);
        EXPECT_EQ(fromRaw<MLComputeUnits>(raw), units);
    }
    EXPECT_EQ(caseName(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(MLModelConfiguration{}.computeUnits, MLComputeUnits::all);
}

}  // namespace
}  // namespace platform
