// Elementwise, comparison, logical, unary and reduction operations.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilKernelSupport.hpp"
#include "platform/ml/MilOps.hpp"

namespace platform::mil {

namespace {

// ---- elementwise binary ----

enum class Binary { add, sub, mul, realDiv, floorDiv, pow, maximum, minimum };
enum class Compare { less, lessEqual, greater, greaterEqual, equal, notEqual };

template <Binary B>
float floatBinary(float a, float b) {
    if constexpr (B == Binary::add) return a + b;
    else if constexpr (B == Binary::sub) return a - b;
    else if constexpr (B == Binary::mul) return a * b;
    else if constexpr (B == Binary::realDiv) return a / b;
    else if constexpr (B == Binary::floorDiv) return std::floor(a / b);
    else if constexpr (B == Binary::pow) return std::pow(a, b);
    else if constexpr (B == Binary::maximum) return std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : std::max(a, b);
    else return std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : std::min(a, b);
}

std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }

template <Binary B>
std::int32_t intBinary(const OpContext& c, std::int64_t a, std::int64_t b) {
    if constexpr (B == Binary::add) return wrap(a + b);
    else if constexpr (B == Binary::sub) return wrap(a - b);
    else if constexpr (B == Binary::mul) return wrap(a * b);
    else if constexpr (B == Binary::realDiv || B == Binary::floorDiv) {
        if (b == 0) c.runtimeError("integer division by zero");
        std::int64_t q = a / b;
        if constexpr (B == Binary::floorDiv) {
            if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
        }
        return wrap(q);
    } else if constexpr (B == Binary::pow) {
        return toIntegerValue(std::pow(static_cast<double>(a), static_cast<double>(b)), DType::int32);
    } else if constexpr (B == Binary::maximum) return wrap(std::max(a, b));
    else return wrap(std::min(a, b));
}

void requireNumeric(OpContext& c, const Tensor& t, const char* name) {
    if (t.dtype == DType::string || t.dtype == DType::bool_) c.typeError(std::string(name) + " must be numeric, not " + std::string(rawValue(t.dtype)));
}

template <Binary B>
void opBinary(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    requireNumeric(c, x, "x");
    requireNumeric(c, y, "y");
    if (x.dtype != y.dtype) c.typeError("x is " + std::string(rawValue(x.dtype)) + " but y is " + std::string(rawValue(y.dtype)));
    const Shape out = broadcastShapes(c, x.shape, y.shape);
    if (!c.running()) return c.spec(x.dtype, out);
    const std::int64_t count = elementCount(out);
    if (isFloat(x.dtype)) {
        std::vector<float> values(static_cast<std::size_t>(count));
        const float* a = x.fdata();
        const float* b = y.fdata();
        if (y.count() == 1) {
            const float bv = b[0];
            if (x.shape == out) {
                for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = floatBinary<B>(a[i], bv);
                return c.output(makeFloat(x.dtype, out, std::move(values)));
            }
        }
        broadcastLoop<2>(out, {&x.shape, &y.shape}, [&](std::int64_t i, const std::array<std::int64_t, 2>& o) {
            values[static_cast<std::size_t>(i)] = floatBinary<B>(a[o[0]], b[o[1]]);
        });
        return c.output(makeFloat(x.dtype, out, std::move(values)));
    }
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    const std::int32_t* a = x.idata();
    const std::int32_t* b = y.idata();
    broadcastLoop<2>(out, {&x.shape, &y.shape}, [&](std::int64_t i, const std::array<std::int64_t, 2>& o) {
        values[static_cast<std::size_t>(i)] = intBinary<B>(c, a[o[0]], b[o[1]]);
    });
    c.output(makeInt(x.dtype, out, std::move(values)));
}

template <Compare C, typename T>
bool compareValues(T a, T b) {
    if constexpr (C == Compare::less) return a < b;
    else if constexpr (C == Compare::lessEqual) return a <= b;
    else if constexpr (C == Compare::greater) return a > b;
    else if constexpr (C == Compare::greaterEqual) return a >= b;
    else if constexpr (C == Compare::equal) return a == b;
    else return a != b;
}

template <Compare C>
void opCompare(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    if (x.dtype == DType::string || y.dtype == DType::string) c.typeError("cannot compare strings");
    if (x.dtype != y.dtype) c.typeError("x is " + std::string(rawValue(x.dtype)) + " but y is " + std::string(rawValue(y.dtype)));
    const Shape out = broadcastShapes(c, x.shape, y.shape);
    if (!c.running()) return c.spec(DType::bool_, out);
    std::vector<std::int32_t> values(static_cast<std::size_t>(elementCount(out)));
    broadcastLoop<2>(out, {&x.shape, &y.shape}, [&](std::int64_t i, const std::array<std::int64_t, 2>& o) {
        values[static_cast<std::size_t>(i)] = x.f ? compareValues<C>(x.fdata()[o[0]], y.fdata()[o[1]])
                                                  : compareValues<C>(x.idata()[o[0]], y.idata()[o[1]]);
    });
    c.output(makeInt(DType::bool_, out, std::move(values)));
}

template <bool IsAnd>
void opLogical(OpContext& c) {
    const Tensor& x = c.in("x");
    const Tensor& y = c.in("y");
    if (x.dtype != DType::bool_ || y.dtype != DType::bool_) c.typeError("logical operations take Booleans");
    const Shape out = broadcastShapes(c, x.shape, y.shape);
    if (!c.running()) return c.spec(DType::bool_, out);
    std::vector<std::int32_t> values(static_cast<std::size_t>(elementCount(out)));
    broadcastLoop<2>(out, {&x.shape, &y.shape}, [&](std::int64_t i, const std::array<std::int64_t, 2>& o) {
        const bool a = x.idata()[o[0]] != 0, b = y.idata()[o[1]] != 0;
        values[static_cast<std::size_t>(i)] = IsAnd ? (a && b) : (a || b);
    });
    c.output(makeInt(DType::bool_, out, std::move(values)));
}

void opLogicalNot(OpContext& c) {
    const Tensor& x = c.in("x");
    if (x.dtype != DType::bool_) c.typeError("logical_not takes Booleans");
    if (!c.running()) return c.spec(DType::bool_, x.shape);
    std::vector<std::int32_t> values(x.i->begin(), x.i->end());
    for (auto& v : values) v = v == 0;
    c.output(makeInt(DType::bool_, x.shape, std::move(values)));
}

void opSelect(OpContext& c) {
    const Tensor& cond = c.in("cond");
    const Tensor& a = c.in("a");
    const Tensor& b = c.in("b");
    if (cond.dtype != DType::bool_) c.typeError("cond must be Boolean");
    if (a.dtype != b.dtype) c.typeError("a is " + std::string(rawValue(a.dtype)) + " but b is " + std::string(rawValue(b.dtype)));
    const Shape out = broadcastShapes(c, broadcastShapes(c, cond.shape, a.shape), b.shape);
    if (!c.running()) return c.spec(a.dtype, out);
    const std::int64_t count = elementCount(out);
    if (a.f) {
        std::vector<float> values(static_cast<std::size_t>(count));
        broadcastLoop<3>(out, {&cond.shape, &a.shape, &b.shape}, [&](std::int64_t i, const std::array<std::int64_t, 3>& o) {
            values[static_cast<std::size_t>(i)] = cond.idata()[o[0]] != 0 ? a.fdata()[o[1]] : b.fdata()[o[2]];
        });
        return c.output(makeFloat(a.dtype, out, std::move(values)));
    }
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    broadcastLoop<3>(out, {&cond.shape, &a.shape, &b.shape}, [&](std::int64_t i, const std::array<std::int64_t, 3>& o) {
        values[static_cast<std::size_t>(i)] = cond.idata()[o[0]] != 0 ? a.idata()[o[1]] : b.idata()[o[2]];
    });
    c.output(makeInt(a.dtype, out, std::move(values)));
}

// ---- unary ----

enum class Unary { abs, sqrt, rsqrt, exp, log, sin, cos, tanh, sigmoid, relu, silu, gelu, softplus, square, round, floor, ceil, clip };

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

template <Unary U>
void opUnary(OpContext& c) {
    const Tensor& x = c.in("x");
    constexpr bool intsAllowed = U == Unary::abs || U == Unary::square || U == Unary::relu || U == Unary::clip;
    if (!isFloat(x.dtype) && !(intsAllowed && x.dtype == DType::int32)) {
        c.typeError("x must be floating point, not " + std::string(rawValue(x.dtype)));
    }
    float epsilon = 0;
    if constexpr (U == Unary::rsqrt) epsilon = static_cast<float>(c.real("epsilon", 1e-12));
    if constexpr (U == Unary::log) epsilon = static_cast<float>(c.real("epsilon", 1e-45));
    std::string geluMode;
    if constexpr (U == Unary::gelu) {
        geluMode = c.text("mode", std::string("EXACT"));
        if (geluMode != "EXACT" && geluMode != "TANH_APPROXIMATION" && geluMode != "SIGMOID_APPROXIMATION") c.unsupported("gelu mode \"" + geluMode + "\"");
    }
    double alpha = 0, beta = 0;
    if constexpr (U == Unary::clip) {
        alpha = c.real("alpha");
        beta = c.real("beta");
    }
    if (!c.running()) return c.spec(x.dtype, x.shape);
    const std::int64_t count = x.count();
    if (!isFloat(x.dtype)) {
        std::vector<std::int32_t> values(x.i->begin(), x.i->end());
        for (auto& v : values) {
            const std::int64_t w = v;
            if constexpr (U == Unary::abs) v = wrap(w < 0 ? -w : w);
            else if constexpr (U == Unary::square) v = wrap(w * w);
            else if constexpr (U == Unary::relu) v = v < 0 ? 0 : v;
            else v = toIntegerValue(std::min(std::max(static_cast<double>(v), alpha), beta), x.dtype);
        }
        return c.output(makeInt(x.dtype, x.shape, std::move(values)));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    const float* s = x.fdata();
    const float a = static_cast<float>(alpha), b = static_cast<float>(beta);
    for (std::int64_t i = 0; i < count; ++i) {
        const float v = s[i];
        float r = 0;
        if constexpr (U == Unary::abs) r = std::fabs(v);
        else if constexpr (U == Unary::sqrt) r = std::sqrt(v);
        else if constexpr (U == Unary::rsqrt) r = 1.0f / std::sqrt(v + epsilon);
        else if constexpr (U == Unary::exp) r = std::exp(v);
        else if constexpr (U == Unary::log) r = std::log(v + epsilon);
        else if constexpr (U == Unary::sin) r = std::sin(v);
        else if constexpr (U == Unary::cos) r = std::cos(v);
        else if constexpr (U == Unary::tanh) r = std::tanh(v);
        else if constexpr (U == Unary::sigmoid) r = sigmoid(v);
        else if constexpr (U == Unary::relu) r = v > 0 ? v : 0.0f;
        else if constexpr (U == Unary::silu) r = v * sigmoid(v);
        else if constexpr (U == Unary::gelu) {
            if (geluMode == "EXACT") r = 0.5f * v * (1.0f + std::erf(v / std::sqrt(2.0f)));
            else if (geluMode == "TANH_APPROXIMATION") r = 0.5f * v * (1.0f + std::tanh(std::sqrt(2.0f / 3.14159265358979f) * (v + 0.044715f * v * v * v)));
            else r = v * sigmoid(1.702f * v);
        } else if constexpr (U == Unary::softplus) r = std::max(v, 0.0f) + std::log1p(std::exp(-std::fabs(v)));
        else if constexpr (U == Unary::square) r = v * v;
        else if constexpr (U == Unary::round) r = std::nearbyint(v);
        else if constexpr (U == Unary::floor) r = std::floor(v);
        else if constexpr (U == Unary::ceil) r = std::ceil(v);
        else r = std::min(std::max(v, a), b);
        values[static_cast<std::size_t>(i)] = r;
    }
    c.output(makeFloat(x.dtype, x.shape, std::move(values)));
}

// ---- reductions ----

enum class Reduce { sum, mean, max, min, logSumExp };

template <Reduce R>
void opReduce(OpContext& c) {
    const Tensor& x = c.in("x");
    requireNumeric(c, x, "x");
    if (R == Reduce::logSumExp && !isFloat(x.dtype)) c.typeError("reduce_log_sum_exp takes floating point values");
    const auto rank = x.rank();
    std::vector<bool> reduced(static_cast<std::size_t>(rank), false);
    if (auto axes = c.optionalInts("axes")) {
        for (auto a : *axes) reduced[static_cast<std::size_t>(normalizeAxis(c, a, rank))] = true;
    } else {
        reduced.assign(static_cast<std::size_t>(rank), true);
    }
    const bool keep = c.flag("keep_dims", false);
    Shape kept;
    Shape out;
    for (std::int64_t k = 0; k < rank; ++k) {
        const bool r = reduced[static_cast<std::size_t>(k)];
        kept.push_back(r ? 1 : x.shape[static_cast<std::size_t>(k)]);
        if (!r || keep) out.push_back(r ? 1 : x.shape[static_cast<std::size_t>(k)]);
    }
    if (!c.running()) return c.spec(x.dtype, out);
    const std::int64_t outCount = elementCount(kept);
    std::int64_t groupSize = 1;
    for (std::int64_t k = 0; k < rank; ++k) {
        if (reduced[static_cast<std::size_t>(k)]) groupSize *= x.shape[static_cast<std::size_t>(k)];
    }
    if (groupSize == 0 && (R == Reduce::max || R == Reduce::min)) c.runtimeError("cannot reduce an empty dimension");
    // Offsets of the kept element for every input element.
    auto keptStrides = rowMajorStrides(kept);
    for (std::int64_t k = 0; k < rank; ++k) {
        if (reduced[static_cast<std::size_t>(k)]) keptStrides[static_cast<std::size_t>(k)] = 0;
    }
    std::vector<double> acc(static_cast<std::size_t>(outCount));
    const double init = R == Reduce::max || R == Reduce::logSumExp ? -std::numeric_limits<double>::infinity()
                        : R == Reduce::min                        ? std::numeric_limits<double>::infinity()
                                                                  : 0.0;
    std::fill(acc.begin(), acc.end(), init);
    auto read = [&](std::int64_t i) -> double { return x.f ? static_cast<double>(x.fdata()[i]) : static_cast<double>(x.idata()[i]); };
    stridedLoop(x.shape, 0, keptStrides, [&](std::int64_t i, std::int64_t o) {
        const double v = read(i);
        double& a = acc[static_cast<std::size_t>(o)];
        if constexpr (R == Reduce::sum || R == Reduce::mean) a += v;
        else if constexpr (R == Reduce::max || R == Reduce::logSumExp) a = (std::isnan(v) || v > a) ? v : a;
        else a = (std::isnan(v) || v < a) ? v : a;
    });
    if constexpr (R == Reduce::logSumExp) {
        std::vector<double> sums(acc.size(), 0.0);
        stridedLoop(x.shape, 0, keptStrides, [&](std::int64_t i, std::int64_t o) {
            const double m = acc[static_cast<std::size_t>(o)];
            if (std::isfinite(m)) sums[static_cast<std::size_t>(o)] += std::exp(read(i) - m);
        });
        for (std::size_t k = 0; k < acc.size(); ++k) {
            if (std::isfinite(acc[k])) acc[k] = acc[k] + std::log(sums[k]);
        }
    }
    if constexpr (R == Reduce::mean) {
        for (auto& a : acc) a = groupSize > 0 ? a / static_cast<double>(groupSize) : std::numeric_limits<double>::quiet_NaN();
    }
    if (isFloat(x.dtype)) {
        std::vector<float> values(acc.size());
        for (std::size_t k = 0; k < acc.size(); ++k) values[k] = static_cast<float>(acc[k]);
        return c.output(makeFloat(x.dtype, out, std::move(values)));
    }
    std::vector<std::int32_t> values(acc.size());
    for (std::size_t k = 0; k < acc.size(); ++k) values[k] = toIntegerValue(acc[k], x.dtype);
    c.output(makeInt(x.dtype, out, std::move(values)));
}

void opReduceArgmax(OpContext& c) {
    const Tensor& x = c.in("x");
    requireNumeric(c, x, "x");
    const auto axis = normalizeAxis(c, c.integer("axis", -1), x.rank());
    const bool keep = c.flag("keep_dims", false);
    Shape out = x.shape;
    if (keep) out[static_cast<std::size_t>(axis)] = 1;
    else out.erase(out.begin() + axis);
    if (!c.running()) return c.spec(DType::int32, out);
    const auto split = splitAt(x.shape, axis);
    if (split.axis == 0) c.runtimeError("cannot take the maximum of an empty dimension");
    std::vector<std::int32_t> values(static_cast<std::size_t>(split.outer * split.inner));
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t r = 0; r < split.inner; ++r) {
            std::int64_t best = 0;
            double bestValue = x.at(o * split.axis * split.inner + r);
            for (std::int64_t a = 1; a < split.axis; ++a) {
                const double v = x.at((o * split.axis + a) * split.inner + r);
                if (v > bestValue) {
                    bestValue = v;
                    best = a;
                }
            }
            values[static_cast<std::size_t>(o * split.inner + r)] = static_cast<std::int32_t>(best);
        }
    }
    c.output(makeInt(DType::int32, out, std::move(values)));
}

void opSoftmax(OpContext& c) {
    const Tensor& x = c.in("x");
    if (!isFloat(x.dtype)) c.typeError("softmax takes floating point values");
    const auto axis = normalizeAxis(c, c.integer("axis", -1), x.rank());
    if (!c.running()) return c.spec(x.dtype, x.shape);
    const auto split = splitAt(x.shape, axis);
    std::vector<float> values(static_cast<std::size_t>(x.count()));
    const float* s = x.fdata();
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t r = 0; r < split.inner; ++r) {
            const std::int64_t base = o * split.axis * split.inner + r;
            float m = -std::numeric_limits<float>::infinity();
            for (std::int64_t a = 0; a < split.axis; ++a) m = std::max(m, s[base + a * split.inner]);
            double sum = 0;
            for (std::int64_t a = 0; a < split.axis; ++a) {
                const float e = std::exp(s[base + a * split.inner] - m);
                values[static_cast<std::size_t>(base + a * split.inner)] = e;
                sum += e;
            }
            for (std::int64_t a = 0; a < split.axis; ++a) {
                auto& v = values[static_cast<std::size_t>(base + a * split.inner)];
                v = static_cast<float>(v / sum);
            }
        }
    }
    c.output(makeFloat(x.dtype, x.shape, std::move(values)));
}

void opTopk(OpContext& c) {
    const Tensor& x = c.in("x");
    requireNumeric(c, x, "x");
    const auto axis = normalizeAxis(c, c.integer("axis", -1), x.rank());
    const auto k = c.integer("k", 1);
    const bool ascending = c.flag("ascending", false);
    const bool sorted = c.flag("sort", true);
    const bool returnIndices = c.flag("return_indices", true);
    const auto dim = x.shape[static_cast<std::size_t>(axis)];
    if (k < 0 || (dim >= 0 && k > dim)) c.shapeError("k = " + std::to_string(k) + " exceeds dimension " + std::to_string(dim));
    Shape out = x.shape;
    out[static_cast<std::size_t>(axis)] = k;
    if (!c.running()) {
        c.spec(x.dtype, out);
        if (returnIndices) c.spec(DType::int32, out);
        return;
    }
    (void)sorted;  // results are always sorted
    const auto split = splitAt(x.shape, axis);
    const std::int64_t count = split.outer * k * split.inner;
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
    std::vector<std::int32_t> indices(static_cast<std::size_t>(count));
    std::vector<std::int64_t> order(static_cast<std::size_t>(split.axis));
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t r = 0; r < split.inner; ++r) {
            const std::int64_t base = o * split.axis * split.inner + r;
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](std::int64_t p, std::int64_t q) {
                const double a = x.at(base + p * split.inner), b = x.at(base + q * split.inner);
                return ascending ? a < b : a > b;
            });
            for (std::int64_t j = 0; j < k; ++j) {
                const std::int64_t at = (o * k + j) * split.inner + r;
                offsets[static_cast<std::size_t>(at)] = base + order[static_cast<std::size_t>(j)] * split.inner;
                indices[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(order[static_cast<std::size_t>(j)]);
            }
        }
    }
    c.output(gatherElements(x, out, count, [&](std::int64_t i) { return offsets[static_cast<std::size_t>(i)]; }));
    if (returnIndices) c.output(makeInt(DType::int32, out, std::move(indices)));
}

}  // namespace

void registerMathOperations(std::vector<OpDefinition>& out) {
    const std::vector<OpParam> xy{{"x", true}, {"y", true}};
    out.push_back({"add", 15, 99, xy, opBinary<Binary::add>});
    out.push_back({"sub", 15, 99, xy, opBinary<Binary::sub>});
    out.push_back({"mul", 15, 99, xy, opBinary<Binary::mul>});
    out.push_back({"real_div", 15, 99, xy, opBinary<Binary::realDiv>});
    out.push_back({"floor_div", 15, 99, xy, opBinary<Binary::floorDiv>});
    out.push_back({"pow", 15, 99, xy, opBinary<Binary::pow>});
    out.push_back({"maximum", 15, 99, xy, opBinary<Binary::maximum>});
    out.push_back({"minimum", 15, 99, xy, opBinary<Binary::minimum>});
    out.push_back({"less", 15, 99, xy, opCompare<Compare::less>});
    out.push_back({"less_equal", 15, 99, xy, opCompare<Compare::lessEqual>});
    out.push_back({"greater", 15, 99, xy, opCompare<Compare::greater>});
    out.push_back({"greater_equal", 15, 99, xy, opCompare<Compare::greaterEqual>});
    out.push_back({"equal", 15, 99, xy, opCompare<Compare::equal>});
    out.push_back({"not_equal", 15, 99, xy, opCompare<Compare::notEqual>});
    out.push_back({"logical_and", 15, 99, xy, opLogical<true>});
    out.push_back({"logical_or", 15, 99, xy, opLogical<false>});
    out.push_back({"logical_not", 15, 99, {{"x", true}}, opLogicalNot});
    out.push_back({"select", 15, 99, {{"cond", true}, {"a", true}, {"b", true}}, opSelect});
    const std::vector<OpParam> x{{"x", true}};
    out.push_back({"abs", 15, 99, x, opUnary<Unary::abs>});
    out.push_back({"sqrt", 15, 99, x, opUnary<Unary::sqrt>});
    out.push_back({"rsqrt", 15, 99, {{"x", true}, {"epsilon", false}}, opUnary<Unary::rsqrt>});
    out.push_back({"exp", 15, 99, x, opUnary<Unary::exp>});
    out.push_back({"log", 15, 99, {{"x", true}, {"epsilon", false}}, opUnary<Unary::log>});
    out.push_back({"sin", 15, 99, x, opUnary<Unary::sin>});
    out.push_back({"cos", 15, 99, x, opUnary<Unary::cos>});
    out.push_back({"tanh", 15, 99, x, opUnary<Unary::tanh>});
    out.push_back({"sigmoid", 15, 99, x, opUnary<Unary::sigmoid>});
    out.push_back({"relu", 15, 99, x, opUnary<Unary::relu>});
    out.push_back({"silu", 15, 99, x, opUnary<Unary::silu>});
    out.push_back({"gelu", 15, 99, {{"x", true}, {"mode", false}}, opUnary<Unary::gelu>});
    out.push_back({"softplus", 15, 99, x, opUnary<Unary::softplus>});
    out.push_back({"square", 15, 99, x, opUnary<Unary::square>});
    out.push_back({"round", 15, 99, x, opUnary<Unary::round>});
    out.push_back({"floor", 15, 99, x, opUnary<Unary::floor>});
    out.push_back({"ceil", 15, 99, x, opUnary<Unary::ceil>});
    out.push_back({"clip", 15, 99, {{"x", true}, {"alpha", true}, {"beta", true}}, opUnary<Unary::clip>});
    const std::vector<OpParam> reduce{{"x", true}, {"axes", false}, {"keep_dims", false}};
    out.push_back({"reduce_sum", 15, 99, reduce, opReduce<Reduce::sum>});
    out.push_back({"reduce_mean", 15, 99, reduce, opReduce<Reduce::mean>});
    out.push_back({"reduce_max", 15, 99, reduce, opReduce<Reduce::max>});
    out.push_back({"reduce_min", 15, 99, reduce, opReduce<Reduce::min>});
    out.push_back({"reduce_log_sum_exp", 15, 99, reduce, opReduce<Reduce::logSumExp>});
    out.push_back({"reduce_argmax", 15, 99, {{"x", true}, {"axis", false}, {"keep_dims", false}}, opReduceArgmax});
    out.push_back({"softmax", 15, 99, {{"x", true}, {"axis", false}}, opSoftmax});
    out.push_back({"topk", 15, 99,
                   {{"x", true}, {"k", false}, {"axis", false}, {"ascending", false}, {"sort", false, 16},
                    {"return_indices", false, 16}},
                   opTopk});
}

}  // namespace platform::mil
