// The program parser and the weight reader take untrusted bundles: a seed
// corpus and a bounded number of random mutations of it (fixed seed) must
// produce either a model or an MLModelError, never a crash or another failure.

#include <gtest/gtest.h>

#include <random>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "platform/ml/MilInterpreter.hpp"
#include "platform/ml/MilProgram.hpp"
#include "platform/ml/MilWeights.hpp"

namespace platform {
namespace {

using B = MLProgramBuilder;

class MemoryWeights final : public mil::WeightResolver {
public:
    explicit MemoryWeights(std::vector<std::uint8_t> bytes) : WeightResolver({}), bytes_(std::move(bytes)) {}
    std::shared_ptr<mil::WeightFile> resolve(const std::string&) override { return mil::WeightFile::fromBytes(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<B> seedModels() {
    std::vector<B> models;
    {
        B b;
        auto& f = b.function("main", "ios17");
        f.input("x", "fp32", {"1", "n"});
        f.constant("w", B::Value::floats({3, 2}, {1, 2, 3, 4, 5, 6}), true);
        f.constant("h", B::Value::tensor("fp16", {2}, {0.5, 1.5}), true);
        f.constant("perm", B::Value::ints({1, 0}));
        f.op("transpose", {{"x", "x"}, {"perm", "perm"}}, {"t", "fp32", {"n", "1"}});
        f.constant("axis", B::Value::scalar("int32", -1));
        f.op("concat", {{"values", std::vector<std::string>{"x", "x"}}, {"axis", "axis"}}, {"c", "fp32", {"1", "?"}});
        f.op("linear", {{"x", "x"}, {"weight", "w"}}, {"y", "fp32", B::dims({1, 3})});
        f.output("y");
        models.push_back(b);
    }
    {
        B b;
        auto& f = b.function("main", "ios16");
        f.input("x", "fp32", B::dims({1, 2}));
        f.constant("q", B::Value::tensor("int8", {2, 2}, {-2, 0, 2, 4}), true);
        f.constant("zp", B::Value::tensor("int8", {2}, {0, 2}));
        f.constant("scale", B::Value::tensor("fp32", {2}, {0.5, 0.25}));
        f.constant("axis", B::Value::scalar("int32", 0));
        f.op("constexpr_affine_dequantize", {{"quantized_data", "q"}, {"zero_point", "zp"}, {"scale", "scale"}, {"axis", "axis"}},
             {"w", "fp32", B::dims({2, 2})});
        f.constant("lut", B::Value::tensor("fp32", {4}, {0, 0.5, 2, -1}));
        f.constant("idx", B::Value::tensor("uint8", {1}, {201}), true);
        f.constant("shape", B::Value::tensor("uint32", {2}, {2, 2}));
        f.op("constexpr_lut_to_dense", {{"lut", "lut"}, {"indices", "idx"}, {"shape", "shape"}}, {"v", "fp32", B::dims({2, 2})});
        f.constant("axes", B::Value::ints({0, 1}));
        f.op("expand_dims", {{"x", "x"}, {"axes", "axes"}}, {"e", "fp32", B::dims({1, 1, 1, 2})});
        f.op("linear", {{"x", "x"}, {"weight", "v"}}, {"y", "fp32", B::dims({1, 2})});
        f.output("y");
        models.push_back(b);
    }
    {
        B b;
        auto& f = b.function("main", "ios18");
        f.state("k", "fp16", {1, 4});
        f.input("x", "fp16", B::dims({1, 4}));
        f.op("read_state", {{"input", "k"}}, {"r", "fp16", B::dims({1, 4})});
        f.constant("d", B::Value::tensor("uint4", {1, 4}, {1, 2, 3, 4}), true);
        f.constant("s", B::Value::tensor("fp16", {1, 2}, {0.5, 2}));
        f.op("constexpr_blockwise_shift_scale", {{"data", "d"}, {"scale", "s"}}, {"w", "fp16", B::dims({1, 4})});
        f.op("add", {{"x", "r"}, {"y", "w"}}, {"n", "fp16", B::dims({1, 4})});
        f.op("coreml_update_state", {{"state", "k"}, {"value", "n"}}, {"y", "fp16", B::dims({1, 4})});
        f.output("y");
        models.push_back(b);
    }
    return models;
}

template <typename Bytes>
Bytes mutate(const Bytes& seed, std::mt19937& random) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
        const std::size_t size = out.size();
        const std::size_t at = size == 0 ? 0 : random() % size;
        switch (random() % 6) {
            case 0:
                if (size > 0) out[at] = static_cast<typename Bytes::value_type>(random());
                break;
            case 1:
                if (size > 0) out[at] ^= static_cast<typename Bytes::value_type>(1u << (random() % 8));
                break;
            case 2: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<typename Bytes::value_type>(random())); break;
            case 3:
                if (size > 0) out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(std::min(size, at + 1 + random() % 16)));
                break;
            case 4: out.resize(at); break;
            default: {
                // Copies a slice somewhere else (duplicates tokens, records, brackets).
                if (size == 0) break;
                const std::size_t from = random() % size;
                const std::size_t length = std::min<std::size_t>(size - from, 1 + random() % 32);
                Bytes slice(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(from + length));
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), slice.begin(), slice.end());
            }
        }
    }
    return out;
}

// Parses and plans the program over the weights; only MLModelError may escape.
void load(const std::string& text, const std::vector<std::uint8_t>& weights) {
    try {
        const mil::Program program = mil::parseProgram(text);
        MemoryWeights resolver(weights);
        mil::checkFunction(program, program.functions.front().name, resolver);
    } catch (const MLModelError&) {
    }
}

TEST(MutatedInputs, SeedBundlesLoad) {
    for (const auto& model : seedModels()) {
        const mil::Program program = mil::parseProgram(model.programText());
        MemoryWeights resolver(model.weightBytes());
        EXPECT_NO_THROW(mil::checkFunction(program, "main", resolver));
    }
}

TEST(MutatedInputs, MutatedProgramsAndWeightsNeverCrash) {
    std::mt19937 random(20241216);
    const auto models = seedModels();
    for (int round = 0; round < 1500; ++round) {
        const auto& model = models[static_cast<std::size_t>(round) % models.size()];
        const std::string text = model.programText();
        const auto weights = model.weightBytes();
        load(mutate(text, random), weights);
        load(text, mutate(weights, random));
    }
}

TEST(MutatedInputs, DeepNestingAndHugeShapesAreRejected) {
    const std::string deep = "program(1.0)\n{ func main<ios17>(tensor<fp32, [1]> x) { tensor<fp32, [1]> y = const()[val = tensor<fp32, [1]>(" +
                             std::string(5000, '[') + "1" + std::string(5000, ']') + ")]; } -> (y); }";
    const std::string huge = "program(1.0)\n{ func main<ios17>(tensor<fp32, [1]> x) { tensor<fp32, [4294967296, 4294967296]> y = const()[val = tensor<fp32, [4294967296, 4294967296]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))]; } -> (y); }";
    for (const auto& text : {deep, huge}) {
        try {
            const mil::Program program = mil::parseProgram(text);
            MemoryWeights resolver(seedModels().front().weightBytes());
            mil::checkFunction(program, "main", resolver);
            ADD_FAILURE() << "accepted";
        } catch (const MLModelError& e) {
            EXPECT_TRUE(e.errorCase() == MLModelError::Case::malformedProgram || e.errorCase() == MLModelError::Case::shapeMismatch)
                << e.description();
        }
    }
}

}  // namespace
}  // namespace platform
