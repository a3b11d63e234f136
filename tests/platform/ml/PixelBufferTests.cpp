#include "platform/ml/PixelBuffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"

namespace platform {
namespace {

TEST(PixelBuffer, SizesAndZeroedMemory) {
    const auto buffer = PixelBuffer::make(5, 6);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width(), 5);
    EXPECT_EQ(buffer->height(), 6);
    EXPECT_EQ(buffer->bytesPerRow(), 10);
    EXPECT_EQ(buffer->pixelFormat(), PixelBuffer::oneComponent16Half);
    const auto* pixels = static_cast<const std::uint16_t*>(buffer->baseAddress());
    EXPECT_EQ(std::vector<std::uint16_t>(pixels, pixels + 30), std::vector<std::uint16_t>(30, 0));

    const struct {
        std::int64_t width;
        std::int64_t height;
    } refused[] = {{0, 1}, {1, 0}, {-3, 2}, {std::int64_t{1} << 40, 1}, {std::int64_t{1} << 62, 4}};
    for (const auto& size : refused) EXPECT_EQ(PixelBuffer::make(size.width, size.height), nullptr) << size.width;
}

TEST(PixelBuffer, HalfArraysOverABuffer) {
    auto buffer = PixelBuffer::make(5, 6);
    const auto array = makeMultiArray(buffer, {2, 3, 5});
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{15, 5, 1}));
    EXPECT_EQ(array->dataPointer(), buffer->baseAddress());
    array->setValue(std::vector<std::int64_t>{1, 2, 4}, 2.5);
    EXPECT_EQ(halfToFloat(static_cast<const std::uint16_t*>(buffer->baseAddress())[29]), 2.5f);

    // The array keeps the buffer alive.
    const void* memory = buffer->baseAddress();
    buffer.reset();
    EXPECT_EQ(array->dataPointer(), memory);
    EXPECT_EQ(array->value(29), 2.5);

    const auto row = makeMultiArray(PixelBuffer::make(7, 1), {7});
    EXPECT_EQ(row->strides(), (std::vector<std::int64_t>{1}));
    for (const std::vector<std::int64_t>& shape : std::vector<std::vector<std::int64_t>>{{}, {3, 5}, {6, 4}, {2, 3, 4}}) {
        EXPECT_THROW((void)makeMultiArray(PixelBuffer::make(5, 6), shape), MLModelError)
            << shapeDescription(shape);
    }
    EXPECT_THROW((void)makeMultiArray(nullptr, {1}), MLModelError);
}

}  // namespace
}  // namespace platform
