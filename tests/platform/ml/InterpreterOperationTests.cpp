// Each operation family answers known inputs exactly. Every case is one small
// program run through the loader and the interpreter.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "MLTestSupport.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/TempState.hpp"

namespace platform {
namespace {

using testing::makeArray;
using testing::valuesOf;

struct Expected {
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

struct OpCase {
    std::string name;
    std::string inputs;  // the function's parameter list
    std::string body;    // operation lines
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays;
    std::map<std::string, Expected> expected;  // by output name
    std::string opset = "ios17";
    double tolerance = 0;
};

std::shared_ptr<MLMultiArray> A(std::vector<std::int64_t> shape, std::vector<double> values) {
    return makeArray(std::move(shape), values);
}
std::shared_ptr<MLMultiArray> I(std::vector<std::int64_t> shape, std::vector<double> values) {
    return makeArray(std::move(shape), values, MLMultiArrayDataType::int32);
}

class InterpreterOperations : public ::testing::Test {
protected:
    void run(const std::vector<OpCase>& cases) {
        int index = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string outputs;
            for (const auto& [name, e] : c.expected) outputs += (outputs.empty() ? "" : ", ") + name;
            const auto bundle = state_.root() / ("case" + std::to_string(index++) + ".mlmodelc");
            testing::writeProgramBundle(bundle, testing::programText(c.opset, c.inputs, c.body, outputs));
            std::shared_ptr<MLModel> model;
            try {
                model = MLModel::load(bundle);
            } catch (const MLModelError& e) {
                ADD_FAILURE() << "load failed: " << e.description();
                continue;
            }
            std::map<std::string, MLFeatureValue> features;
            for (const auto& [name, array] : c.arrays) features[name] = MLFeatureValue::fromMultiArray(array);
            std::shared_ptr<MLFeatureProvider> result;
            try {
                result = model->prediction(MLDictionaryFeatureProvider(features));
            } catch (const MLModelError& e) {
                ADD_FAILURE() << "prediction failed: " << e.description();
                continue;
            }
            for (const auto& [name, e] : c.expected) {
                auto value = result->featureValue(name);
                ASSERT_TRUE(value.has_value()) << name;
                auto array = value->multiArrayValue();
                ASSERT_NE(array, nullptr);
                EXPECT_EQ(array->shape(), e.shape) << name;
                const auto got = valuesOf(*array);
                ASSERT_EQ(got.size(), e.values.size()) << name;
                for (std::size_t k = 0; k < got.size(); ++k) {
                    if (c.tolerance == 0) EXPECT_EQ(got[k], e.values[k]) << name << "[" << k << "]";
                    else EXPECT_NEAR(got[k], e.values[k], c.tolerance) << name << "[" << k << "]";
                }
            }
        }
    }

    tolvane::testing::TempState state_;
};

TEST_F(InterpreterOperations, ElementwiseArithmeticBroadcasts) {
    run({
        {"add of a row to a matrix", "tensor<fp32, [2, 3]> x, tensor<fp32, [3]> b",
         "tensor<fp32, [2, 3]> y = add(x = x, y = b);", {{"x", A({2, 3}, {1, 2, 3, 4, 5, 6})}, {"b", A({3}, {10, 20, 30})}},
         {{"y", {{2, 3}, {11, 22, 33, 14, 25, 36}}}}},
        {"sub of an inline scalar", "tensor<fp32, [2, 2]> x", "tensor<fp32, [2, 2]> y = sub(x = x, y = fp32(1.5));",
         {{"x", A({2, 2}, {1, 2, 3, 4})}}, {{"y", {{2, 2}, {-0.5, 0.5, 1.5, 2.5}}}}},
        {"mul of a column by a row", "tensor<fp32, [2, 1]> x, tensor<fp32, [1, 3]> z", "tensor<fp32, [2, 3]> y = mul(x = x, y = z);",
         {{"x", A({2, 1}, {1, 2})}, {"z", A({1, 3}, {1, 2, 3})}}, {{"y", {{2, 3}, {1, 2, 3, 2, 4, 6}}}}},
        {"real_div", "tensor<fp32, [3]> x, tensor<fp32, [3]> z", "tensor<fp32, [3]> y = real_div(x = x, y = z);",
         {{"x", A({3}, {1, 2, 3})}, {"z", A({3}, {2, 4, 8})}}, {{"y", {{3}, {0.5, 0.5, 0.375}}}}},
        {"floor_div rounds integers down", "tensor<int32, [3]> x, tensor<int32, [3]> z", "tensor<int32, [3]> y = floor_div(x = x, y = z);",
         {{"x", I({3}, {7, -7, 6})}, {"z", I({3}, {2, 2, -4})}}, {{"y", {{3}, {3, -4, -2}}}}},
        {"pow", "tensor<fp32, [2]> x, tensor<fp32, [2]> z", "tensor<fp32, [2]> y = pow(x = x, y = z);",
         {{"x", A({2}, {2, 3})}, {"z", A({2}, {3, 2})}}, {{"y", {{2}, {8, 9}}}}},
        {"maximum and minimum", "tensor<fp32, [2]> x, tensor<fp32, [2]> z",
         "tensor<fp32, [2]> hi = maximum(x = x, y = z);\ntensor<fp32, [2]> lo = minimum(x = x, y = z);",
         {{"x", A({2}, {1, 5})}, {"z", A({2}, {3, 2})}}, {{"hi", {{2}, {3, 5}}}, {"lo", {{2}, {1, 2}}}}},
    });
}

TEST_F(InterpreterOperations, ComparisonsLogicAndSelect) {
    run({
        {"comparisons against a broadcast scalar", "tensor<int32, [3]> x",
         "tensor<bool, [3]> lt = less(x = x, y = int32(2));\n"
         "tensor<bool, [3]> le = less_equal(x = x, y = int32(2));\n"
         "tensor<bool, [3]> gt = greater(x = x, y = int32(2));\n"
         "tensor<bool, [3]> ge = greater_equal(x = x, y = int32(2));\n"
         "tensor<bool, [3]> eq = equal(x = x, y = int32(2));\n"
         "tensor<bool, [3]> ne = not_equal(x = x, y = int32(2));",
         {{"x", I({3}, {1, 2, 3})}},
         {{"lt", {{3}, {1, 0, 0}}}, {"le", {{3}, {1, 1, 0}}}, {"gt", {{3}, {0, 0, 1}}}, {"ge", {{3}, {0, 1, 1}}},
          {"eq", {{3}, {0, 1, 0}}}, {"ne", {{3}, {1, 0, 1}}}}},
        {"logical operations", "tensor<fp32, [4]> x",
         "tensor<bool, [4]> a = greater(x = x, y = fp32(0.0));\n"
         "tensor<bool, [4]> b = less(x = x, y = fp32(3.0));\n"
         "tensor<bool, [4]> both = logical_and(x = a, y = b);\n"
         "tensor<bool, [4]> either = logical_or(x = a, y = b);\n"
         "tensor<bool, [4]> neither = logical_not(x = a);",
         {{"x", A({4}, {-1, 1, 2, 5})}},
         {{"both", {{4}, {0, 1, 1, 0}}}, {"either", {{4}, {1, 1, 1, 1}}}, {"neither", {{4}, {1, 0, 0, 0}}}}},
        {"select with a broadcast branch", "tensor<fp32, [2, 2]> x",
         "tensor<bool, [2, 2]> c = greater(x = x, y = fp32(0.0));\n"
         "tensor<fp32, [2, 2]> y = select(cond = c, a = x, b = fp32(0.0));",
         {{"x", A({2, 2}, {-1, 2, 3, -4})}}, {{"y", {{2, 2}, {0, 2, 3, 0}}}}},
    });
}

TEST_F(InterpreterOperations, UnaryFunctions) {
    const std::string in = "tensor<fp32, [4]> x";
    auto unary = [&](const std::string& op, std::vector<double> x, std::vector<double> y, const std::string& extra = "") {
        return OpCase{op, in, "tensor<fp32, [4]> y = " + op + "(x = x" + extra + ");", {{"x", A({4}, std::move(x))}},
                      {{"y", {{4}, std::move(y)}}}, "ios17", 1e-6};
    };
    run({
        unary("abs", {-1.5, 2, 0, -0}, {1.5, 2, 0, 0}),
        unary("sqrt", {4, 9, 0, 2.25}, {2, 3, 0, 1.5}),
        unary("rsqrt", {4, 16, 0.25, 1}, {0.5, 0.25, 2, 1}, ", epsilon = fp32(0.0)"),
        unary("exp", {0, 1, -1, 2}, {1, std::exp(1.0), std::exp(-1.0), std::exp(2.0)}),
        unary("log", {1, std::exp(1.0), 10, 0.5}, {0, 1, std::log(10.0), std::log(0.5)}),
        unary("sin", {0, 1, -1, 3}, {0, std::sin(1.0), std::sin(-1.0), std::sin(3.0)}),
        unary("cos", {0, 1, -1, 3}, {1, std::cos(1.0), std::cos(-1.0), std::cos(3.0)}),
        unary("tanh", {0, 1, -1, 3}, {0, std::tanh(1.0), std::tanh(-1.0), std::tanh(3.0)}),
        unary("sigmoid", {0, 2, -2, 10}, {0.5, 1 / (1 + std::exp(-2.0)), 1 / (1 + std::exp(2.0)), 1 / (1 + std::exp(-10.0))}),
        unary("relu", {-1, 2, 0, -0.5}, {0, 2, 0, 0}),
        unary("silu", {0, 1, -1, 2}, {0, 1 / (1 + std::exp(-1.0)), -1 / (1 + std::exp(1.0)), 2 / (1 + std::exp(-2.0))}),
        unary("gelu", {0, 1, -1, 2}, {0, 0.5 * (1 + std::erf(1 / std::sqrt(2.0))), -0.5 * (1 + std::erf(-1 / std::sqrt(2.0))), 2 * 0.5 * (1 + std::erf(2 / std::sqrt(2.0)))}),
        unary("softplus", {0, 1, -30, 30}, {std::log(2.0), std::log1p(std::exp(1.0)), std::log1p(std::exp(-30.0)), 30}),
        unary("square", {3, -2, 0.5, 0}, {9, 4, 0.25, 0}),
        unary("round", {0.5, 1.5, 2.5, -0.5}, {0, 2, 2, -0.0}),
        unary("floor", {-1.5, 1.5, 2, -0.1}, {-2, 1, 2, -1}),
        unary("ceil", {-1.5, 1.5, 2, -0.1}, {-1, 2, 2, 0}),
        unary("clip", {-5, 0.5, 5, 1}, {0, 0.5, 1, 1}, ", alpha = fp32(0.0), beta = fp32(1.0)"),
    });
}

TEST_F(InterpreterOperations, ReductionsSoftmaxAndTopk) {
    const auto m = [] { return A({2, 3}, {1, 2, 3, 4, 5, 6}); };
    run({
        {"sum over one axis", "tensor<fp32, [2, 3]> x", "tensor<fp32, [2]> y = reduce_sum(x = x, axes = tensor<int32, [1]>([1]));",
         {{"x", m()}}, {{"y", {{2}, {6, 15}}}}},
        {"sum keeping dimensions", "tensor<fp32, [2, 3]> x",
         "tensor<fp32, [1, 3]> y = reduce_sum(x = x, axes = tensor<int32, [1]>([0]), keep_dims = bool(true));", {{"x", m()}},
         {{"y", {{1, 3}, {5, 7, 9}}}}},
        {"mean over everything", "tensor<fp32, [2, 3]> x", "fp32 y = reduce_mean(x = x);", {{"x", m()}}, {{"y", {{}, {3.5}}}}},
        {"max and min over the last axis", "tensor<fp32, [2, 3]> x",
         "tensor<fp32, [2]> hi = reduce_max(x = x, axes = tensor<int32, [1]>([-1]));\n"
         "tensor<fp32, [2]> lo = reduce_min(x = x, axes = tensor<int32, [1]>([-1]));",
         {{"x", m()}}, {{"hi", {{2}, {3, 6}}}, {"lo", {{2}, {1, 4}}}}},
        {"argmax takes the lowest index on ties", "tensor<fp32, [2, 3]> x", "tensor<int32, [2]> y = reduce_argmax(x = x, axis = int32(1));",
         {{"x", A({2, 3}, {1, 3, 3, 0, 0, 0})}}, {{"y", {{2}, {1, 0}}}}},
        {"log-sum-exp", "tensor<fp32, [2]> x", "fp32 y = reduce_log_sum_exp(x = x);", {{"x", A({2}, {0, 0})}},
         {{"y", {{}, {std::log(2.0)}}}}, "ios17", 1e-6},
        {"softmax along the last axis", "tensor<fp32, [2, 2]> x", "tensor<fp32, [2, 2]> y = softmax(x = x, axis = int32(-1));",
         {{"x", A({2, 2}, {0, 0, 0, std::log(3.0)})}}, {{"y", {{2, 2}, {0.5, 0.5, 0.25, 0.75}}}}, "ios17", 1e-6},
        {"topk largest with indices", "tensor<fp32, [1, 4]> x",
         "tensor<fp32, [1, 2]> v, tensor<int32, [1, 2]> i = topk(x = x, k = int32(2), axis = int32(-1));",
         {{"x", A({1, 4}, {3, 1, 4, 1})}}, {{"v", {{1, 2}, {4, 3}}}, {"i", {{1, 2}, {2, 0}}}}},
        {"topk smallest keeps the order of ties", "tensor<fp32, [1, 4]> x",
         "tensor<fp32, [1, 2]> v, tensor<int32, [1, 2]> i = topk(x = x, k = int32(2), ascending = bool(true));",
         {{"x", A({1, 4}, {3, 1, 4, 1})}}, {{"v", {{1, 2}, {1, 1}}}, {"i", {{1, 2}, {1, 3}}}}},
    });
}

TEST_F(InterpreterOperations, MatrixProductsAndConvolutions) {
    run({
        {"matmul", "tensor<fp32, [2, 3]> x, tensor<fp32, [3, 2]> z", "tensor<fp32, [2, 2]> y = matmul(x = x, y = z);",
         {{"x", A({2, 3}, {1, 2, 3, 4, 5, 6})}, {"z", A({3, 2}, {1, 2, 3, 4, 5, 6})}}, {{"y", {{2, 2}, {22, 28, 49, 64}}}}},
        {"batched matmul with a broadcast transposed right side", "tensor<fp32, [2, 1, 2]> x, tensor<fp32, [2, 2]> z",
         "tensor<fp32, [2, 1, 2]> y = matmul(x = x, y = z, transpose_y = bool(true));",
         {{"x", A({2, 1, 2}, {1, 2, 3, 4})}, {"z", A({2, 2}, {1, 2, 3, 4})}}, {{"y", {{2, 1, 2}, {5, 11, 11, 25}}}}},
        {"linear with bias", "tensor<fp32, [1, 2]> x",
         "tensor<fp32, [1, 3]> y = linear(x = x, weight = tensor<fp32, [3, 2]>([1, 0, 0, 1, 1, 1]), bias = tensor<fp32, [3]>([0.5, 0.5, 0.5]));",
         {{"x", A({1, 2}, {1, 2})}}, {{"y", {{1, 3}, {1.5, 2.5, 3.5}}}}},
        {"1-D convolution", "tensor<fp32, [1, 1, 5]> x",
         "tensor<fp32, [1, 1, 3]> valid = conv(x = x, weight = tensor<fp32, [1, 1, 3]>([1, 0, -1]), pad_type = string(\"valid\"));\n"
         "tensor<fp32, [1, 1, 3]> strided = conv(x = x, weight = tensor<fp32, [1, 1, 3]>([1, 0, -1]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), strides = tensor<int32, [1]>([2]));\n"
         "tensor<fp32, [1, 1, 1]> dilated = conv(x = x, weight = tensor<fp32, [1, 1, 3]>([1, 0, -1]), dilations = tensor<int32, [1]>([2]));",
         {{"x", A({1, 1, 5}, {1, 2, 3, 4, 5})}},
         {{"valid", {{1, 1, 3}, {-2, -2, -2}}}, {"strided", {{1, 1, 3}, {-2, -2, 4}}}, {"dilated", {{1, 1, 1}, {-4}}}}},
        {"grouped convolution with bias", "tensor<fp32, [1, 2, 3]> x",
         "tensor<fp32, [1, 2, 3]> y = conv(x = x, weight = tensor<fp32, [2, 1, 1]>([2, 3]), bias = tensor<fp32, [2]>([1, -1]), groups = int32(2));",
         {{"x", A({1, 2, 3}, {1, 2, 3, 10, 20, 30})}}, {{"y", {{1, 2, 3}, {3, 5, 7, 29, 59, 89}}}}},
        {"2-D convolution, valid and same", "tensor<fp32, [1, 1, 3, 3]> x",
         "tensor<fp32, [1, 1, 2, 2]> valid = conv(x = x, weight = tensor<fp32, [1, 1, 2, 2]>([1, 1, 1, 1]));\n"
         "tensor<fp32, [1, 1, 3, 3]> same = conv(x = x, weight = tensor<fp32, [1, 1, 2, 2]>([1, 1, 1, 1]), pad_type = string(\"same\"));",
         {{"x", A({1, 1, 3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
         {{"valid", {{1, 1, 2, 2}, {12, 16, 24, 28}}}, {"same", {{1, 1, 3, 3}, {12, 16, 9, 24, 28, 15, 15, 17, 9}}}}},
    });
}

TEST_F(InterpreterOperations, Normalisations) {
    const double s = 1 / std::sqrt(1.25);
    run({
        {"layer_norm over the last axis", "tensor<fp32, [1, 4]> x",
         "tensor<fp32, [1, 4]> y = layer_norm(x = x, axes = tensor<int32, [1]>([-1]), gamma = tensor<fp32, [4]>([1, 1, 2, 2]), beta = tensor<fp32, [4]>([0, 0, 0, 1]), epsilon = fp32(0.0));",
         {{"x", A({1, 4}, {1, 2, 3, 4})}}, {{"y", {{1, 4}, {-1.5 * s, -0.5 * s, 2 * 0.5 * s, 2 * 1.5 * s + 1}}}}, "ios17", 1e-6},
        {"batch_norm per channel", "tensor<fp32, [1, 2, 2]> x",
         "tensor<fp32, [1, 2, 2]> y = batch_norm(x = x, mean = tensor<fp32, [2]>([1, 3]), variance = tensor<fp32, [2]>([4, 1]), gamma = tensor<fp32, [2]>([2, 1]), beta = tensor<fp32, [2]>([0, 1]), epsilon = fp32(0.0));",
         {{"x", A({1, 2, 2}, {1, 2, 3, 4})}}, {{"y", {{1, 2, 2}, {0, 1, 1, 2}}}}},
    });
}

TEST_F(InterpreterOperations, ReshapingAndSlicing) {
    const auto m = [] { return A({2, 3}, {1, 2, 3, 4, 5, 6}); };
    const std::string in = "tensor<fp32, [2, 3]> x";
    run({
        {"reshape with an inferred dimension", in, "tensor<fp32, [3, 2]> y = reshape(x = x, shape = tensor<int32, [2]>([3, -1]));",
         {{"x", m()}}, {{"y", {{3, 2}, {1, 2, 3, 4, 5, 6}}}}},
        {"transpose", in, "tensor<fp32, [3, 2]> y = transpose(x = x, perm = tensor<int32, [2]>([1, 0]));", {{"x", m()}},
         {{"y", {{3, 2}, {1, 4, 2, 5, 3, 6}}}}},
        {"expand_dims then squeeze", in,
         "tensor<fp32, [2, 1, 3]> e = expand_dims(x = x, axes = tensor<int32, [1]>([1]));\n"
         "tensor<fp32, [2, 3]> s = squeeze(x = e, axes = tensor<int32, [1]>([1]));",
         {{"x", m()}}, {{"e", {{2, 1, 3}, {1, 2, 3, 4, 5, 6}}}, {"s", {{2, 3}, {1, 2, 3, 4, 5, 6}}}}},
        {"slice_by_index with masks, negative stride and squeeze", in,
         "tensor<fp32, [2, 2]> cols = slice_by_index(x = x, begin = tensor<int32, [2]>([0, 1]), end = tensor<int32, [2]>([2, 3]));\n"
         "tensor<fp32, [2, 3]> rev = slice_by_index(x = x, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([0, 0]), stride = tensor<int32, [2]>([1, -1]), begin_mask = tensor<bool, [2]>([true, true]), end_mask = tensor<bool, [2]>([true, true]));\n"
         "tensor<fp32, [3]> row = slice_by_index(x = x, begin = tensor<int32, [2]>([-1, 0]), end = tensor<int32, [2]>([2, 3]), squeeze_mask = tensor<bool, [2]>([true, false]));",
         {{"x", m()}},
         {{"cols", {{2, 2}, {2, 3, 5, 6}}}, {"rev", {{2, 3}, {3, 2, 1, 6, 5, 4}}}, {"row", {{3}, {4, 5, 6}}}}},
        {"slice_update writes a strided window", in,
         "tensor<fp32, [2, 3]> y = slice_update(x = x, update = tensor<fp32, [1, 2]>([8, 9]), begin = tensor<int32, [2]>([1, 0]), end = tensor<int32, [2]>([2, 3]), stride = tensor<int32, [2]>([1, 2]));",
         {{"x", m()}}, {{"y", {{2, 3}, {1, 2, 3, 8, 5, 9}}}}, "ios18"},
        {"slice_by_size to the end", in,
         "tensor<fp32, [2, 2]> y = slice_by_size(x = x, begin = tensor<int32, [2]>([0, 1]), size = tensor<int32, [2]>([2, -1]));",
         {{"x", m()}}, {{"y", {{2, 2}, {2, 3, 5, 6}}}}},
    });
}

TEST_F(InterpreterOperations, JoiningSplittingAndRepeating) {
    const auto m = [] { return A({2, 3}, {1, 2, 3, 4, 5, 6}); };
    const std::string in = "tensor<fp32, [2, 3]> x";
    run({
        {"concat along each axis", in,
         "tensor<fp32, [4, 3]> rows = concat(values = (x, x), axis = int32(0));\n"
         "tensor<fp32, [2, 6]> cols = concat(values = (x, x), axis = int32(-1));",
         {{"x", m()}},
         {{"rows", {{4, 3}, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}}}, {"cols", {{2, 6}, {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}}}}},
        {"split by sizes", in,
         "tensor<fp32, [2, 1]> a, tensor<fp32, [2, 2]> b = split(x = x, split_sizes = tensor<int32, [2]>([1, 2]), axis = int32(1));",
         {{"x", m()}}, {{"a", {{2, 1}, {1, 4}}}, {"b", {{2, 2}, {2, 3, 5, 6}}}}},
        {"split into equal parts", in, "tensor<fp32, [1, 3]> a, tensor<fp32, [1, 3]> b = split(x = x, num_splits = int32(2), axis = int32(0));",
         {{"x", m()}}, {{"a", {{1, 3}, {1, 2, 3}}}, {"b", {{1, 3}, {4, 5, 6}}}}},
        {"stack on a new inner axis", "tensor<fp32, [3]> x", "tensor<fp32, [3, 2]> y = stack(values = (x, x), axis = int32(1));",
         {{"x", A({3}, {1, 2, 3})}}, {{"y", {{3, 2}, {1, 1, 2, 2, 3, 3}}}}},
        {"tile", "tensor<fp32, [1, 2]> x", "tensor<fp32, [2, 4]> y = tile(x = x, reps = tensor<int32, [2]>([2, 2]));",
         {{"x", A({1, 2}, {1, 2})}}, {{"y", {{2, 4}, {1, 2, 1, 2, 1, 2, 1, 2}}}}},
        {"pad in three modes", "tensor<fp32, [3]> x",
         "tensor<fp32, [6]> c = pad(x = x, pad = tensor<int32, [2]>([1, 2]), constant_val = fp32(9.0));\n"
         "tensor<fp32, [6]> r = pad(x = x, pad = tensor<int32, [2]>([2, 1]), mode = string(\"reflect\"));\n"
         "tensor<fp32, [5]> e = pad(x = x, pad = tensor<int32, [2]>([1, 1]), mode = string(\"replicate\"));",
         {{"x", A({3}, {1, 2, 3})}},
         {{"c", {{6}, {9, 1, 2, 3, 9, 9}}}, {"r", {{6}, {3, 2, 1, 2, 3, 2}}}, {"e", {{5}, {1, 1, 2, 3, 3}}}}},
    });
}

TEST_F(InterpreterOperations, GatheringRangesFillsAndCasts) {
    run({
        {"gather rows, negative index, and along axis 1", "tensor<fp32, [3, 2]> x, tensor<int32, [2]> i",
         "tensor<fp32, [2, 2]> rows = gather(x = x, indices = i, axis = int32(0));\n"
         "tensor<fp32, [3, 1]> col = gather(x = x, indices = tensor<int32, [1]>([1]), axis = int32(1));",
         {{"x", A({3, 2}, {1, 2, 3, 4, 5, 6})}, {"i", I({2}, {-1, 0})}},
         {{"rows", {{2, 2}, {5, 6, 1, 2}}}, {"col", {{3, 1}, {2, 4, 6}}}}},
        {"gather with batch dimensions", "tensor<fp32, [2, 3]> x",
         "tensor<fp32, [2, 1]> y = gather(x = x, indices = tensor<int32, [2, 1]>([2, 0]), axis = int32(1), batch_dims = int32(1));",
         {{"x", A({2, 3}, {1, 2, 3, 4, 5, 6})}}, {{"y", {{2, 1}, {3, 4}}}}},
        {"gather_along_axis", "tensor<fp32, [2, 3]> x",
         "tensor<fp32, [2, 1]> y = gather_along_axis(x = x, indices = tensor<int32, [2, 1]>([2, 0]), axis = int32(1));",
         {{"x", A({2, 3}, {1, 2, 3, 4, 5, 6})}}, {{"y", {{2, 1}, {3, 4}}}}},
        {"range_1d and fill", "tensor<fp32, [1]> x",
         "tensor<int32, [2]> r = range_1d(end = int32(5), start = int32(1), step = int32(2));\n"
         "tensor<fp32, [2, 2]> f = fill(shape = tensor<int32, [2]>([2, 2]), value = fp32(7.0));",
         {{"x", A({1}, {0})}}, {{"r", {{2}, {1, 3}}}, {"f", {{2, 2}, {7, 7, 7, 7}}}}},
        {"cast truncates to integers and rounds to half precision", "tensor<fp32, [2]> x",
         "tensor<int32, [2]> i = cast(x = x, dtype = string(\"int32\"));\n"
         "tensor<fp16, [2]> h = cast(x = x, dtype = string(\"fp16\"));",
         {{"x", A({2}, {1.7, -0.1})}}, {{"i", {{2}, {1, 0}}}, {"h", {{2}, {1.7001953125, -0.0999755859375}}}}},
    });
}

TEST_F(InterpreterOperations, LstmRunsForwardAndBidirectional) {
    // Hidden size 1, input size 1, all weights 0 except the cell-gate input
    // weight, biases that open the input and output gates fully.
    const std::string weights =
        "weight_ih = tensor<fp32, [4, 1]>([0, 0, 0, 1]), weight_hh = tensor<fp32, [4, 1]>([0, 0, 0, 0]), "
        "bias = tensor<fp32, [4]>([100, -100, 100, 0])";
    const std::string back =
        ", weight_ih_back = tensor<fp32, [4, 1]>([0, 0, 0, 1]), weight_hh_back = tensor<fp32, [4, 1]>([0, 0, 0, 0]), "
        "bias_back = tensor<fp32, [4]>([100, 100, 100, 0])";
    const std::string init = "initial_h = tensor<fp32, [1, 1]>([0]), initial_c = tensor<fp32, [1, 1]>([0])";
    const std::string init2 = "initial_h = tensor<fp32, [1, 2]>([0, 0]), initial_c = tensor<fp32, [1, 2]>([0, 0])";
    const double a = std::tanh(std::tanh(0.5)), b = std::tanh(std::tanh(0.25));
    // Backward direction keeps its cell (forget gate open): c = tanh(0.25), then + tanh(0.5).
    const double c2 = std::tanh(0.25), c1 = c2 + std::tanh(0.5);
    run({
        {"forward sequence", "tensor<fp32, [2, 1, 1]> x",
         "tensor<fp32, [2, 1, 1]> o, tensor<fp32, [1, 1, 1]> h, tensor<fp32, [1, 1, 1]> c = lstm(x = x, " + init + ", " + weights +
             ", output_sequence = bool(true));",
         {{"x", A({2, 1, 1}, {0.5, 0.25})}}, {{"o", {{2, 1, 1}, {a, b}}}, {"h", {{1, 1, 1}, {b}}}, {"c", {{1, 1, 1}, {std::tanh(0.25)}}}},
         "ios17", 1e-5},
        {"bidirectional last step", "tensor<fp32, [2, 1, 1]> x",
         "tensor<fp32, [1, 1, 2]> o, tensor<fp32, [1, 1, 2]> h, tensor<fp32, [1, 1, 2]> c = lstm(x = x, " + init2 + ", " + weights +
             back + ", direction = string(\"bidirectional\"));",
         {{"x", A({2, 1, 1}, {0.5, 0.25})}},
         {{"o", {{1, 1, 2}, {b, std::tanh(c1)}}}, {"h", {{1, 1, 2}, {b, std::tanh(c1)}}}, {"c", {{1, 1, 2}, {std::tanh(0.25), c1}}}},
         "ios17", 1e-5},
    });
}

TEST_F(InterpreterOperations, SymbolicDimensionsFollowTheInput) {
    run({
        {"a dimension named in the signature", "tensor<fp32, [1, n]> x", "tensor<fp32, [1, n]> y = mul(x = x, y = fp32(2.0));",
         {{"x", A({1, 5}, {1, 2, 3, 4, 5})}}, {{"y", {{1, 5}, {2, 4, 6, 8, 10}}}}},
    });
}

}  // namespace
}  // namespace platform
