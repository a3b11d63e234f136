// Matrix products and convolutions through the program interpreter against the
// same OpenBLAS call made directly, on the sizes of one encoder layer
// (1024 × 1024 weights, 188 frames). The interpreter's overhead (input and
// output conversion, planning of the call) should stay within 10 %.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLProgramBuilder.hpp"

namespace {

using platform::MLProgramBuilder;
using B = MLProgramBuilder;

constexpr std::int64_t kFrames = 188;
constexpr std::int64_t kWidth = 1024;

std::vector<double> randomValues(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> out(count);
    for (auto& v : out) v = static_cast<float>(d(random));
    return out;
}

// A scratch folder for the bundles, removed when the program ends.
struct ScratchFolder {
    ScratchFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "tolvane-ml-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

std::filesystem::path scratch() {
    static const ScratchFolder folder;
    return folder.path;
}

struct Fixture {
    std::shared_ptr<platform::MLModel> model;
    std::shared_ptr<platform::MLMultiArray> input;
    std::vector<float> x, w, bias, out;
};

// op: "linear", "matmul" or "conv" (pointwise over [1, 1024, 188]).
Fixture makeFixture(const std::string& op) {
    Fixture f;
    const auto weights = randomValues(static_cast<std::size_t>(kWidth * kWidth), 1);
    const auto bias = randomValues(static_cast<std::size_t>(kWidth), 2);
    const auto x = randomValues(static_cast<std::size_t>(kFrames * kWidth), 3);
    B builder;
    auto& fn = builder.function("main", "ios17");
    std::vector<std::int64_t> inputShape{kFrames, kWidth};
    if (op == "linear") {
        fn.input("x", "fp32", B::dims({kFrames, kWidth}));
        fn.constant("w", B::Value::floats({kWidth, kWidth}, weights), true);
        fn.constant("b", B::Value::floats({kWidth}, bias), true);
        fn.op("linear", {{"x", "x"}, {"weight", "w"}, {"bias", "b"}}, {"y", "fp32", B::dims({kFrames, kWidth})});
    } else if (op == "matmul") {
        fn.input("x", "fp32", B::dims({kFrames, kWidth}));
        fn.constant("w", B::Value::floats({kWidth, kWidth}, weights), true);
        fn.op("matmul", {{"x", "x"}, {"y", "w"}}, {"y", "fp32", B::dims({kFrames, kWidth})});
    } else {
        inputShape = {1, kWidth, kFrames};
        fn.input("x", "fp32", B::dims({1, kWidth, kFrames}));
        fn.constant("w", B::Value::floats({kWidth, kWidth, 1}, weights), true);
        fn.op("conv", {{"x", "x"}, {"weight", "w"}}, {"y", "fp32", B::dims({1, kWidth, kFrames})});
    }
    fn.output("y");
    const auto bundle = scratch() / (op + ".mlmodelc");
    builder.write(bundle);
    f.model = platform::MLModel::load(bundle);
    f.input = std::make_shared<platform::MLMultiArray>(inputShape, platform::MLMultiArrayDataType::float32);
    auto* memory = static_cast<float*>(f.input->dataPointer());
    for (std::size_t k = 0; k < x.size(); ++k) memory[k] = static_cast<float>(x[k]);
    f.x.assign(x.begin(), x.end());
    f.w.assign(weights.begin(), weights.end());
    f.bias.assign(bias.begin(), bias.end());
    f.out.resize(static_cast<std::size_t>(kFrames * kWidth));
    return f;
}

void runInterpreter(benchmark::State& state, const std::string& op) {
    auto f = makeFixture(op);
    platform::MLDictionaryFeatureProvider input({{"x", platform::MLFeatureValue::fromMultiArray(f.input)}});
    for (auto _ : state) {
        auto result = f.model->prediction(input);
        benchmark::DoNotOptimize(result);
    }
}

void BM_LinearInterpreter(benchmark::State& state) { runInterpreter(state, "linear"); }
void BM_MatmulInterpreter(benchmark::State& state) { runInterpreter(state, "matmul"); }
void BM_ConvInterpreter(benchmark::State& state) { runInterpreter(state, "conv"); }

void BM_LinearDirect(benchmark::State& state) {
    auto f = makeFixture("linear");
    for (auto _ : state) {
        for (std::int64_t r = 0; r < kFrames; ++r) std::copy(f.bias.begin(), f.bias.end(), f.out.begin() + r * kWidth);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, kFrames, kWidth, kWidth, 1.0f, f.x.data(), kWidth, f.w.data(), kWidth,
                    1.0f, f.out.data(), kWidth);
        benchmark::DoNotOptimize(f.out.data());
    }
}

void BM_MatmulDirect(benchmark::State& state) {
    auto f = makeFixture("matmul");
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kFrames, kWidth, kWidth, 1.0f, f.x.data(), kWidth, f.w.data(), kWidth,
                    0.0f, f.out.data(), kWidth);
        benchmark::DoNotOptimize(f.out.data());
    }
}

void BM_ConvDirect(benchmark::State& state) {
    auto f = makeFixture("conv");
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kWidth, kFrames, kWidth, 1.0f, f.w.data(), kWidth, f.x.data(), kFrames,
                    0.0f, f.out.data(), kFrames);
        benchmark::DoNotOptimize(f.out.data());
    }
}

BENCHMARK(BM_LinearInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatmulInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatmulDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvDirect)->Unit(benchmark::kMillisecond);

}  // namespace
