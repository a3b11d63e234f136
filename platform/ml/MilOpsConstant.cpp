// Compressed constants, expanded when the program is loaded, and the state
// operations of stateful programs.

#include <cmath>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilKernelSupport.hpp"
#include "platform/ml/MilOps.hpp"
#include "platform/ml/MilWeights.hpp"

namespace platform::mil {

namespace {

// Value of a per-axis parameter (scalar or one value per entry of the axis).
double perAxis(const Tensor& t, std::int64_t index) { return t.count() == 1 ? t.at(0) : t.at(index); }

void opAffineDequantize(OpContext& c) {
    const Tensor& q = c.in("quantized_data");
    const Tensor& zeroPoint = c.in("zero_point");
    const Tensor& scale = c.in("scale");
    if (q.dtype != DType::int8 && q.dtype != DType::uint8) c.typeError("quantized_data must be int8 or uint8");
    if (zeroPoint.dtype != q.dtype) c.typeError("zero_point must have the type of quantized_data");
    if (scale.dtype != DType::fp16 && scale.dtype != DType::fp32) c.typeError("scale must be fp16 or fp32");
    const auto axis = normalizeAxis(c, c.integer("axis"), q.rank());
    const auto dim = q.shape[static_cast<std::size_t>(axis)];
    for (const Tensor* p : {&zeroPoint, &scale}) {
        if (p->rank() > 1 || (p->count() != 1 && p->count() != dim)) c.shapeError("zero_point and scale must be scalars or have one value per entry of the axis");
    }
    if (!c.running()) return c.spec(scale.dtype, q.shape);
    const auto split = splitAt(q.shape, axis);
    std::vector<float> values(static_cast<std::size_t>(q.count()));
    for (std::int64_t i = 0; i < q.count(); ++i) {
        const std::int64_t a = (i / split.inner) % split.axis;
        values[static_cast<std::size_t>(i)] = static_cast<float>((q.at(i) - perAxis(zeroPoint, a)) * perAxis(scale, a));
    }
    c.output(makeFloat(scale.dtype, q.shape, std::move(values)));
}

void opLutToDense(OpContext& c) {
    if (c.opset() < 18) {
        const Tensor& lut = c.in("lut");
        const Tensor& indices = c.in("indices");
        const auto shape = c.ints("shape");
        if (indices.dtype != DType::uint8 || indices.rank() != 1) c.typeError("indices must be a 1-D uint8 tensor");
        if (lut.rank() != 1) c.shapeError("lut must be 1-D");
        const std::int64_t entries = lut.shape[0];
        int bits = 0;
        for (int b : {1, 2, 4, 6, 8}) {
            if (entries == (std::int64_t{1} << b)) bits = b;
        }
        if (bits == 0) c.shapeError("lut must have 2, 4, 16, 64 or 256 entries");
        Shape out(shape.begin(), shape.end());
        for (auto d : out) {
            if (d < 0) c.shapeError("invalid shape");
        }
        const std::int64_t count = elementCount(out);
        if (indices.shape[0] != (count * bits + 7) / 8) c.shapeError("indices hold " + std::to_string(indices.shape[0]) + " bytes but " + std::to_string((count * bits + 7) / 8) + " are needed");
        if (!c.running()) return c.spec(lut.dtype, out);
        std::vector<std::uint8_t> packed(indices.i->begin(), indices.i->end());
        const auto unpacked = unpackBits(packed.data(), packed.size(), count, bits, false);
        return c.output(gatherElements(lut, out, count, [&](std::int64_t k) { return static_cast<std::int64_t>(unpacked[static_cast<std::size_t>(k)]); }));
    }
    // Blockwise form: indices of the output's shape, lut [blocks..., palettes, 1].
    const Tensor& indices = c.in("indices");
    const Tensor& lut = c.in("lut");
    if (!isInteger(indices.dtype)) c.typeError("indices must be integers");
    if (lut.rank() != indices.rank() + 2) c.shapeError("lut must have two more dimensions than indices");
    if (lut.shape.back() != 1) c.unsupported("vector palettes");
    const std::int64_t palettes = lut.shape[lut.shape.size() - 2];
    const auto rank = static_cast<std::size_t>(indices.rank());
    for (std::size_t k = 0; k < rank; ++k) {
        if (lut.shape[k] <= 0 || indices.shape[k] % lut.shape[k] != 0) c.shapeError("indices do not divide into the lut blocks");
    }
    if (!c.running()) return c.spec(lut.dtype, indices.shape);
    const auto strides = rowMajorStrides(indices.shape);
    const auto lutStrides = rowMajorStrides(lut.shape);
    const std::int64_t count = indices.count();
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < rank; ++k) {
            const std::int64_t idx = (i / strides[k]) % indices.shape[k];
            const std::int64_t block = indices.shape[k] / lut.shape[k];
            offset += (idx / block) * lutStrides[k];
        }
        const auto entry = static_cast<std::int64_t>(indices.at(i));
        if (entry < 0 || entry >= palettes) c.runtimeError("a palette index is out of range");
        offsets[static_cast<std::size_t>(i)] = offset + entry * lutStrides[rank];
    }
    c.output(gatherElements(lut, indices.shape, count, [&](std::int64_t k) { return offsets[static_cast<std::size_t>(k)]; }));
}

void opBlockwiseShiftScale(OpContext& c) {
    const Tensor& data = c.in("data");
    const Tensor& scale = c.in("scale");
    const Tensor* offset = c.opt("offset");
    if (scale.dtype != DType::fp16 && scale.dtype != DType::fp32) c.typeError("scale must be fp16 or fp32");
    if (!isInteger(data.dtype) && data.dtype != scale.dtype) c.typeError("data must be integers or have the type of scale");
    if (scale.rank() != data.rank()) c.shapeError("scale must have the rank of data");
    if (offset && offset->shape != scale.shape) c.shapeError("offset must have the shape of scale");
    if (offset && offset->dtype != data.dtype && offset->dtype != scale.dtype) c.typeError("offset must have the type of data or of scale");
    const auto rank = static_cast<std::size_t>(data.rank());
    for (std::size_t k = 0; k < rank; ++k) {
        if (scale.shape[k] <= 0 || data.shape[k] % scale.shape[k] != 0) c.shapeError("data " + shapeText(data.shape) + " does not divide into blocks of scale " + shapeText(scale.shape));
    }
    if (!c.running()) return c.spec(scale.dtype, data.shape);
    const auto strides = rowMajorStrides(data.shape);
    const auto scaleStrides = rowMajorStrides(scale.shape);
    std::vector<float> values(static_cast<std::size_t>(data.count()));
    for (std::int64_t i = 0; i < data.count(); ++i) {
        std::int64_t s = 0;
        for (std::size_t k = 0; k < rank; ++k) {
            const std::int64_t idx = (i / strides[k]) % data.shape[k];
            s += (idx / (data.shape[k] / scale.shape[k])) * scaleStrides[k];
        }
        const double shift = offset ? offset->at(s) : 0.0;
        values[static_cast<std::size_t>(i)] = static_cast<float>(scale.at(s) * (data.at(i) - shift));
    }
    c.output(makeFloat(scale.dtype, data.shape, std::move(values)));
}

void opReadState(OpContext& c) {
    const Tensor& input = c.in("input");
    if (!c.running()) return c.spec(input.dtype, input.shape);
    if (c.state() == nullptr) c.runtimeError("the prediction has no state");
    c.output(c.state()->read(c.variableName("input")));
}

void opUpdateState(OpContext& c) {
    const Tensor& state = c.in("state");
    const Tensor& value = c.in("value");
    if (state.dtype != value.dtype) c.typeError("value of type " + std::string(rawValue(value.dtype)) + " for a state of type " + std::string(rawValue(state.dtype)));
    if (isKnown(state.shape) && isKnown(value.shape) && state.shape != value.shape) c.shapeError("value of shape " + shapeText(value.shape) + " for a state of shape " + shapeText(state.shape));
    if (!c.running()) return c.spec(value.dtype, value.shape);
    if (c.state() == nullptr) c.runtimeError("the prediction has no state");
    if (value.shape != state.shape) c.shapeError("value of shape " + shapeText(value.shape) + " for a state of shape " + shapeText(state.shape));
    c.state()->write(c.variableName("state"), value);
    c.output(value);
}

}  // namespace

void registerConstantOperations(std::vector<OpDefinition>& out) {
    out.push_back({"constexpr_affine_dequantize", 16, 99,
                   {{"quantized_data", true}, {"zero_point", true}, {"scale", true}, {"axis", true}}, opAffineDequantize, true});
    out.push_back({"constexpr_lut_to_dense", 16, 17, {{"lut", true}, {"indices", true}, {"shape", true}}, opLutToDense, true});
    out.push_back({"constexpr_lut_to_dense", 18, 99, {{"indices", true}, {"lut", true}, {"vector_axis", false}}, opLutToDense, true});
    out.push_back({"constexpr_blockwise_shift_scale", 18, 99, {{"data", true}, {"scale", true}, {"offset", false}},
                   opBlockwiseShiftScale, true});
    out.push_back({"read_state", 18, 99, {{"input", true}}, opReadState});
    out.push_back({"coreml_update_state", 18, 99, {{"state", true}, {"value", true}}, opUpdateState});
}

}  // namespace platform::mil
