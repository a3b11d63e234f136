#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"
#include "whisper/quorvexcore/MLModelUtilities.hpp"
#include "whisper/quorvexcore/MLTensorUtilities.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"

namespace quorvexcore {
namespace {

using platform::MLMultiArray;
using Type = platform::MLMultiArrayDataType;

std::vector<double> multiArrayTestValues(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

TEST(MLMultiArrayUtilities, PixelBuffersForShapes) {
    EXPECT_EQ(pixelBuffer(std::vector<std::int64_t>{}), nullptr);
    const struct {
        std::vector<std::int64_t> shape;
        std::int64_t width;
        std::int64_t height;
    } cases[] = {{{1, 1, 448}, 448, 1}, {{2, 3, 5}, 5, 6}, {{7}, 7, 1}};
    for (const auto& testCase : cases) {
        const auto buffer = pixelBuffer(testCase.shape);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->width(), testCase.width);
        EXPECT_EQ(buffer->height(), testCase.height);
        EXPECT_EQ(buffer->bytesPerRow(), testCase.width * 2);
        EXPECT_EQ(buffer->pixelFormat(), platform::PixelBuffer::oneComponent16Half);
    }
    // Empty and overflowing sizes have no buffer.
    for (const std::vector<std::int64_t>& shape : std::vector<std::vector<std::int64_t>>{
             {0}, {1, 0, 4}, {4, 0}, {std::int64_t{1} << 40, std::int64_t{1} << 40}, {-1, 4}}) {
        EXPECT_EQ(pixelBuffer(shape), nullptr) << platform::shapeDescription(shape);
    }
}

TEST(MLMultiArrayUtilities, InitialValuesFillOnlyArraysOfTheirType) {
    const auto halves = makeMultiArray({1, 4}, Type::float16, Float16::fromFloat(1));
    EXPECT_EQ(halves->shape(), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(multiArrayTestValues(*halves), (std::vector<double>{1, 1, 1, 1}));
    // A float is not a half: the new array keeps its zeros.
    EXPECT_EQ(multiArrayTestValues(*makeMultiArray({1, 4}, Type::float16, 1.0f)), (std::vector<double>(4, 0)));

    const struct {
        Type type;
        MultiArrayValue value;
        double filled;
    } matching[] = {
        {Type::float32, 0.5f, 0.5},
        {Type::float64, -2.25, -2.25},
        {Type::int32, std::int32_t{-7}, -7},
        {Type::int8, std::int8_t{-100}, -100},
        {Type::float16, Float16::fromFloat(-10000), -10000},
    };
    for (const auto& testCase : matching) {
        const auto array = makeMultiArray({2, 3}, testCase.type, testCase.value);
        EXPECT_EQ(array->dataType(), testCase.type);
        EXPECT_EQ(multiArrayTestValues(*array), std::vector<double>(6, testCase.filled)) << caseName(testCase.type);
        const auto mismatched = makeMultiArray({2, 3}, testCase.type, testCase.type == Type::int32
                                                                          ? MultiArrayValue(1.0)
                                                                          : MultiArrayValue(std::int32_t{1}));
        EXPECT_EQ(multiArrayTestValues(*mismatched), std::vector<double>(6, 0)) << caseName(testCase.type);
    }
    EXPECT_THROW((void)makeMultiArray({1, 0, 4}, Type::float16, Float16{}), MLMultiArrayCreationError);
    EXPECT_EQ(MLMultiArrayCreationError().description(),
              "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
    EXPECT_THROW((void)makeMultiArray({-1}, Type::float32, 0.0f), platform::MLModelError);
}

TEST(MLMultiArrayUtilities, IntegerInputArrays) {
    const std::vector<std::int64_t> values{5, 6, 7};
    const auto array = multiArrayFrom(values, 3);
    EXPECT_EQ(array->dataType(), Type::int32);
    EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(multiArrayTestValues(*array), (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(multiArrayFrom(values, 1)->shape(), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(multiArrayFrom(std::vector<std::int64_t>{}, 2)->shape(), (std::vector<std::int64_t>{1, 0}));
    EXPECT_DEATH((void)multiArrayFrom(values, 0), "at least one dimension");
    EXPECT_DEATH((void)multiArrayFrom(std::vector<std::int64_t>{std::int64_t{1} << 31}, 1), "does not fit in 32 bits");
}

TEST(MLMultiArrayUtilities, LinearOffsets) {
    const std::vector<std::int64_t> index{0, 2, 3};
    EXPECT_EQ(linearOffset(index, std::vector<std::int64_t>{12, 4, 1}), 11);
    EXPECT_EQ(linearOffset(index, std::vector<std::int64_t>{12, 4}), 8);
    EXPECT_EQ(linearOffset(std::vector<std::int64_t>{1}, std::vector<std::int64_t>{12, 4, 1}), 12);
    const MLMultiArray array({2, 3, 4}, Type::float32);
    EXPECT_EQ(linearOffset(array, index), 11);
}

// A float16 array of shape [2, 3] whose rows are 5 elements apart, in memory
// that starts with a marker in every slot, so the padding shows whether it was touched.
struct PaddedHalfArray {
    static constexpr std::uint16_t marker = 0x7bff;  // the largest finite half
    std::vector<std::uint16_t> memory = std::vector<std::uint16_t>(10, marker);
    MLMultiArray array{memory.data(), {2, 3}, Type::float16, {5, 1}};

    [[nodiscard]] std::vector<std::uint16_t> padding() const { return {memory[3], memory[4], memory[8], memory[9]}; }
};

TEST(MLMultiArrayUtilities, FillsFollowTheStridesOfAPaddedLayout) {
    PaddedHalfArray padded;
    EXPECT_TRUE(fillAll(padded.array, Float16::fromFloat(-10000)));
    EXPECT_EQ(multiArrayTestValues(padded.array), std::vector<double>(6, -10000));
    EXPECT_EQ(padded.padding(), std::vector<std::uint16_t>(4, PaddedHalfArray::marker));
    EXPECT_FALSE(fillAll(padded.array, -1.0f));  // not a half: nothing written
    EXPECT_EQ(multiArrayTestValues(padded.array), std::vector<double>(6, -10000));

    fill(padded.array, std::vector<std::vector<std::int64_t>>{{0, 1}, {1, 2}}, Float16::fromFloat(3));
    EXPECT_EQ(multiArrayTestValues(padded.array), (std::vector<double>{-10000, 3, -10000, -10000, -10000, 3}));
    EXPECT_EQ(padded.padding(), std::vector<std::uint16_t>(4, PaddedHalfArray::marker));
}

TEST(MLMultiArrayUtilities, MaskingLogits) {
    const float negativeInfinity = -std::numeric_limits<float>::infinity();
    const auto logits = makeMultiArray({1, 1, 6}, Type::float16, Float16::fromFloat(0.5f));
    fillLastDimension(*logits, {2, 4}, Float16::fromFloat(negativeInfinity));
    fillLastDimension(*logits, {5, 5}, Float16::fromFloat(negativeInfinity));  // empty: nothing
    EXPECT_EQ(multiArrayTestValues(*logits),
              (std::vector<double>{0.5, 0.5, negativeInfinity, negativeInfinity, 0.5, 0.5}));
    // The language filter's form: one index list per vocabulary entry.
    fill(*logits, std::vector<std::vector<std::int64_t>>{{0, 0, 0}, {0, 0, 5}}, Float16::fromFloat(negativeInfinity));
    EXPECT_EQ(multiArrayTestValues(*logits), (std::vector<double>{negativeInfinity, 0.5, negativeInfinity,
                                                                   negativeInfinity, 0.5, negativeInfinity}));

    const auto batch = makeMultiArray({2, 1, 5}, Type::float16, Float16{});
    EXPECT_DEATH(fillLastDimension(*batch, {0, 1}, Float16{}), "shape \\[1, 1, N\\]");
    EXPECT_DEATH(fillLastDimension(*logits, {4, 7}, Float16{}), "outside");
    EXPECT_DEATH(fill(*logits, std::vector<std::vector<std::int64_t>>{{0, 0, 6}}, Float16{}), "outside");
    EXPECT_DEATH(fill(*logits, std::vector<std::vector<std::int64_t>>{{0, 0, 1}}, 1.0f), "float32 value");
}

TEST(MLTensorUtilities, ReadsOfEachScalarType) {
    const std::vector<float> floats{1.5f, -0.25f, 65504.0f, 3.0f};
    std::vector<std::uint16_t> halves(floats.size());
    platform::convertFloatToHalf(floats.data(), halves.data(), floats.size());
    const auto half = platform::MLTensor::float16({2, 2}, halves);
    EXPECT_EQ(toFloatArray(half), floats);
    EXPECT_EQ(asIntArray(half), (std::vector<std::int64_t>{1, 0, 65504, 3}));
    const auto halfArray = toMLMultiArray(half);
    EXPECT_EQ(halfArray->dataType(), Type::float16);
    EXPECT_EQ(halfArray->shape(), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(multiArrayTestValues(*halfArray), (std::vector<double>{1.5, -0.25, 65504, 3}));

    const platform::MLTensor ints({3}, std::vector<std::int32_t>{7, -8, 9});
    EXPECT_EQ(asFloatArray(ints), (std::vector<float>{7, -8, 9}));
    EXPECT_EQ(toIntArray(ints), (std::vector<std::int64_t>{7, -8, 9}));
    EXPECT_EQ(asMLMultiArray(ints)->dataType(), Type::int32);

    const platform::MLTensor singles({1, 2}, std::vector<float>{-2.75f, 3e10f});
    EXPECT_EQ(toFloatArray(singles), (std::vector<float>{-2.75f, 3e10f}));
    EXPECT_EQ(toIntArray(singles), (std::vector<std::int64_t>{-2, std::numeric_limits<std::int32_t>::max()}));

    // A tensor read from an array with padded rows holds the elements in order.
    PaddedHalfArray padded;
    fill(padded.array, std::vector<std::vector<std::int64_t>>{{0, 0}, {1, 2}}, Float16::fromFloat(2));
    EXPECT_EQ(toFloatArray(platform::MLTensor(padded.array)), (std::vector<float>{2, 65504, 65504, 65504, 65504, 2}));

    const platform::MLTensor doubles(MLMultiArray({2}, Type::float64));
    EXPECT_EQ(toIntArray(doubles), (std::vector<std::int64_t>{0, 0}));
    EXPECT_DEATH((void)toFloatArray(doubles), "Unsupported scalar type: float64");
    EXPECT_DEATH((void)toMLMultiArray(platform::MLTensor(MLMultiArray({1}, Type::int8))),
                 "Unsupported scalar type: int8");
}

TEST(MLModelUtilities, PredictionsAndComputeUnitTexts) {
    platform::MLMultiArrayConstraint pair;
    pair.shape = {2};
    platform::MLModelDescription modelDescription;
    modelDescription.inputDescriptionsByName["x"].name = "x";
    modelDescription.inputDescriptionsByName["x"].multiArrayConstraint = pair;
    modelDescription.outputDescriptionsByName["y"].name = "y";
    modelDescription.outputDescriptionsByName["y"].multiArrayConstraint = pair;
    const auto model = platform::MLModel::makeFunctionModel(
        modelDescription, [](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto x = input.featureValue("x")->multiArrayValue();
            auto y = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, Type::float32);
            for (std::int64_t i = 0; i < 2; ++i) y->setValue(i, x->value(i) * 2);
            return std::map<std::string, platform::MLFeatureValue>{{"y", platform::MLFeatureValue::fromMultiArray(y)}};
        });
    const auto x = makeMultiArray({2}, Type::float32, 1.5f);
    const platform::MLDictionaryFeatureProvider input({{"x", platform::MLFeatureValue::fromMultiArray(x)}});
    const auto output = asyncPrediction(*model, input);
    EXPECT_EQ(multiArrayTestValues(*output->featureValue("y")->multiArrayValue()), (std::vector<double>{3, 3}));
    // The model's failure passes on unchanged.
    const platform::MLDictionaryFeatureProvider empty({});
    EXPECT_THROW((void)asyncPrediction(*model, empty), platform::MLModelError);

    EXPECT_EQ(description(platform::MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(displayName(platform::MLComputeUnits::cpuAndNeuralEngine), "Neural Engine");
    EXPECT_EQ(displayName(platform::MLComputeUnits::cpuAndGPU), "GPU");
    EXPECT_EQ(description(static_cast<platform::MLComputeUnits>(9)), "unknown");
    EXPECT_EQ(displayName(static_cast<platform::MLComputeUnits>(9)), "Unknown");
}

}  // namespace
}  // namespace quorvexcore
