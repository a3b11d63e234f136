#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace platform {
namespace {

TEST(MLMultiArrayDataType, RawValuesAreTheRuntimeNumbers) {
    EXPECT_EQ(rawValue(MLMultiArrayDataType::float16), 65552);
    EXPECT_EQ(rawValue(MLMultiArrayDataType::float32), 65568);
    EXPECT_EQ(rawValue(MLMultiArrayDataType::float64), 65600);
    EXPECT_EQ(rawValue(MLMultiArrayDataType::int32), 131104);
    EXPECT_EQ(rawValue(MLMultiArrayDataType::int8), 131080);
    EXPECT_EQ(fromRaw<MLMultiArrayDataType>(131080), MLMultiArrayDataType::int8);
    EXPECT_EQ(fromRaw<MLMultiArrayDataType>(65553), std::nullopt);
}

TEST(MLMultiArray, NewArraysAreAlignedZeroFilledAndContiguous) {
    for (auto type : allCases<MLMultiArrayDataType>) {
        MLMultiArray array({2, 3, 5}, type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
        EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{15, 5, 1}));
        EXPECT_EQ(array.count(), 30);
        EXPECT_EQ(array.byteCount(), 30 * elementSize(type));
        EXPECT_TRUE(array.isContiguous());
        for (std::int64_t k = 0; k < array.count(); ++k) EXPECT_EQ(array[k], 0.0);
    }
}

TEST(MLMultiArray, WrappedMemoryIsReadThroughPaddedStridesAndReleasedOnce) {
    // Two rows of three values, each row padded to four elements.
    auto* memory = new float[8]{1, 2, 3, -1, 4, 5, 6, -1};
    int released = 0;
    {
        MLMultiArray array(memory, {2, 3}, MLMultiArrayDataType::float32, {4, 1}, [&](void* p) {
            ++released;
            delete[] static_cast<float*>(p);
        });
        EXPECT_FALSE(array.isContiguous());
        EXPECT_EQ(array.byteCount(), 32u);
        std::vector<double> seen;
        for (std::int64_t k = 0; k < array.count(); ++k) seen.push_back(array[k]);
        EXPECT_EQ(seen, (std::vector<double>{1, 2, 3, 4, 5, 6}));
        const std::int64_t index[] = {1, 2};
        array.setValue(index, 60);
        EXPECT_EQ(memory[6], 60.0f);
        EXPECT_EQ(memory[3], -1.0f);  // padding untouched
    }
    EXPECT_EQ(released, 1);
}

TEST(MLMultiArray, RejectsInconsistentLayoutsAndOutOfRangeIndices) {
    float memory[4] = {};
    auto expectCase = [](auto&& make, MLModelError::Case expected) {
        try {
            make();
            ADD_FAILURE() << "no error";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.errorCase(), expected) << e.description();
        }
    };
    expectCase([&] { MLMultiArray a(memory, {2, 2}, MLMultiArrayDataType::float32, {1}); }, MLModelError::Case::invalidArray);
    expectCase([&] { MLMultiArray a(memory, {-1}, MLMultiArrayDataType::float32, {1}); }, MLModelError::Case::invalidArray);
    expectCase([&] { MLMultiArray a({1LL << 40, 1LL << 40}, MLMultiArrayDataType::float32); }, MLModelError::Case::invalidArray);
    MLMultiArray small({2}, MLMultiArrayDataType::int32);
    expectCase([&] { (void)small[2]; }, MLModelError::Case::invalidArray);
}

TEST(MLMultiArray, IntegerElementsSaturateAndHalfElementsRound) {
    MLMultiArray ints({3}, MLMultiArrayDataType::int8);
    ints.setValue(0, 300);
    ints.setValue(1, -300);
    ints.setValue(2, -2.7);
    EXPECT_EQ(ints[0], 127);
    EXPECT_EQ(ints[1], -128);
    EXPECT_EQ(ints[2], -2);
    MLMultiArray halves({1}, MLMultiArrayDataType::float16);
    halves.setValue(0, 0.1);
    EXPECT_EQ(halves[0], 0.0999755859375);
}

TEST(MLMultiArray, ShapeTexts) {
    const std::vector<std::int64_t> shape{1, 640, 2};
    EXPECT_EQ(shapeDescription(shape), "[1, 640, 2]");
    EXPECT_EQ(shapeDimensionsText(shape), "1x640x2");
    EXPECT_EQ(shapeDescription(std::vector<std::int64_t>{}), "[]");
}

TEST(Float16, ConversionsAreExactAndRoundToNearestEven) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},                         // largest half
        {65519.0f, 0x7bff},                         // below the halfway point to infinity
        {65520.0f, 0x7c00},                         // halfway rounds to even: infinity
        {std::ldexp(1.0f, -24), 0x0001},            // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},            // halfway to it: even is zero
        {std::ldexp(3.0f, -25), 0x0002},            // 1.5 units: even is 2
        {std::ldexp(1.0f, -14), 0x0400},            // smallest normal
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},     // halfway between 1 and next: even
        {1.0f + std::ldexp(3.0f, -11), 0x3c02},     // halfway above odd: rounds up
        {INFINITY, 0x7c00},
        {-0.0f, 0x8000},
    };
    for (const auto& c : cases) EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
    for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
        const auto h = static_cast<std::uint16_t>(bits);
        const float f = halfToFloat(h);
        if (std::isnan(f)) {
            EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(f))));
            continue;
        }
        ASSERT_EQ(floatToHalf(f), h) << bits;
    }
}

}  // namespace
}  // namespace platform
