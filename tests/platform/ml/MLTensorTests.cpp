#include "platform/ml/MLTensor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ml/MLModelError.hpp"

namespace platform {
namespace {

TEST(MLTensor, ScalarsOfEachKind) {
    const MLTensor floats({2, 2}, std::vector<float>{1, 2, 3, 4});
    EXPECT_EQ(floats.shape(), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(floats.scalarType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(std::vector<float>(floats.float32Scalars().begin(), floats.float32Scalars().end()),
              (std::vector<float>{1, 2, 3, 4}));
    EXPECT_TRUE(floats.int32Scalars().empty());
    EXPECT_TRUE(floats.float16Scalars().empty());
    EXPECT_EQ(floats.scalar(3), 4.0);

    const MLTensor ints({3}, std::vector<std::int32_t>{-1, 0, 1});
    EXPECT_EQ(std::vector<std::int32_t>(ints.int32Scalars().begin(), ints.int32Scalars().end()),
              (std::vector<std::int32_t>{-1, 0, 1}));
    const auto halves = MLTensor::float16({1, 1}, {0x3c00});
    EXPECT_EQ(halves.scalarType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(halves.scalar(0), 1.0);

    EXPECT_THROW(MLTensor({2, 2}, std::vector<float>{1, 2, 3}), MLModelError);
    EXPECT_THROW(MLTensor::float16({2}, {}), MLModelError);
}

TEST(MLTensor, CopiesAnArrayInRowMajorOrder) {
    // Rows of 2 elements, 3 apart: the tensor holds only the elements.
    std::vector<std::int32_t> memory{1, 2, -9, 3, 4, -9};
    MLMultiArray padded(memory.data(), {2, 2}, MLMultiArrayDataType::int32, {3, 1});
    const MLTensor tensor(padded);
    memory[0] = 100;  // a copy, not a view
    EXPECT_EQ(tensor.shape(), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(std::vector<std::int32_t>(tensor.int32Scalars().begin(), tensor.int32Scalars().end()),
              (std::vector<std::int32_t>{1, 2, 3, 4}));

    const MLTensor doubles(MLMultiArray({2}, MLMultiArrayDataType::float64));
    EXPECT_EQ(doubles.scalarType(), MLMultiArrayDataType::float64);
    EXPECT_EQ(doubles.scalarCount(), 2);
}

}  // namespace
}  // namespace platform
