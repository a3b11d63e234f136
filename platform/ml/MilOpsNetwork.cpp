// Matrix products, convolutions, normalisations and the LSTM layer. Matrix
// products and convolutions run through OpenBLAS.

#include "platform/dsp/OpenBLAS.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilKernelSupport.hpp"
#include "platform/ml/MilOps.hpp"

namespace platform::mil {

namespace {

int blasInt(const OpContext& c, std::int64_t v) {
    if (v < 0 || v > 0x7fffffff) c.runtimeError("a matrix dimension exceeds the supported range");
    return static_cast<int>(v);
}

void requireFloat(const OpContext& c, const Tensor& t, const char* name) {
    if (!isFloat(t.dtype)) c.typeError(std::string(name) + " must be floating point, not " + std::string(rawValue(t.dtype)));
}

void requireSame(const OpContext& c, const Tensor& a, const Tensor& b, const char* na, const char* nb) {
    if (a.dtype != b.dtype) {
        c.typeError(std::string(na) + " is " + std::string(rawValue(a.dtype)) + " but " + nb + " is " + std::string(rawValue(b.dtype)));
    }
}

void opMatmul(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    requireFloat(c, x, "x");
    requireSame(c, x, y, "x", "y");
    const bool tx = c.flag("transpose_x", false);
    const bool ty = c.flag("transpose_y", false);
    if (x.rank() < 1 || y.rank() < 1) c.shapeError("matmul needs at least one dimension");
    Shape xs = x.shape, ys = y.shape;
    const bool xVector = xs.size() == 1, yVector = ys.size() == 1;
    if (xVector) xs.insert(xs.begin(), 1);
    if (yVector) ys.push_back(1);
    const auto xr = xs.size(), yr = ys.size();
    const std::int64_t m = tx ? xs[xr - 1] : xs[xr - 2];
    const std::int64_t kx = tx ? xs[xr - 2] : xs[xr - 1];
    const std::int64_t ky = ty ? ys[yr - 1] : ys[yr - 2];
    const std::int64_t n = ty ? ys[yr - 2] : ys[yr - 1];
    if (kx >= 0 && ky >= 0 && kx != ky) c.shapeError("cannot multiply " + shapeText(x.shape) + " by " + shapeText(y.shape));
    const Shape xb(xs.begin(), xs.end() - 2), yb(ys.begin(), ys.end() - 2);
    Shape out = broadcastShapes(c, xb, yb);
    const Shape batch = out;
    if (!xVector) out.push_back(m);
    if (!yVector) out.push_back(n);
    if (!c.running()) return c.spec(x.dtype, out);
    const std::int64_t k = kx;
    const std::int64_t batches = elementCount(batch);
    std::vector<float> values(static_cast<std::size_t>(batches * m * n));
    std::vector<std::int64_t> xOff(static_cast<std::size_t>(batches)), yOff(static_cast<std::size_t>(batches));
    broadcastLoop<2>(batch, {&xb, &yb}, [&](std::int64_t i, const std::array<std::int64_t, 2>& o) {
        xOff[static_cast<std::size_t>(i)] = o[0];
        yOff[static_cast<std::size_t>(i)] = o[1];
    });
    const int M = blasInt(c, m), N = blasInt(c, n), K = blasInt(c, k);
    for (std::int64_t b = 0; b < batches; ++b) {
        if (M == 0 || N == 0) continue;
        float* dst = values.data() + b * m * n;
        if (K == 0) continue;
        platform::openBLAS().sgemm(CblasRowMajor, tx ? CblasTrans : CblasNoTrans, ty ? CblasTrans : CblasNoTrans, M, N, K, 1.0f,
                    x.fdata() + xOff[static_cast<std::size_t>(b)] * m * k, tx ? M : K,
                    y.fdata() + yOff[static_cast<std::size_t>(b)] * k * n, ty ? K : N, 0.0f, dst, N);
    }
    c.output(makeFloat(x.dtype, out, std::move(values)));
}

void opLinear(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& w = c.in("weight");
    const Tensor* bias = c.opt("bias");
    requireFloat(c, x, "x");
    requireSame(c, x, w, "x", "weight");
    if (bias) requireSame(c, x, *bias, "x", "bias");
    if (w.rank() != 2 || x.rank() < 1) c.shapeError("linear needs a 2-D weight and an input of rank 1 or more");
    const std::int64_t dout = w.shape[0], din = w.shape[1];
    const std::int64_t xin = x.shape.back();
    if (xin >= 0 && din >= 0 && xin != din) c.shapeError("input " + shapeText(x.shape) + " does not fit weight " + shapeText(w.shape));
    if (bias && (bias->rank() != 1 || (bias->shape[0] >= 0 && dout >= 0 && bias->shape[0] != dout))) c.shapeError("bias " + shapeText(bias->shape) + " does not fit weight " + shapeText(w.shape));
    Shape out = x.shape;
    out.back() = dout;
    if (!c.running()) return c.spec(x.dtype, out);
    const std::int64_t rows = x.count() / std::max<std::int64_t>(din, 1);
    std::vector<float> values(static_cast<std::size_t>(rows * dout));
    if (bias) {
        for (std::int64_t r = 0; r < rows; ++r) std::memcpy(values.data() + r * dout, bias->fdata(), static_cast<std::size_t>(dout) * 4);
    }
    if (rows > 0 && dout > 0 && din > 0) {
        platform::openBLAS().sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasInt(c, rows), blasInt(c, dout), blasInt(c, din), 1.0f,
                    x.fdata(), blasInt(c, din), w.fdata(), blasInt(c, din), bias ? 1.0f : 0.0f, values.data(), blasInt(c, dout));
    }
    c.output(makeFloat(x.dtype, out, std::move(values)));
}

void opConv(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& w = c.in("weight");
    const Tensor* bias = c.opt("bias");
    requireFloat(c, x, "x");
    requireSame(c, x, w, "x", "weight");
    if (bias) requireSame(c, x, *bias, "x", "bias");
    const auto rank = x.rank();
    if (rank != 3 && rank != 4) c.unsupported("convolution over " + std::to_string(rank - 2) + " spatial dimensions");
    if (w.rank() != rank) c.shapeError("weight " + shapeText(w.shape) + " does not fit input " + shapeText(x.shape));
    const std::size_t spatial = static_cast<std::size_t>(rank - 2);
    const std::int64_t groups = c.integer("groups", 1);
    std::vector<std::int64_t> strides(spatial, 1), dilations(spatial, 1), padBefore(spatial, 0), padAfter(spatial, 0);
    if (c.has("strides")) strides = c.ints("strides");
    if (c.has("dilations")) dilations = c.ints("dilations");
    const std::string padType = c.text("pad_type", std::string("valid"));
    if (strides.size() != spatial || dilations.size() != spatial) c.shapeError("strides and dilations need one entry per spatial dimension");
    for (std::size_t k = 0; k < spatial; ++k) {
        if (strides[k] < 1 || dilations[k] < 1) c.shapeError("strides and dilations must be positive");
    }
    if (groups < 1) c.shapeError("groups must be positive");
    const std::int64_t cin = x.shape[1], cout = w.shape[0], cinPerGroup = w.shape[1];
    if (cout >= 0 && cout % groups != 0) c.shapeError("output channels do not divide into groups");
    if (cin >= 0 && cinPerGroup >= 0 && cin != cinPerGroup * groups) c.shapeError("input channels " + std::to_string(cin) + " do not fit weight " + shapeText(w.shape) + " with " + std::to_string(groups) + " groups");
    if (bias && (bias->rank() != 1 || (bias->shape[0] >= 0 && cout >= 0 && bias->shape[0] != cout))) c.shapeError("bias " + shapeText(bias->shape) + " does not fit");
    Shape out{x.shape[0], cout};
    for (std::size_t k = 0; k < spatial; ++k) {
        const std::int64_t in = x.shape[2 + k];
        const std::int64_t kernel = w.shape[2 + k];
        const std::int64_t span = dilations[k] * (kernel - 1) + 1;
        if (in < 0) {
            out.push_back(-1);
            continue;
        }
        if (padType == "custom") {
            const auto pad = c.ints("pad");
            if (pad.size() != 2 * spatial) c.shapeError("pad needs two entries per spatial dimension");
            padBefore[k] = pad[2 * k];
            padAfter[k] = pad[2 * k + 1];
            if (padBefore[k] < 0 || padAfter[k] < 0) c.shapeError("pad amounts must not be negative");
        } else if (padType == "same" || padType == "same_lower") {
            const std::int64_t o = (in + strides[k] - 1) / strides[k];
            const std::int64_t total = std::max<std::int64_t>((o - 1) * strides[k] + span - in, 0);
            padBefore[k] = padType == "same" ? total / 2 : total - total / 2;
            padAfter[k] = total - padBefore[k];
        } else if (padType != "valid") {
            c.unsupported("pad_type \"" + padType + "\"");
        }
        const std::int64_t padded = in + padBefore[k] + padAfter[k];
        if (padded < span) c.shapeError("the kernel is larger than the padded input");
        out.push_back((padded - span) / strides[k] + 1);
    }
    if (!c.running()) return c.spec(x.dtype, out);

    // Work in two spatial dimensions; a 1-D convolution has height 1.
    const std::int64_t batch = x.shape[0];
    const std::int64_t inH = spatial == 2 ? x.shape[2] : 1, inW = x.shape[rank - 1];
    const std::int64_t kH = spatial == 2 ? w.shape[2] : 1, kW = w.shape[rank - 1];
    const std::int64_t outH = spatial == 2 ? out[2] : 1, outW = out[static_cast<std::size_t>(rank - 1)];
    const std::int64_t sH = spatial == 2 ? strides[0] : 1, sW = strides[spatial - 1];
    const std::int64_t dH = spatial == 2 ? dilations[0] : 1, dW = dilations[spatial - 1];
    const std::int64_t pH = spatial == 2 ? padBefore[0] : 0, pW = padBefore[spatial - 1];
    const std::int64_t coutPerGroup = cout / groups;
    const std::int64_t patch = cinPerGroup * kH * kW;
    const std::int64_t pixels = outH * outW;
    const std::int64_t outCount = elementCount(out);
    std::vector<float> values(static_cast<std::size_t>(outCount), 0.0f);
    const bool pointwise = kH == 1 && kW == 1 && sH == 1 && sW == 1 && pH == 0 && pW == 0 && outH == inH && outW == inW;
    std::vector<float> columns;
    if (!pointwise) {
        if (patch * pixels > kMaxElements) c.runtimeError("the convolution is too large");
        columns.resize(static_cast<std::size_t>(patch * pixels));
    }
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t g = 0; g < groups; ++g) {
            const float* input = x.fdata() + (n * cin + g * cinPerGroup) * inH * inW;
            const float* source = input;
            if (!pointwise) {
                for (std::int64_t ci = 0; ci < cinPerGroup; ++ci) {
                    for (std::int64_t ky = 0; ky < kH; ++ky) {
                        for (std::int64_t kx = 0; kx < kW; ++kx) {
                            float* row = columns.data() + ((ci * kH + ky) * kW + kx) * pixels;
                            for (std::int64_t oy = 0; oy < outH; ++oy) {
                                const std::int64_t iy = oy * sH - pH + ky * dH;
                                for (std::int64_t ox = 0; ox < outW; ++ox) {
                                    const std::int64_t ix = ox * sW - pW + kx * dW;
                                    row[oy * outW + ox] = (iy >= 0 && iy < inH && ix >= 0 && ix < inW) ? input[(ci * inH + iy) * inW + ix] : 0.0f;
                                }
                            }
                        }
                    }
                }
                source = columns.data();
            }
            float* dst = values.data() + (n * cout + g * coutPerGroup) * pixels;
            if (coutPerGroup > 0 && pixels > 0 && patch > 0) {
                platform::openBLAS().sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasInt(c, coutPerGroup), blasInt(c, pixels), blasInt(c, patch),
                            1.0f, w.fdata() + g * coutPerGroup * patch, blasInt(c, patch), source, blasInt(c, pixels), 0.0f, dst, blasInt(c, pixels));
            }
            if (bias) {
                for (std::int64_t co = 0; co < coutPerGroup; ++co) {
                    const float b = bias->fdata()[g * coutPerGroup + co];
                    for (std::int64_t p = 0; p < pixels; ++p) dst[co * pixels + p] += b;
                }
            }
        }
    }
    c.output(makeFloat(x.dtype, out, std::move(values)));
}

void opLayerNorm(OpContext& c) {
    const Tensor& x = c.in("x");
    requireFloat(c, x, "x");
    const Tensor* gamma = c.opt("gamma");
    const Tensor* beta = c.opt("beta");
    if (gamma) requireSame(c, x, *gamma, "x", "gamma");
    if (beta) requireSame(c, x, *beta, "x", "beta");
    const auto rank = x.rank();
    std::vector<std::int64_t> axes;
    if (c.has("axes")) axes = c.ints("axes");
    else for (std::int64_t k = 0; k < rank; ++k) axes.push_back(k);
    for (auto& a : axes) a = normalizeAxis(c, a, rank);
    std::sort(axes.begin(), axes.end());
    for (std::size_t k = 0; k < axes.size(); ++k) {
        if (axes[k] != rank - static_cast<std::int64_t>(axes.size()) + static_cast<std::int64_t>(k)) c.unsupported("layer_norm over axes that are not the last ones");
    }
    Shape normalized(x.shape.end() - static_cast<std::ptrdiff_t>(axes.size()), x.shape.end());
    for (const Tensor* p : {gamma, beta}) {
        if (p && isKnown(p->shape) && isKnown(normalized) && p->shape != normalized) c.shapeError("gamma and beta must have the shape " + shapeText(normalized));
    }
    const double epsilon = c.real("epsilon", 1e-5);
    if (!c.running()) return c.spec(x.dtype, x.shape);
    const std::int64_t group = std::max<std::int64_t>(elementCount(normalized), 1);
    const std::int64_t groups = x.count() / group;
    std::vector<float> values(static_cast<std::size_t>(x.count()));
    const float* s = x.fdata();
    for (std::int64_t g = 0; g < groups; ++g) {
        double mean = 0, var = 0;
        for (std::int64_t k = 0; k < group; ++k) mean += s[g * group + k];
        mean /= static_cast<double>(group);
        for (std::int64_t k = 0; k < group; ++k) {
            const double d = s[g * group + k] - mean;
            var += d * d;
        }
        var /= static_cast<double>(group);
        const double inv = 1.0 / std::sqrt(var + epsilon);
        for (std::int64_t k = 0; k < group; ++k) {
            double v = (s[g * group + k] - mean) * inv;
            if (gamma) v *= gamma->fdata()[k];
            if (beta) v += beta->fdata()[k];
            values[static_cast<std::size_t>(g * group + k)] = static_cast<float>(v);
        }
    }
    c.output(makeFloat(x.dtype, x.shape, std::move(values)));
}

void opBatchNorm(OpContext& c) {
    const Tensor& x = c.in("x");
    requireFloat(c, x, "x");
    const Tensor& mean = c.in("mean");
    const Tensor& variance = c.in("variance");
    const Tensor* gamma = c.opt("gamma");
    const Tensor* beta = c.opt("beta");
    for (const Tensor* p : {&mean, &variance, gamma, beta}) {
        if (!p) continue;
        requireSame(c, x, *p, "x", "a parameter");
        if (p->rank() != 1 || (x.rank() > 1 && x.shape[1] >= 0 && p->shape[0] >= 0 && p->shape[0] != x.shape[1])) c.shapeError("parameters must have one value per channel");
    }
    if (x.rank() < 2) c.shapeError("batch_norm needs a channel dimension");
    const double epsilon = c.real("epsilon", 1e-5);
    if (!c.running()) return c.spec(x.dtype, x.shape);
    const auto split = splitAt(x.shape, 1);
    std::vector<float> values(static_cast<std::size_t>(x.count()));
    const float* s = x.fdata();
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t ch = 0; ch < split.axis; ++ch) {
            const double scale = (gamma ? gamma->fdata()[ch] : 1.0) / std::sqrt(static_cast<double>(variance.fdata()[ch]) + epsilon);
            const double shift = (beta ? beta->fdata()[ch] : 0.0) - mean.fdata()[ch] * scale;
            const std::int64_t base = (o * split.axis + ch) * split.inner;
            for (std::int64_t r = 0; r < split.inner; ++r) values[static_cast<std::size_t>(base + r)] = static_cast<float>(s[base + r] * scale + shift);
        }
    }
    c.output(makeFloat(x.dtype, x.shape, std::move(values)));
}

float activate(const std::string& name, float v) {
    if (name == "sigmoid") return 1.0f / (1.0f + std::exp(-v));
    if (name == "tanh") return std::tanh(v);
    if (name == "relu") return v > 0 ? v : 0.0f;
    return v;  // linear
}

// One direction of an LSTM. Gates are stacked in the order input, forget,
// output, cell; weights are [4H, I] and [4H, H].
void runLstmDirection(const OpContext& c, const float* x, std::int64_t steps, std::int64_t batch, std::int64_t inputSize,
                      std::int64_t hidden, const float* wih, const float* whh, const float* bias, const float* peephole,
                      bool reverse, std::vector<float>& h, std::vector<float>& cell, std::vector<float>* sequence,
                      std::int64_t sequenceStride, std::int64_t sequenceOffset, const std::string& recurrentActivation,
                      const std::string& cellActivation, const std::string& activation, std::optional<double> clip) {
    std::vector<float> gates(static_cast<std::size_t>(batch * 4 * hidden));
    for (std::int64_t step = 0; step < steps; ++step) {
        const std::int64_t t = reverse ? steps - 1 - step : step;
        for (std::int64_t b = 0; b < batch; ++b) {
            float* gate = gates.data() + b * 4 * hidden;
            for (std::int64_t k = 0; k < 4 * hidden; ++k) gate[k] = bias ? bias[k] : 0.0f;
        }
        platform::openBLAS().sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasInt(c, batch), blasInt(c, 4 * hidden), blasInt(c, inputSize), 1.0f,
                    x + t * batch * inputSize, blasInt(c, inputSize), wih, blasInt(c, inputSize), 1.0f, gates.data(), blasInt(c, 4 * hidden));
        platform::openBLAS().sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasInt(c, batch), blasInt(c, 4 * hidden), blasInt(c, hidden), 1.0f,
                    h.data(), blasInt(c, hidden), whh, blasInt(c, hidden), 1.0f, gates.data(), blasInt(c, 4 * hidden));
        for (std::int64_t b = 0; b < batch; ++b) {
            float* gate = gates.data() + b * 4 * hidden;
            for (std::int64_t j = 0; j < hidden; ++j) {
                float gi = gate[j], gf = gate[hidden + j], go = gate[2 * hidden + j], gc = gate[3 * hidden + j];
                float& cs = cell[static_cast<std::size_t>(b * hidden + j)];
                if (peephole) {
                    gi += peephole[j] * cs;
                    gf += peephole[hidden + j] * cs;
                }
                if (clip) {
                    const auto l = static_cast<float>(*clip);
                    gi = std::clamp(gi, -l, l);
                    gf = std::clamp(gf, -l, l);
                    go = std::clamp(go, -l, l);
                    gc = std::clamp(gc, -l, l);
                }
                const float i = activate(recurrentActivation, gi);
                const float f = activate(recurrentActivation, gf);
                const float g = activate(cellActivation, gc);
                cs = f * cs + i * g;
                if (peephole) go += peephole[2 * hidden + j] * cs;
                const float o = activate(recurrentActivation, go);
                h[static_cast<std::size_t>(b * hidden + j)] = o * activate(activation, cs);
            }
        }
        if (sequence) {
            for (std::int64_t b = 0; b < batch; ++b) {
                std::memcpy(sequence->data() + (t * batch + b) * sequenceStride + sequenceOffset, h.data() + b * hidden,
                            static_cast<std::size_t>(hidden) * 4);
            }
        }
    }
}

void opLstm(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& h0 = c.in("initial_h");
    const Tensor& c0 = c.in("initial_c");
    const Tensor& wih = c.in("weight_ih");
    const Tensor& whh = c.in("weight_hh");
    requireFloat(c, x, "x");
    for (const Tensor* p : {&h0, &c0, &wih, &whh}) requireSame(c, x, *p, "x", "a parameter");
    const std::string direction = c.text("direction", std::string("forward"));
    if (direction != "forward" && direction != "reverse" && direction != "bidirectional") c.unsupported("lstm direction \"" + direction + "\"");
    const bool both = direction == "bidirectional";
    const std::int64_t dirs = both ? 2 : 1;
    const bool outputSequence = c.flag("output_sequence", false);
    const std::string recurrentActivation = c.text("recurrent_activation", std::string("sigmoid"));
    const std::string cellActivation = c.text("cell_activation", std::string("tanh"));
    const std::string activation = c.text("activation", std::string("tanh"));
    for (const auto& a : {recurrentActivation, cellActivation, activation}) {
        if (a != "sigmoid" && a != "tanh" && a != "relu" && a != "linear") c.unsupported("lstm activation \"" + a + "\"");
    }
    if (x.rank() != 3 || wih.rank() != 2 || whh.rank() != 2) c.shapeError("lstm needs x [T, B, I] and 2-D weights");
    const std::int64_t steps = x.shape[0], batch = x.shape[1], inputSize = x.shape[2];
    const std::int64_t hidden = whh.shape[1];
    if (hidden >= 0 && (whh.shape[0] != 4 * hidden || wih.shape[0] != 4 * hidden)) c.shapeError("weights must have 4 × hidden rows");
    if (inputSize >= 0 && wih.shape[1] != inputSize) c.shapeError("weight_ih does not fit the input size");
    const Shape state{batch, dirs * hidden};
    if (isKnown(h0.shape) && isKnown(state) && (h0.shape != state || c0.shape != state)) c.shapeError("initial states must have the shape " + shapeText(state));
    Shape seq{outputSequence ? steps : 1, batch, dirs * hidden};
    Shape last{1, batch, dirs * hidden};
    std::optional<double> clip;
    if (c.has("clip")) clip = c.real("clip");
    if (!c.running()) {
        c.spec(x.dtype, seq);
        c.spec(x.dtype, last);
        c.spec(x.dtype, last);
        return;
    }
    auto checkVector = [&](const Tensor* t, std::int64_t n, const char* name) {
        if (t) {
            requireSame(c, x, *t, "x", name);
            if (t->count() != n) c.shapeError(std::string(name) + " must have " + std::to_string(n) + " values");
        }
    };
    const Tensor* bias = c.opt("bias");
    const Tensor* peephole = c.opt("peephole");
    checkVector(bias, 4 * hidden, "bias");
    checkVector(peephole, 3 * hidden, "peephole");
    std::vector<float> sequence(static_cast<std::size_t>(steps * batch * dirs * hidden), 0.0f);
    std::vector<float> hOut(static_cast<std::size_t>(batch * dirs * hidden)), cOut(hOut.size());
    for (std::int64_t d = 0; d < dirs; ++d) {
        const Tensor* dw = &wih;
        const Tensor* dh = &whh;
        const Tensor* db = bias;
        const Tensor* dp = peephole;
        if (d == 1) {
            dw = &c.in("weight_ih_back");
            dh = &c.in("weight_hh_back");
            db = c.opt("bias_back");
            dp = c.opt("peephole_back");
            if (dw->shape != wih.shape || dh->shape != whh.shape) c.shapeError("backward weights must match the forward ones");
            checkVector(db, 4 * hidden, "bias_back");
            checkVector(dp, 3 * hidden, "peephole_back");
        }
        std::vector<float> h(static_cast<std::size_t>(batch * hidden)), cell(h.size());
        for (std::int64_t b = 0; b < batch; ++b) {
            for (std::int64_t j = 0; j < hidden; ++j) {
                h[static_cast<std::size_t>(b * hidden + j)] = h0.fdata()[b * dirs * hidden + d * hidden + j];
                cell[static_cast<std::size_t>(b * hidden + j)] = c0.fdata()[b * dirs * hidden + d * hidden + j];
            }
        }
        runLstmDirection(c, x.fdata(), steps, batch, inputSize, hidden, dw->fdata(), dh->fdata(), db ? db->fdata() : nullptr,
                         dp ? dp->fdata() : nullptr, direction == "reverse" || d == 1, h, cell, &sequence, dirs * hidden,
                         d * hidden, recurrentActivation, cellActivation, activation, clip);
        for (std::int64_t b = 0; b < batch; ++b) {
            for (std::int64_t j = 0; j < hidden; ++j) {
                hOut[static_cast<std::size_t>(b * dirs * hidden + d * hidden + j)] = h[static_cast<std::size_t>(b * hidden + j)];
                cOut[static_cast<std::size_t>(b * dirs * hidden + d * hidden + j)] = cell[static_cast<std::size_t>(b * hidden + j)];
            }
        }
    }
    if (outputSequence) c.output(makeFloat(x.dtype, seq, std::move(sequence)));
    else c.output(makeFloat(x.dtype, seq, hOut));
    c.output(makeFloat(x.dtype, last, hOut));
    c.output(makeFloat(x.dtype, last, std::move(cOut)));
}

}  // namespace

void registerNetworkOperations(std::vector<OpDefinition>& out) {
    out.push_back({"matmul", 15, 99, {{"x", true}, {"y", true}, {"transpose_x", false}, {"transpose_y", false}}, opMatmul});
    out.push_back({"linear", 15, 99, {{"x", true}, {"weight", true}, {"bias", false}}, opLinear});
    out.push_back({"conv", 15, 99,
                   {{"x", true}, {"weight", true}, {"bias", false}, {"strides", false}, {"pad_type", false}, {"pad", false},
                    {"dilations", false}, {"groups", false}},
                   opConv});
    out.push_back({"layer_norm", 15, 99, {{"x", true}, {"axes", false}, {"gamma", false}, {"beta", false}, {"epsilon", false}}, opLayerNorm});
    out.push_back({"batch_norm", 15, 99,
                   {{"x", true}, {"mean", true}, {"variance", true}, {"gamma", false}, {"beta", false}, {"epsilon", false}},
                   opBatchNorm});
    out.push_back({"lstm", 15, 99,
                   {{"x", true}, {"initial_h", true}, {"initial_c", true}, {"weight_ih", true}, {"weight_hh", true},
                    {"bias", false}, {"peephole", false}, {"weight_ih_back", false}, {"weight_hh_back", false},
                    {"bias_back", false}, {"peephole_back", false}, {"direction", false}, {"output_sequence", false},
                    {"recurrent_activation", false}, {"cell_activation", false}, {"activation", false}, {"clip", false}},
                   opLstm});
}

}  // namespace platform::mil
