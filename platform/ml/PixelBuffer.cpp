#include "platform/ml/PixelBuffer.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/ml/MLModelError.hpp"

namespace platform {

namespace {

// The largest buffer made: the same bound as any array's memory.
constexpr std::int64_t kMaxPixelBufferBytes = std::int64_t{1} << 40;

}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::make(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return nullptr;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, std::int64_t{2}, &bytes) ||
        bytes > kMaxPixelBufferBytes) {
        return nullptr;
    }
    const auto allocated = static_cast<std::size_t>((bytes + 63) / 64 * 64);
    void* data = std::aligned_alloc(64, allocated);
    if (data == nullptr) return nullptr;
    std::memset(data, 0, allocated);
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height, data));
}

PixelBuffer::~PixelBuffer() { std::free(data_); }

std::shared_ptr<MLMultiArray> makeMultiArray(std::shared_ptr<PixelBuffer> buffer, std::vector<std::int64_t> shape) {
    if (!buffer) throw MLModelError(MLModelError::Case::invalidArray, "no pixel buffer was given");
    std::int64_t height = 1;
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
        if (shape[i] < 0 || __builtin_mul_overflow(height, shape[i], &height)) height = -1;
        if (height < 0) break;
    }
    if (shape.empty() || shape.back() != buffer->width() || height != buffer->height()) {
        throw MLModelError(MLModelError::Case::invalidArray,
                           "the shape " + shapeDescription(shape) + " does not fit a pixel buffer of " +
                               std::to_string(buffer->width()) + " x " + std::to_string(buffer->height()));
    }
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t running = buffer->bytesPerRow() / 2;
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        strides[i] = running;
        running *= shape[i];
    }
    void* data = buffer->baseAddress();
    return std::make_shared<MLMultiArray>(data, std::move(shape), MLMultiArrayDataType::float16, std::move(strides),
                                          [owner = std::move(buffer)](void*) mutable { owner.reset(); });
}

}  // namespace platform
