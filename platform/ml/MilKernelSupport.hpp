#pragma once
// Index arithmetic shared by the interpreter's operations.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ml/MilTensor.hpp"

namespace platform::mil {

inline std::vector<std::int64_t> rowMajorStrides(const Shape& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t running = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = running;
        running *= shape[k] > 0 ? shape[k] : 1;
    }
    return strides;
}

struct AxisSplit {
    std::int64_t outer = 1;
    std::int64_t axis = 1;
    std::int64_t inner = 1;
};

inline AxisSplit splitAt(const Shape& shape, std::int64_t axis) {
    AxisSplit s;
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(shape.size()); ++k) {
        if (k < axis) s.outer *= shape[static_cast<std::size_t>(k)];
        else if (k == axis) s.axis = shape[static_cast<std::size_t>(k)];
        else s.inner *= shape[static_cast<std::size_t>(k)];
    }
    return s;
}

// Calls f(outputIndex, offsets...) for every element of `out`, where each
// offset is the element of input k that broadcasts onto it.
template <std::size_t N, typename F>
void broadcastLoop(const Shape& out, const std::array<const Shape*, N>& inputs, F&& f) {
    const std::size_t rank = out.size();
    std::int64_t total = 1;
    for (auto d : out) total *= d;
    if (total == 0) return;
    bool allSame = true;
    for (const Shape* s : inputs) allSame = allSame && *s == out;
    if (allSame) {
        for (std::int64_t i = 0; i < total; ++i) {
            std::array<std::int64_t, N> offsets;
            offsets.fill(i);
            f(i, offsets);
        }
        return;
    }
    std::array<std::vector<std::int64_t>, N> strides;
    for (std::size_t k = 0; k < N; ++k) {
        const Shape& s = *inputs[k];
        strides[k].assign(rank, 0);
        const auto own = rowMajorStrides(s);
        for (std::size_t d = 0; d < s.size(); ++d) {
            const std::size_t o = rank - s.size() + d;
            strides[k][o] = s[d] == 1 ? 0 : own[d];
        }
    }
    std::vector<std::int64_t> index(rank, 0);
    std::array<std::int64_t, N> offsets{};
    for (std::int64_t i = 0; i < total; ++i) {
        f(i, offsets);
        for (std::size_t d = rank; d-- > 0;) {
            ++index[d];
            for (std::size_t k = 0; k < N; ++k) offsets[k] += strides[k][d];
            if (index[d] < out[d]) break;
            for (std::size_t k = 0; k < N; ++k) offsets[k] -= strides[k][d] * out[d];
            index[d] = 0;
        }
    }
}

// Calls f(outputIndex, sourceOffset) where sourceOffset = base + Σ index[d] × strides[d].
template <typename F>
void stridedLoop(const Shape& out, std::int64_t base, const std::vector<std::int64_t>& strides, F&& f) {
    std::int64_t total = 1;
    for (auto d : out) total *= d;
    if (total == 0) return;
    const std::size_t rank = out.size();
    std::vector<std::int64_t> index(rank, 0);
    std::int64_t offset = base;
    for (std::int64_t i = 0; i < total; ++i) {
        f(i, offset);
        for (std::size_t d = rank; d-- > 0;) {
            ++index[d];
            offset += strides[d];
            if (index[d] < out[d]) break;
            offset -= strides[d] * out[d];
            index[d] = 0;
        }
    }
}

// A new tensor of `source`'s type whose element i is source[offsetOf(i)].
template <typename F>
Tensor gatherElements(const Tensor& source, const Shape& shape, std::int64_t count, F&& offsetOf) {
    if (source.f) {
        std::vector<float> out(static_cast<std::size_t>(count));
        const float* s = source.f->data();
        for (std::int64_t k = 0; k < count; ++k) out[static_cast<std::size_t>(k)] = s[offsetOf(k)];
        Tensor t;
        t.dtype = source.dtype;
        t.shape = shape;
        t.f = std::make_shared<const std::vector<float>>(std::move(out));
        return t;
    }
    std::vector<std::int32_t> out(static_cast<std::size_t>(count));
    const std::int32_t* s = source.i ? source.i->data() : nullptr;
    for (std::int64_t k = 0; k < count; ++k) out[static_cast<std::size_t>(k)] = s ? s[offsetOf(k)] : 0;
    Tensor t;
    t.dtype = source.dtype;
    t.shape = shape;
    t.i = std::make_shared<const std::vector<std::int32_t>>(std::move(out));
    return t;
}

// A strided view of `source` copied into a new tensor.
inline Tensor stridedCopy(const Tensor& source, const Shape& shape, std::int64_t base,
                          const std::vector<std::int64_t>& strides) {
    const std::int64_t count = elementCount(shape);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
    stridedLoop(shape, base, strides, [&](std::int64_t i, std::int64_t off) { offsets[static_cast<std::size_t>(i)] = off; });
    return gatherElements(source, shape, count, [&](std::int64_t k) { return offsets[static_cast<std::size_t>(k)]; });
}

}  // namespace platform::mil
