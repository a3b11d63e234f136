#pragma once
// Image buffers of one 16-bit half-float component per pixel, which back
// half-precision model arrays. Rows are width × 2 bytes without padding and
// the memory starts zero-filled.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace platform {

class PixelBuffer {
public:
    // The pixel format: one component, 16-bit half float ('L00h').
    static constexpr std::uint32_t oneComponent16Half = 0x4c303068;

    // A new zero-filled buffer; none for a width or height below 1 or a size
    // that does not fit in memory.
    [[nodiscard]] static std::shared_ptr<PixelBuffer> make(std::int64_t width, std::int64_t height);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    [[nodiscard]] std::int64_t width() const noexcept { return width_; }
    [[nodiscard]] std::int64_t height() const noexcept { return height_; }
    [[nodiscard]] std::int64_t bytesPerRow() const noexcept { return width_ * 2; }
    [[nodiscard]] std::uint32_t pixelFormat() const noexcept { return oneComponent16Half; }
    [[nodiscard]] void* baseAddress() const noexcept { return data_; }

private:
    PixelBuffer(std::int64_t width, std::int64_t height, void* data) : width_(width), height_(height), data_(data) {}

    std::int64_t width_;
    std::int64_t height_;
    void* data_;
};

// A float16 array of `shape` over the buffer's memory; the array keeps the
// buffer alive. The last dimension is the buffer's width and the product of
// the others its height (1 for a one-dimensional shape); rows are
// bytesPerRow apart. Throws MLModelError (invalidArray) for a shape that does
// not fit the buffer.
[[nodiscard]] std::shared_ptr<MLMultiArray> makeMultiArray(std::shared_ptr<PixelBuffer> buffer,
                                                           std::vector<std::int64_t> shape);

}  // namespace platform
