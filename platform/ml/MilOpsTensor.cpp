// Operations that move elements: reshaping, slicing, joining, gathering, casting.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilKernelSupport.hpp"
#include "platform/ml/MilOps.hpp"

namespace platform::mil {

namespace {

void opReshape(OpContext& c) {
    const Tensor& x = c.in("x");
    const auto target = c.ints("shape");
    Shape out(target.begin(), target.end());
    std::int64_t known = 1;
    int inferred = -1;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k] == -1) {
            if (inferred >= 0) c.shapeError("the shape has more than one -1");
            inferred = static_cast<int>(k);
        } else if (out[k] < 0) {
            c.shapeError("invalid dimension " + std::to_string(out[k]));
        } else if (__builtin_mul_overflow(known, out[k], &known) || known > kMaxElements) {
            c.shapeError("the shape is too large");
        }
    }
    const std::int64_t n = x.count();
    if (inferred >= 0) {
        if (n >= 0) {
            if (known == 0 || n % known != 0) c.shapeError("cannot reshape " + shapeText(x.shape) + " to " + shapeText(out));
            out[static_cast<std::size_t>(inferred)] = n / known;
        }
    } else if (n >= 0 && known != n) {
        c.shapeError("cannot reshape " + shapeText(x.shape) + " to " + shapeText(out));
    }
    if (!c.running()) return c.spec(x.dtype, out);
    c.output(reshaped(x, out));
}

void opTranspose(OpContext& c) {
    const Tensor& x = c.in("x");
    const auto perm = c.ints("perm");
    const auto rank = x.rank();
    if (static_cast<std::int64_t>(perm.size()) != rank) c.shapeError("perm has the wrong length");
    std::vector<bool> seen(static_cast<std::size_t>(rank), false);
    Shape out(static_cast<std::size_t>(rank));
    std::vector<std::int64_t> axes(static_cast<std::size_t>(rank));
    for (std::size_t k = 0; k < perm.size(); ++k) {
        const auto a = normalizeAxis(c, perm[k], rank);
        if (seen[static_cast<std::size_t>(a)]) c.shapeError("perm is not a permutation");
        seen[static_cast<std::size_t>(a)] = true;
        axes[k] = a;
        out[k] = x.shape[static_cast<std::size_t>(a)];
    }
    if (!c.running()) return c.spec(x.dtype, out);
    const auto own = rowMajorStrides(x.shape);
    std::vector<std::int64_t> strides(static_cast<std::size_t>(rank));
    for (std::size_t k = 0; k < strides.size(); ++k) strides[k] = own[static_cast<std::size_t>(axes[k])];
    c.output(stridedCopy(x, out, 0, strides));
}

void opExpandDims(OpContext& c) {
    const Tensor& x = c.in("x");
    auto axes = c.ints("axes");
    const std::int64_t rank = x.rank() + static_cast<std::int64_t>(axes.size());
    std::vector<bool> inserted(static_cast<std::size_t>(rank), false);
    for (auto& a : axes) {
        a = normalizeAxis(c, a, rank);
        if (inserted[static_cast<std::size_t>(a)]) c.shapeError("an axis is repeated");
        inserted[static_cast<std::size_t>(a)] = true;
    }
    Shape out;
    std::size_t next = 0;
    for (std::int64_t k = 0; k < rank; ++k) {
        out.push_back(inserted[static_cast<std::size_t>(k)] ? 1 : x.shape[next++]);
    }
    if (!c.running()) return c.spec(x.dtype, out);
    c.output(reshaped(x, out));
}

void opSqueeze(OpContext& c) {
    const Tensor& x = c.in("x");
    const auto rank = x.rank();
    std::vector<bool> drop(static_cast<std::size_t>(rank), false);
    if (auto axes = c.optionalInts("axes")) {
        for (auto a : *axes) {
            const auto n = normalizeAxis(c, a, rank);
            const auto d = x.shape[static_cast<std::size_t>(n)];
            if (d != 1 && d >= 0) c.shapeError("cannot squeeze axis " + std::to_string(a) + " of size " + std::to_string(d));
            drop[static_cast<std::size_t>(n)] = true;
        }
    } else {
        for (std::size_t k = 0; k < drop.size(); ++k) {
            if (x.shape[k] < 0) throw NeedsRuntimeData{};
            drop[k] = x.shape[k] == 1;
        }
    }
    Shape out;
    for (std::size_t k = 0; k < drop.size(); ++k) {
        if (!drop[k]) out.push_back(x.shape[k]);
    }
    if (!c.running()) return c.spec(x.dtype, out);
    c.output(reshaped(x, out));
}

struct SliceResult {
    Shape fullShape;      // per input dimension
    Shape outShape;       // after squeezing
    std::vector<std::int64_t> begin;
    std::vector<std::int64_t> step;
};

SliceResult sliceGeometry(OpContext& c, const Tensor& x) {
    const auto rank = static_cast<std::size_t>(x.rank());
    auto begin = c.ints("begin");
    auto end = c.ints("end");
    std::vector<std::int64_t> stride(rank, 1);
    if (c.has("stride")) stride = c.ints("stride");
    std::vector<bool> beginMask(rank, false), endMask(rank, false), squeezeMask(rank, false);
    if (c.has("begin_mask")) beginMask = c.flags("begin_mask");
    if (c.has("end_mask")) endMask = c.flags("end_mask");
    if (c.has("squeeze_mask")) squeezeMask = c.flags("squeeze_mask");
    if (begin.size() != rank || end.size() != rank || stride.size() != rank || beginMask.size() != rank ||
        endMask.size() != rank || squeezeMask.size() != rank) {
        c.shapeError("slice arguments must have one entry per dimension of " + shapeText(x.shape));
    }
    SliceResult r;
    r.begin.resize(rank);
    r.step = stride;
    for (std::size_t k = 0; k < rank; ++k) {
        const std::int64_t dim = x.shape[k];
        const std::int64_t s = stride[k];
        if (s == 0) c.shapeError("a slice stride is 0");
        if (dim < 0) {
            r.fullShape.push_back(squeezeMask[k] ? 1 : -1);
            r.begin[k] = 0;
            if (!squeezeMask[k]) r.outShape.push_back(-1);
            continue;
        }
        std::int64_t b = begin[k];
        std::int64_t e = end[k];
        if (squeezeMask[k]) {
            if (b < 0) b += dim;
            if (b < 0 || b >= dim) c.runtimeError("slice index " + std::to_string(begin[k]) + " is outside dimension " + std::to_string(dim));
            r.begin[k] = b;
            r.fullShape.push_back(1);
            continue;
        }
        std::int64_t size = 0;
        if (s > 0) {
            if (beginMask[k]) b = 0;
            else {
                if (b < 0) b += dim;
                b = std::clamp<std::int64_t>(b, 0, dim);
            }
            if (endMask[k]) e = dim;
            else {
                if (e < 0) e += dim;
                e = std::clamp<std::int64_t>(e, 0, dim);
            }
            size = e > b ? (e - b + s - 1) / s : 0;
        } else {
            if (beginMask[k]) b = dim - 1;
            else {
                if (b < 0) b += dim;
                b = std::clamp<std::int64_t>(b, -1, dim - 1);
            }
            if (endMask[k]) e = -1;
            else {
                if (e < 0) e += dim;
                e = std::clamp<std::int64_t>(e, -1, dim - 1);
            }
            size = b > e ? (b - e + (-s) - 1) / (-s) : 0;
        }
        r.begin[k] = size > 0 ? b : 0;
        r.fullShape.push_back(size);
        r.outShape.push_back(size);
    }
    return r;
}

void opSliceByIndex(OpContext& c) {
    const Tensor& x = c.in("x");
    const SliceResult r = sliceGeometry(c, x);
    if (!c.running()) return c.spec(x.dtype, r.outShape);
    const auto own = rowMajorStrides(x.shape);
    std::int64_t base = 0;
    std::vector<std::int64_t> strides(own.size());
    for (std::size_t k = 0; k < own.size(); ++k) {
        base += r.begin[k] * own[k];
        strides[k] = r.step[k] * own[k];
    }
    Tensor t = stridedCopy(x, r.fullShape, base, strides);
    t.shape = r.outShape;
    c.output(std::move(t));
}

void opSliceBySize(OpContext& c) {
    const Tensor& x = c.in("x");
    auto begin = c.ints("begin");
    auto size = c.ints("size");
    const auto rank = static_cast<std::size_t>(x.rank());
    if (begin.size() != rank || size.size() != rank) c.shapeError("begin and size need one entry per dimension");
    Shape out(rank);
    for (std::size_t k = 0; k < rank; ++k) {
        const auto dim = x.shape[k];
        if (dim < 0) {
            out[k] = size[k] >= 0 ? size[k] : -1;
            continue;
        }
        if (begin[k] < 0) begin[k] += dim;
        if (begin[k] < 0 || begin[k] > dim) c.runtimeError("slice begin is outside dimension " + std::to_string(dim));
        out[k] = size[k] == -1 ? dim - begin[k] : size[k];
        if (out[k] < 0 || begin[k] + out[k] > dim) c.runtimeError("slice size exceeds dimension " + std::to_string(dim));
    }
    if (!c.running()) return c.spec(x.dtype, out);
    const auto own = rowMajorStrides(x.shape);
    std::int64_t base = 0;
    for (std::size_t k = 0; k < rank; ++k) base += begin[k] * own[k];
    c.output(stridedCopy(x, out, base, own));
}

void requireSameTypes(OpContext& c, const std::vector<const Tensor*>& values) {
    if (values.empty()) c.shapeError("no values are given");
    for (const auto* v : values) {
        if (v->dtype != values.front()->dtype) c.typeError("values of types " + std::string(rawValue(values.front()->dtype)) + " and " + std::string(rawValue(v->dtype)));
        if (v->rank() != values.front()->rank()) c.shapeError("values of different ranks");
    }
}

// Joins tensors along an existing axis (concat) or a new one (stack).
Tensor joinAlong(const std::vector<const Tensor*>& values, const Shape& outShape, std::int64_t axis, bool interleave) {
    const auto split = splitAt(outShape, axis);
    const std::int64_t count = elementCount(outShape);
    const bool isFloatData = values.front()->f != nullptr;
    std::vector<float> f;
    std::vector<std::int32_t> ints;
    if (isFloatData) f.reserve(static_cast<std::size_t>(count));
    else ints.reserve(static_cast<std::size_t>(count));
    auto append = [&](const Tensor* t, std::int64_t from, std::int64_t n) {
        if (isFloatData) f.insert(f.end(), t->f->begin() + from, t->f->begin() + from + n);
        else ints.insert(ints.end(), t->i->begin() + from, t->i->begin() + from + n);
    };
    for (std::int64_t o = 0; o < split.outer; ++o) {
        if (!interleave) {
            for (const Tensor* t : values) {
                const std::int64_t along = t->rank() == static_cast<std::int64_t>(outShape.size()) ? t->shape[static_cast<std::size_t>(axis)] : 1;
                const std::int64_t block = along * split.inner;
                append(t, o * block, block);
            }
        } else {
            const std::int64_t along = values.front()->shape[static_cast<std::size_t>(axis)];
            for (std::int64_t a = 0; a < along; ++a) {
                for (const Tensor* t : values) append(t, (o * along + a) * split.inner, split.inner);
            }
        }
    }
    Tensor out;
    out.dtype = values.front()->dtype;
    out.shape = outShape;
    if (isFloatData) out.f = std::make_shared<const std::vector<float>>(std::move(f));
    else out.i = std::make_shared<const std::vector<std::int32_t>>(std::move(ints));
    return out;
}

void opConcat(OpContext& c) {
    const auto values = c.list("values");
    requireSameTypes(c, values);
    const auto rank = values.front()->rank();
    const auto axis = normalizeAxis(c, c.integer("axis"), rank);
    const bool interleave = c.flag("interleave", false);
    Shape out = values.front()->shape;
    std::int64_t total = 0;
    for (const auto* v : values) {
        for (std::int64_t k = 0; k < rank; ++k) {
            if (k == axis) continue;
            auto& d = out[static_cast<std::size_t>(k)];
            const auto vd = v->shape[static_cast<std::size_t>(k)];
            if (d < 0) d = vd;
            else if (vd >= 0 && vd != d) c.shapeError("values of shapes " + shapeText(values.front()->shape) + " and " + shapeText(v->shape) + " cannot be joined");
        }
        const auto along = v->shape[static_cast<std::size_t>(axis)];
        if (interleave && along != values.front()->shape[static_cast<std::size_t>(axis)]) c.shapeError("interleaved values must have equal sizes");
        if (total < 0 || along < 0) {
            total = -1;
        } else {
            const auto joined = dimensionSum(total, along);
            if (!joined) c.runtimeError("the joined shape is too large");
            total = *joined;
        }
    }
    out[static_cast<std::size_t>(axis)] = total;
    if (!c.running()) return c.spec(values.front()->dtype, out);
    c.output(joinAlong(values, out, axis, interleave));
}

void opStack(OpContext& c) {
    const auto values = c.list("values");
    requireSameTypes(c, values);
    const auto rank = values.front()->rank();
    const auto axis = normalizeAxis(c, c.integer("axis"), rank + 1);
    for (const auto* v : values) {
        if (isKnown(v->shape) && isKnown(values.front()->shape) && v->shape != values.front()->shape) c.shapeError("stacked values must have equal shapes");
    }
    Shape out = values.front()->shape;
    out.insert(out.begin() + axis, static_cast<std::int64_t>(values.size()));
    if (!c.running()) return c.spec(values.front()->dtype, out);
    c.output(joinAlong(values, out, axis, false));
}

void opSplit(OpContext& c) {
    const Tensor& x = c.in("x");
    const auto axis = normalizeAxis(c, c.integer("axis"), x.rank());
    const auto dim = x.shape[static_cast<std::size_t>(axis)];
    std::vector<std::int64_t> sizes;
    if (c.has("split_sizes")) {
        sizes = c.ints("split_sizes");
        std::int64_t sum = 0;
        for (auto s : sizes) {
            if (s < 0) c.shapeError("a split size is negative");
            const auto added = dimensionSum(sum, s);
            if (!added) c.runtimeError("split sizes are too large");
            sum = *added;
        }
        if (dim >= 0 && sum != dim) c.shapeError("split sizes do not add up to " + std::to_string(dim));
    } else {
        const std::int64_t n = c.has("num_splits") ? c.integer("num_splits") : static_cast<std::int64_t>(c.declaredOutputCount());
        if (n <= 0) c.shapeError("the number of splits must be positive");
        if (dim >= 0 && dim % n != 0) c.shapeError("dimension " + std::to_string(dim) + " does not split into " + std::to_string(n));
        sizes.assign(static_cast<std::size_t>(n), dim >= 0 ? dim / n : -1);
    }
    if (sizes.size() != c.declaredOutputCount()) c.shapeError("the split gives " + std::to_string(sizes.size()) + " values but " + std::to_string(c.declaredOutputCount()) + " are declared");
    const auto own = rowMajorStrides(x.shape);
    std::int64_t start = 0;
    for (auto s : sizes) {
        Shape out = x.shape;
        out[static_cast<std::size_t>(axis)] = s;
        if (!c.running()) {
            c.spec(x.dtype, out);
            continue;
        }
        c.output(stridedCopy(x, out, start * own[static_cast<std::size_t>(axis)], own));
        start += s;
    }
}

void opTile(OpContext& c) {
    const Tensor& x = c.in("x");
    const auto reps = c.ints("reps");
    if (static_cast<std::int64_t>(reps.size()) != x.rank()) c.shapeError("reps needs one entry per dimension");
    Shape out = x.shape;
    for (std::size_t k = 0; k < reps.size(); ++k) {
        if (reps[k] < 1) c.shapeError("reps must be positive");
        if (out[k] < 0) continue;
        const auto tiled = dimensionProduct(out[k], reps[k]);
        if (!tiled) c.runtimeError("the tiled shape is too large");
        out[k] = *tiled;
    }
    if (!c.running()) return c.spec(x.dtype, out);
    const std::int64_t count = elementCount(out);
    const auto own = rowMajorStrides(x.shape);
    const auto outStrides = rowMajorStrides(out);
    c.output(gatherElements(x, out, count, [&](std::int64_t i) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < out.size(); ++d) {
            const std::int64_t idx = (i / outStrides[d]) % out[d];
            offset += (idx % x.shape[d]) * own[d];
        }
        return offset;
    }));
}

void opPad(OpContext& c) {
    const Tensor& x = c.in("x");
    const auto pad = c.ints("pad");
    const std::string mode = c.text("mode", std::string("constant"));
    if (mode != "constant" && mode != "reflect" && mode != "replicate") c.unsupported("pad mode \"" + mode + "\"");
    const auto rank = static_cast<std::size_t>(x.rank());
    if (pad.size() % 2 != 0 || pad.size() / 2 > rank) c.shapeError("pad must hold two entries for each padded dimension");
    std::vector<std::int64_t> before(rank, 0), after(rank, 0);
    const std::size_t first = rank - pad.size() / 2;
    for (std::size_t k = 0; k < pad.size() / 2; ++k) {
        before[first + k] = pad[2 * k];
        after[first + k] = pad[2 * k + 1];
        if (pad[2 * k] < 0 || pad[2 * k + 1] < 0) c.shapeError("pad amounts must not be negative");
    }
    Shape out = x.shape;
    for (std::size_t k = 0; k < rank; ++k) {
        if (out[k] < 0) continue;
        if (mode == "reflect" && (before[k] >= out[k] || after[k] >= out[k]) && (before[k] > 0 || after[k] > 0)) c.shapeError("reflect padding must be smaller than the dimension");
        if (mode == "replicate" && out[k] == 0 && (before[k] > 0 || after[k] > 0)) c.shapeError("cannot replicate an empty dimension");
        const auto padding = dimensionSum(before[k], after[k]);
        const auto padded = padding ? dimensionSum(out[k], *padding) : std::nullopt;
        if (!padded) c.runtimeError("the padded shape is too large");
        out[k] = *padded;
    }
    if (!c.running()) return c.spec(x.dtype, out);
    const float constant = static_cast<float>(c.real("constant_val", 0.0));
    const std::int64_t count = elementCount(out);
    const auto own = rowMajorStrides(x.shape);
    const auto outStrides = rowMajorStrides(out);
    auto sourceOf = [&](std::int64_t i) -> std::int64_t {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < rank; ++d) {
            std::int64_t idx = (i / outStrides[d]) % out[d] - before[d];
            const std::int64_t n = x.shape[d];
            if (idx < 0 || idx >= n) {
                if (mode == "constant") return -1;
                if (mode == "reflect") idx = idx < 0 ? -idx : 2 * (n - 1) - idx;
                else idx = idx < 0 ? 0 : n - 1;
            }
            offset += idx * own[d];
        }
        return offset;
    };
    if (x.f) {
        std::vector<float> values(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const auto s = sourceOf(i);
            values[static_cast<std::size_t>(i)] = s < 0 ? constant : (*x.f)[static_cast<std::size_t>(s)];
        }
        return c.output(makeFloat(x.dtype, out, std::move(values)));
    }
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto s = sourceOf(i);
        values[static_cast<std::size_t>(i)] = s < 0 ? toIntegerValue(constant, x.dtype) : (*x.i)[static_cast<std::size_t>(s)];
    }
    c.output(makeInt(x.dtype, out, std::move(values)));
}

std::int64_t checkedIndex(OpContext& c, std::int64_t index, std::int64_t dim) {
    if (index < 0) index += dim;
    if (index < 0 || index >= dim) c.runtimeError("index " + std::to_string(index) + " is outside dimension " + std::to_string(dim));
    return index;
}

void opGather(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& indices = c.in("indices");
    if (!isInteger(indices.dtype)) c.typeError("indices must be integers");
    const auto axis = normalizeAxis(c, c.integer("axis", 0), x.rank());
    const auto batchDims = c.integer("batch_dims", 0);
    if (batchDims < 0 || batchDims > axis || batchDims > indices.rank()) c.shapeError("invalid batch_dims " + std::to_string(batchDims));
    Shape out(x.shape.begin(), x.shape.begin() + axis);
    out.insert(out.end(), indices.shape.begin() + batchDims, indices.shape.end());
    out.insert(out.end(), x.shape.begin() + axis + 1, x.shape.end());
    if (!c.running()) return c.spec(x.dtype, out);
    for (std::int64_t b = 0; b < batchDims; ++b) {
        if (x.shape[static_cast<std::size_t>(b)] != indices.shape[static_cast<std::size_t>(b)]) c.shapeError("batch dimensions differ");
    }
    const auto split = splitAt(x.shape, axis);
    std::int64_t batch = 1;
    for (std::int64_t b = 0; b < batchDims; ++b) batch *= x.shape[static_cast<std::size_t>(b)];
    const std::int64_t perBatchOuter = batch > 0 ? split.outer / batch : 0;
    const std::int64_t indicesPerBatch = batch > 0 ? indices.count() / batch : 0;
    const std::int64_t count = elementCount(out);
    std::vector<std::int64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(count));
    for (std::int64_t o = 0; o < split.outer; ++o) {
        const std::int64_t b = perBatchOuter > 0 ? o / perBatchOuter : 0;
        for (std::int64_t j = 0; j < indicesPerBatch; ++j) {
            const auto k = checkedIndex(c, (*indices.i)[static_cast<std::size_t>(b * indicesPerBatch + j)], split.axis);
            for (std::int64_t r = 0; r < split.inner; ++r) offsets.push_back((o * split.axis + k) * split.inner + r);
        }
    }
    c.output(gatherElements(x, out, count, [&](std::int64_t i) { return offsets[static_cast<std::size_t>(i)]; }));
}

void opGatherAlongAxis(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& indices = c.in("indices");
    if (!isInteger(indices.dtype)) c.typeError("indices must be integers");
    const auto axis = normalizeAxis(c, c.integer("axis", 0), x.rank());
    if (indices.rank() != x.rank()) c.shapeError("indices must have the rank of x");
    for (std::int64_t k = 0; k < x.rank(); ++k) {
        const auto a = x.shape[static_cast<std::size_t>(k)];
        const auto b = indices.shape[static_cast<std::size_t>(k)];
        if (k != axis && a >= 0 && b >= 0 && a != b) c.shapeError("indices of shape " + shapeText(indices.shape) + " do not fit " + shapeText(x.shape));
    }
    if (!c.running()) return c.spec(x.dtype, indices.shape);
    const auto outSplit = splitAt(indices.shape, axis);
    const auto inSplit = splitAt(x.shape, axis);
    const std::int64_t count = indices.count();
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t o = i / (outSplit.axis * outSplit.inner);
        const std::int64_t r = i % outSplit.inner;
        const auto k = checkedIndex(c, (*indices.i)[static_cast<std::size_t>(i)], inSplit.axis);
        offsets[static_cast<std::size_t>(i)] = (o * inSplit.axis + k) * inSplit.inner + r;
    }
    c.output(gatherElements(x, indices.shape, count, [&](std::int64_t i) { return offsets[static_cast<std::size_t>(i)]; }));
}

void opRange1d(OpContext& c) {
    const Tensor& end = c.in("end");
    const Tensor& start = c.in("start");
    const Tensor& step = c.in("step");
    if (end.dtype != start.dtype || end.dtype != step.dtype) c.typeError("start, end and step must have one type");
    if (!end.hasData() || !start.hasData() || !step.hasData()) {
        if (!c.running()) return c.spec(end.dtype, {-1});
    }
    const double e = c.real("end"), s = c.real("start"), d = c.real("step");
    if (d == 0 || std::isnan(d) || std::isnan(s) || std::isnan(e)) c.runtimeError("invalid range step");
    const double n = std::ceil((e - s) / d);
    if (n > static_cast<double>(kMaxElements)) c.runtimeError("the range is too long");
    const auto count = static_cast<std::int64_t>(std::max(0.0, n));
    if (!c.running()) return c.spec(end.dtype, {count});
    if (isFloat(end.dtype)) {
        std::vector<float> values(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = static_cast<float>(s + static_cast<double>(k) * d);
        return c.output(makeFloat(end.dtype, {count}, std::move(values)));
    }
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = toIntegerValue(s + static_cast<double>(k) * d, end.dtype);
    c.output(makeInt(end.dtype, {count}, std::move(values)));
}

void opFill(OpContext& c) {
    const Tensor* value = c.opt("value");
    const DType type = value ? value->dtype : DType::fp32;
    if (!c.in("shape").hasData() && !c.running()) {
        const auto n = c.in("shape").shape.empty() ? -1 : c.in("shape").shape[0];
        return c.spec(type, Shape(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), -1));
    }
    const auto dims = c.ints("shape");
    Shape out(dims.begin(), dims.end());
    for (auto d : out) {
        if (d < 0) c.shapeError("fill dimensions must not be negative");
    }
    const std::int64_t count = elementCount(out);
    if (!c.running()) return c.spec(type, out);
    const double v = value ? c.real("value") : 0.0;
    if (isFloat(type)) return c.output(makeFloat(type, out, std::vector<float>(static_cast<std::size_t>(count), static_cast<float>(v))));
    c.output(makeInt(type, out, std::vector<std::int32_t>(static_cast<std::size_t>(count), toIntegerValue(v, type))));
}

void opCast(OpContext& c) {
    const Tensor& x = c.in("x");
    const std::string name = c.text("dtype");
    auto type = fromRaw<DType>(name);
    static const char* kBase[] = {"fp16", "fp32", "int32", "bool"};
    static const char* kLater[] = {"int8", "uint8", "int16", "uint16"};
    bool allowed = false;
    for (const char* n : kBase) allowed = allowed || name == n;
    if (c.opset() >= 17) {
        for (const char* n : kLater) allowed = allowed || name == n;
    }
    if (!type || !allowed) c.unsupported("cast to \"" + name + "\" in ios" + std::to_string(c.opset()));
    if (x.dtype == DType::string) c.typeError("cannot cast a string");
    if (!c.running()) return c.spec(*type, x.shape);
    c.output(castTensor(x, *type));
}

void opSliceUpdate(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& update = c.in("update");
    if (update.dtype != x.dtype) c.typeError("update of type " + std::string(rawValue(update.dtype)) + " for x of type " + std::string(rawValue(x.dtype)));
    const SliceResult r = sliceGeometry(c, x);
    if (isKnown(r.outShape) && isKnown(update.shape) && elementCount(r.outShape) != elementCount(update.shape)) {
        c.shapeError("update of shape " + shapeText(update.shape) + " does not fill the slice " + shapeText(r.outShape));
    }
    if (!c.running()) return c.spec(x.dtype, x.shape);
    if (update.shape != r.outShape) c.shapeError("update of shape " + shapeText(update.shape) + " does not fit the slice " + shapeText(r.outShape));
    const auto own = rowMajorStrides(x.shape);
    std::int64_t base = 0;
    std::vector<std::int64_t> strides(own.size());
    for (std::size_t k = 0; k < own.size(); ++k) {
        base += r.begin[k] * own[k];
        strides[k] = r.step[k] * own[k];
    }
    Tensor out = x;
    if (x.f) {
        auto values = std::make_shared<std::vector<float>>(*x.f);
        stridedLoop(r.fullShape, base, strides, [&](std::int64_t i, std::int64_t off) {
            (*values)[static_cast<std::size_t>(off)] = (*update.f)[static_cast<std::size_t>(i)];
        });
        out.f = std::move(values);
    } else {
        auto values = std::make_shared<std::vector<std::int32_t>>(*x.i);
        stridedLoop(r.fullShape, base, strides, [&](std::int64_t i, std::int64_t off) {
            (*values)[static_cast<std::size_t>(off)] = (*update.i)[static_cast<std::size_t>(i)];
        });
        out.i = std::move(values);
    }
    c.output(std::move(out));
}

}  // namespace

void registerTensorOperations(std::vector<OpDefinition>& out) {
    out.push_back({"reshape", 15, 99, {{"x", true}, {"shape", true}}, opReshape});
    out.push_back({"transpose", 15, 99, {{"x", true}, {"perm", true}}, opTranspose});
    out.push_back({"expand_dims", 15, 99, {{"x", true}, {"axes", true}}, opExpandDims});
    out.push_back({"squeeze", 15, 99, {{"x", true}, {"axes", false}}, opSqueeze});
    out.push_back({"slice_by_index", 15, 99,
                   {{"x", true}, {"begin", true}, {"end", true}, {"stride", false}, {"begin_mask", false},
                    {"end_mask", false}, {"squeeze_mask", false}},
                   opSliceByIndex});
    out.push_back({"slice_by_size", 15, 99, {{"x", true}, {"begin", true}, {"size", true}}, opSliceBySize});
    out.push_back({"concat", 15, 99, {{"values", true}, {"axis", true}, {"interleave", false}}, opConcat});
    out.push_back({"split", 15, 99, {{"x", true}, {"num_splits", false}, {"split_sizes", false}, {"axis", true}}, opSplit});
    out.push_back({"stack", 15, 99, {{"values", true}, {"axis", true}}, opStack});
    out.push_back({"tile", 15, 99, {{"x", true}, {"reps", true}}, opTile});
    out.push_back({"pad", 15, 99, {{"x", true}, {"pad", true}, {"mode", false}, {"constant_val", false}}, opPad});
    out.push_back({"gather", 15, 99,
                   {{"x", true}, {"indices", true}, {"axis", false}, {"batch_dims", false, 16}, {"validate_indices", false, 17}},
                   opGather});
    out.push_back({"gather_along_axis", 15, 99,
                   {{"x", true}, {"indices", true}, {"axis", false}, {"validate_indices", false, 17}}, opGatherAlongAxis});
    out.push_back({"range_1d", 15, 99, {{"end", true}, {"start", true}, {"step", true}}, opRange1d});
    out.push_back({"fill", 15, 99, {{"shape", true}, {"value", false}}, opFill});
    out.push_back({"cast", 15, 99, {{"x", true}, {"dtype", true}}, opCast});
    out.push_back({"slice_update", 18, 99,
                   {{"x", true}, {"update", true}, {"begin", true}, {"end", true}, {"stride", false}, {"begin_mask", false},
                    {"end_mask", false}, {"squeeze_mask", false}},
                   opSliceUpdate});
}

}  // namespace platform::mil
