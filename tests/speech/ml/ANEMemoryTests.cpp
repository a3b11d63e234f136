#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>

#include "speech/ml/ANEMemoryOptimizer.hpp"
#include "speech/ml/ANEMemoryUtils.hpp"
#include "speech/ml/DiarizerError.hpp"
#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonarith {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Error = ANEMemoryUtils::ANEMemoryError;

std::vector<double> elements(const MLMultiArray& a) {
    std::vector<double> out;
    for (std::int64_t k = 0; k < a.count(); ++k) out.push_back(a[k]);
    return out;
}

TEST(ANEMemoryUtils, StridesPadRowsToWholeTiles) {
    const std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> cases{
        {{}, {}}, {{3}, {1}}, {{4, 16}, {16, 1}}, {{4, 17}, {32, 1}}, {{2, 3, 20}, {96, 32, 1}}, {{1, 240000}, {240000, 1}}, {{2, 0}, {0, 1}},
    };
    for (const auto& [shape, strides] : cases) EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(shape), strides);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);
}

TEST(ANEMemoryUtils, AlignedArraysAreSizedInWholeGranulesAndCleared) {
    auto floats = ANEMemoryUtils::createAlignedArray({4, 17}, MLMultiArrayDataType::float32, true);
    EXPECT_EQ(floats->strides(), (std::vector<std::int64_t>{32, 1}));
    EXPECT_EQ(floats->byteCount(), 512u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(floats->dataPointer()) % 64, 0u);
    const auto* bytes = static_cast<const std::uint8_t*>(floats->dataPointer());
    for (std::size_t k = 0; k < 512; ++k) ASSERT_EQ(bytes[k], 0) << k;  // padding included

    auto halves = ANEMemoryUtils::createAlignedArray({1, 10}, MLMultiArrayDataType::float16, true);
    EXPECT_EQ(halves->byteCount(), 32u);
    EXPECT_GE(malloc_usable_size(halves->dataPointer()), 64u);
    auto empty = ANEMemoryUtils::createAlignedArray({}, MLMultiArrayDataType::float32, true);
    EXPECT_GE(malloc_usable_size(empty->dataPointer()), 64u);

    try {
        (void)ANEMemoryUtils::createAlignedArray({1LL << 40, 1LL << 20}, MLMultiArrayDataType::float32, true);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.errorCase(), Error::Case::allocationFailed);
    }
}

TEST(ANEMemoryUtils, StrideAwareCopyMovesRowsBetweenLayouts) {
    auto contiguous = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 3}, MLMultiArrayDataType::float32);
    for (int k = 0; k < 6; ++k) contiguous->setValue(k, k + 1);
    auto aligned = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    ANEMemoryUtils::strideAwareCopy(*contiguous, *aligned);
    const auto* memory = static_cast<const float*>(aligned->dataPointer());
    EXPECT_EQ(memory[0], 1);
    EXPECT_EQ(memory[16], 4);
    EXPECT_EQ(memory[18], 6);
    EXPECT_EQ(memory[3], 0);

    auto back = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 3}, MLMultiArrayDataType::float32);
    ANEMemoryUtils::strideAwareCopy(*aligned, *back);
    EXPECT_EQ(elements(*back), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    auto same = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, false);
    ANEMemoryUtils::strideAwareCopy(*aligned, *same);
    EXPECT_EQ(elements(*same), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(ANEMemoryUtils, ViewsShareMemoryWithinTheSourceBounds) {
    auto source = ANEMemoryUtils::createAlignedArray({2, 16}, MLMultiArrayDataType::float32, true);  // 32 elements
    auto view = ANEMemoryUtils::createZeroCopyView(source, 16, {16});
    view->setValue(0, 5);
    EXPECT_EQ((*source)[16], 5);
    EXPECT_NO_THROW((void)ANEMemoryUtils::createZeroCopyView(source, 0, {2, 16}));
    try {
        (void)ANEMemoryUtils::createZeroCopyView(source, 17, {16});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.errorCase(), Error::Case::invalidShape);
    }
    ANEMemoryOptimizer optimizer;
    EXPECT_NO_THROW((void)optimizer.createZeroCopyView(source, {16}, 16));
    try {
        (void)optimizer.createZeroCopyView(source, {16}, 17);
        ADD_FAILURE();
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.errorCase(), DiarizerError::Case::invalidArrayBounds);
        EXPECT_EQ(e.description(), "Array bounds exceeded for zero-copy view.");
    }
    // The view keeps its source's memory alive.
    auto orphan = ANEMemoryUtils::createZeroCopyView(ANEMemoryUtils::createAlignedArray({4}, MLMultiArrayDataType::float32, true), 1, {3});
    orphan->setValue(2, 1);
    EXPECT_EQ((*orphan)[2], 1);
}

TEST(ANEMemoryUtils, ConvertsFloatArraysToHalfPrecision) {
    float memory[8] = {0.1f, 2, 0, 0, -3, 65504, 0, 0};
    MLMultiArray padded(memory, {2, 2}, MLMultiArrayDataType::float32, {4, 1});
    auto half = ANEMemoryUtils::convertToFloat16(padded);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half->strides(), (std::vector<std::int64_t>{16, 1}));
    EXPECT_EQ(elements(*half), (std::vector<double>{0.0999755859375, 2, -3, 65504}));
    MLMultiArray ints({2}, MLMultiArrayDataType::int32);
    try {
        (void)ANEMemoryUtils::convertToFloat16(ints);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.errorCase(), Error::Case::unsupportedDataType);
    }
}

TEST(ANEMemoryOptimizer, PoolsOneArrayPerKey) {
    ANEMemoryOptimizer optimizer;
    auto a = optimizer.getPooledBuffer("vad_hidden_state", {1, 128}, MLMultiArrayDataType::float32);
    a->setValue(0, 3);
    auto b = optimizer.getPooledBuffer("vad_hidden_state", {1, 128}, MLMultiArrayDataType::float32);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ((*b)[0], 3);
    auto c = optimizer.getPooledBuffer("vad_hidden_state", {1, 64}, MLMultiArrayDataType::float32);
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(optimizer.getPooledBuffer("vad_hidden_state", {1, 64}, MLMultiArrayDataType::float32).get(), c.get());
    EXPECT_NE(optimizer.getPooledBuffer("vad_hidden_state", {1, 64}, MLMultiArrayDataType::float16).get(), c.get());
    auto fresh = optimizer.initializePooledBuffer("vad_hidden_state", {1, 64}, MLMultiArrayDataType::float16);
    EXPECT_EQ(optimizer.getPooledBuffer("vad_hidden_state", {1, 64}, MLMultiArrayDataType::float16).get(), fresh.get());
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("vad_hidden_state", {1, 64}, MLMultiArrayDataType::float16).get(), fresh.get());
    EXPECT_EQ(c->count(), 64);  // handed-out arrays stay valid

    try {
        (void)optimizer.createAlignedArray({1LL << 40, 1LL << 20}, MLMultiArrayDataType::float32);
        ADD_FAILURE();
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.description(), "Failed to allocate ANE-aligned memory.");
    }
}

TEST(ANEMemoryOptimizer, OptimizedCopyFillsFromTheOffsetAndPads) {
    ANEMemoryOptimizer optimizer;
    auto target = [] {
        auto a = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{10}, MLMultiArrayDataType::float32);
        for (int k = 0; k < 10; ++k) a->setValue(k, 7);
        return a;
    };
    auto a = target();
    const std::vector<float> five{1, 2, 3, 4, 5};
    optimizer.optimizedCopy(std::span<const float>(five), *a, 3, true);
    EXPECT_EQ(elements(*a), (std::vector<double>{7, 7, 7, 1, 2, 3, 4, 5, 0, 0}));
    auto b = target();
    std::vector<float> twenty(20, 9);
    optimizer.optimizedCopy(std::span<const float>(twenty), *b, 3, true);
    EXPECT_EQ(elements(*b), (std::vector<double>{7, 7, 7, 9, 9, 9, 9, 9, 9, 9}));
    auto c = target();
    optimizer.optimizedCopy(std::vector<double>{1, 2}, *c, 0, false);  // any sequence of numbers
    EXPECT_EQ(elements(*c), (std::vector<double>{1, 2, 7, 7, 7, 7, 7, 7, 7, 7}));
    MLMultiArray ints({4}, MLMultiArrayDataType::int32);
    optimizer.optimizedCopy(std::span<const float>(five), ints, 0, true);
    EXPECT_EQ(elements(ints), (std::vector<double>{0, 0, 0, 0}));
}

TEST(ZeroCopyDiarizerFeatureProvider, ChainsAndBatchesWithoutCopying) {
    auto x = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::float32);
    auto y = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::float32);
    ZeroCopyDiarizerFeatureProvider source({{"embedding", MLFeatureValue::fromMultiArray(x)}});
    EXPECT_EQ(source.featureNames(), (std::set<std::string>{"embedding"}));
    EXPECT_FALSE(source.featureValue("other").has_value());
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(source, "missing", "input"), nullptr);
    auto chained = ZeroCopyDiarizerFeatureProvider::chain(source, "embedding", "input",
                                                          {{"input", MLFeatureValue::fromMultiArray(y)}, {"mask", MLFeatureValue::fromMultiArray(y)}});
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue().get(), x.get());
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input", "mask"}));

    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({x, y, x}, {y, x});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1]->featureValue("waveform")->multiArrayValue().get(), y.get());
    EXPECT_EQ(batch[1]->featureValue("mask")->multiArrayValue().get(), x.get());
}

TEST(DiarizerError, DescriptionsAreFixedSentences) {
    EXPECT_EQ(DiarizerError::processingFailed("").description(), "Processing failed: ");
    EXPECT_EQ(DiarizerError(DiarizerError::Case::notInitialized).description(),
              "Diarization system not initialized. Call initialize() first.");
    EXPECT_EQ(DiarizerError(DiarizerError::Case::memoryAllocationFailed).caseName(), "memoryAllocationFailed");
}

}  // namespace
}  // namespace sonarith
