#include <gtest/gtest.h>

#include <cstring>

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "speech/ml/LogitsArgmax.hpp"
#include "speech/ml/MLArrayCache.hpp"
#include "speech/ml/MLModelConfigurationUtils.hpp"
#include "speech/ml/MLMultiArrayOperations.hpp"

namespace sonarith {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
constexpr auto F32 = MLMultiArrayDataType::float32;

std::vector<double> cacheElements(const MLMultiArray& a) {
    std::vector<double> out;
    for (std::int64_t k = 0; k < a.count(); ++k) out.push_back(a[k]);
    return out;
}

TEST(MLArrayCache, HandsBackTheVerySameArrayUncleared) {
    MLArrayCache cache;
    auto first = cache.getArray({1, 4}, F32);
    EXPECT_EQ(first->shape(), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(first->strides(), (std::vector<std::int64_t>{16, 1}));
    EXPECT_EQ(cacheElements(*first), (std::vector<double>{0, 0, 0, 0}));
    first->setValue(2, 9);
    cache.returnArray(first);
    auto again = cache.getArray(std::vector<int>{1, 4}, F32);  // another number kind, same key
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ((*again)[2], 9);
    EXPECT_NE(cache.getArray({1, 4}, MLMultiArrayDataType::float16).get(), first.get());

    auto a = cache.getArray({2}, F32);
    auto b = cache.getArray({2}, F32);
    cache.returnArray(a);
    cache.returnArray(b);
    EXPECT_EQ(cache.getArray(std::vector<double>{2.0}, F32).get(), b.get());
    EXPECT_EQ(cache.getArray({2}, F32).get(), a.get());
    // An emptied key stays in the map.
    EXPECT_EQ(cache.keyCount(), 2u);
}

TEST(MLArrayCache, LimitsShareTheSizeAmongKeys) {
    MLArrayCache one;
    for (int k = 0; k < 101; ++k) one.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, F32));
    EXPECT_EQ(one.cachedCount({1}, F32), 100u);

    MLArrayCache three;
    three.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, F32));
    three.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{3}, F32));
    for (int k = 0; k < 34; ++k) three.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, F32));
    EXPECT_EQ(three.cachedCount({1}, F32), 33u);

    // A key emptied by getArray still counts toward the limit.
    MLArrayCache emptied;
    emptied.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{5}, F32));
    (void)emptied.getArray({5}, F32);
    emptied.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{6}, F32));
    for (int k = 0; k < 60; ++k) emptied.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{6}, F32));
    EXPECT_EQ(emptied.cachedCount({6}, F32), 50u);
}

TEST(MLArrayCache, PrewarmFillsEachPairUpToFiveAndReplaces) {
    auto pairs = [](int n) {
        std::vector<MLArrayCache::ShapeAndType> out;
        for (int k = 0; k < n; ++k) out.push_back({{1, k + 1}, F32});
        return out;
    };
    MLArrayCache cache;
    cache.prewarm(pairs(1));
    EXPECT_EQ(cache.cachedCount({1, 1}, F32), 5u);
    cache.prewarm(pairs(30));
    EXPECT_EQ(cache.cachedCount({1, 1}, F32), 3u);
    EXPECT_EQ(cache.cachedCount({1, 30}, F32), 3u);
    cache.prewarm(pairs(101));
    EXPECT_EQ(cache.cachedCount({1, 1}, F32), 0u);
    EXPECT_EQ(cache.keyCount(), 101u);
    cache.prewarm({});
    EXPECT_EQ(cache.keyCount(), 101u);
    // A pair that cannot be made stores nothing; the others still fill.
    MLArrayCache partial;
    partial.prewarm({{{1LL << 40, 1LL << 20}, F32}, {{2}, F32}});
    EXPECT_EQ(partial.keyCount(), 1u);
    EXPECT_EQ(partial.cachedCount({2}, F32), 5u);
}

TEST(MLArrayCache, SharedInstanceIsOneCacheOfOneHundred) {
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
    EXPECT_EQ(sharedMLArrayCache().maxCacheSize(), 100);
}

TEST(MLModelConfigurationUtils, DefaultConfigurationAllowsLowPrecisionAccumulation) {
    for (auto units : platform::allCases<platform::MLComputeUnits>) {
        const auto configuration = MLModelConfigurationUtils::defaultConfiguration(units);
        EXPECT_EQ(configuration.computeUnits, units);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
        EXPECT_FALSE(configuration.functionName.has_value());
    }
}

TEST(LogitsArgmax, PicksTheLowestIndexOfTheLargestValuePerFrame) {
    // Three frames of four classes, each frame padded to 16 values.
    auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 3, 16}, F32);
    const float frames[3][4] = {{0.1f, 0.9f, 0.9f, 0.2f}, {1, 1, 1, 1}, {-3, -2, -1, -5}};
    auto* memory = static_cast<float*>(logits->dataPointer());
    for (int t = 0; t < 3; ++t) {
        for (int c = 0; c < 16; ++c) memory[t * 16 + c] = c < 4 ? frames[t][c] : 100.0f;  // padding is never read
    }
    MLMultiArray view(memory, {1, 3, 4}, F32, {48, 16, 1});
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(view, 3), (std::vector<std::int64_t>{1, 0, 2}));
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(view, 2), (std::vector<std::int64_t>{1, 0}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(view, 0).empty());

    MLMultiArray half({1, 2, 3}, MLMultiArrayDataType::float16);
    const double values[] = {0.5, 0.25, 0.5, -1, 2, 3};
    for (int k = 0; k < 6; ++k) half.setValue(k, values[k]);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(half, 2), (std::vector<std::int64_t>{0, 2}));
}

TEST(MLMultiArrayOperations, ResetFillsAllElementsAndLeavesPaddingAlone) {
    struct Case {
        MLMultiArrayDataType type;
        double value;
    };
    for (const auto& c : {Case{F32, 0}, Case{F32, 2.5}, Case{MLMultiArrayDataType::int32, -3}, Case{MLMultiArrayDataType::float64, 0.25},
                          Case{MLMultiArrayDataType::float16, 1.5}, Case{MLMultiArrayDataType::float16, 0}}) {
        MLMultiArray array({2, 3}, c.type);
        array.setValue(4, 7);
        resetData(array, c.value);
        EXPECT_EQ(cacheElements(array), std::vector<double>(6, c.value));
    }
    float memory[8] = {1, 1, 1, 42, 1, 1, 1, 42};
    MLMultiArray padded(memory, {2, 3}, F32, {4, 1});
    resetData(padded, 0);
    EXPECT_EQ(cacheElements(padded), std::vector<double>(6, 0));
    EXPECT_EQ(memory[3], 42);
    EXPECT_EQ(memory[7], 42);
}

TEST(MLMultiArrayOperations, CopyMovesElementsBetweenAnyLayouts) {
    MLMultiArray source({2, 3}, F32);
    for (int k = 0; k < 6; ++k) source.setValue(k, k + 1);
    MLMultiArray same({2, 3}, F32);
    copyData(same, source);
    EXPECT_EQ(cacheElements(same), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    float memory[8] = {0, 0, 0, 42, 0, 0, 0, 42};
    MLMultiArray padded(memory, {2, 3}, F32, {4, 1});
    copyData(padded, source);
    EXPECT_EQ(cacheElements(padded), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(memory[3], 42);
    MLMultiArray half({3}, MLMultiArrayDataType::float16);
    copyData(half, source);  // the first three elements, converted
    EXPECT_EQ(cacheElements(half), (std::vector<double>{1, 2, 3}));
}

TEST(MLMultiArrayOperations, PrefetchOnlyReadsBothEnds) {
    float memory[8] = {1, 2, 3, 42, 4, 5, 6, 42};
    const MLMultiArray padded(memory, {2, 3}, F32, {4, 1});
    prefetchToNeuralEngine(padded);
    EXPECT_EQ(cacheElements(padded), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(memory[3], 42);
    float none[1] = {0};
    const MLMultiArray empty(none, {0}, F32, {1});
    prefetchToNeuralEngine(empty);  // nothing to read
}

TEST(MLMultiArrayOperations, CompatPredictionPassesThroughTheModel) {
    platform::MLModelDescription description;
    platform::MLFeatureDescription input{"x", platform::MLFeatureType::multiArray, false,
                                         platform::MLMultiArrayConstraint{{1}, F32, {}}, std::nullopt};
    input.multiArrayConstraint->shapeConstraint.sizeRangeForDimension = {{1, 1}};
    description.inputDescriptionsByName["x"] = input;
    description.outputDescriptionsByName["y"] = {"y", platform::MLFeatureType::multiArray, false, std::nullopt, std::nullopt};
    auto model = platform::MLModel::makeFunctionModel(description, [](const platform::MLFeatureProvider& in, platform::MLState*) {
        auto x = in.featureValue("x")->multiArrayValue();
        auto y = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, F32);
        y->setValue(0, (*x)[0] * 2);
        return std::map<std::string, platform::MLFeatureValue>{{"y", platform::MLFeatureValue::fromMultiArray(y)}};
    });
    auto x = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, F32);
    x->setValue(0, 4);
    auto result = compatPrediction(*model, platform::MLDictionaryFeatureProvider({{"x", platform::MLFeatureValue::fromMultiArray(x)}}));
    EXPECT_EQ((*result->featureValue("y")->multiArrayValue())[0], 8);
    EXPECT_THROW((void)compatPrediction(*model, platform::MLDictionaryFeatureProvider({})), platform::MLModelError);
}

}  // namespace
}  // namespace sonarith
