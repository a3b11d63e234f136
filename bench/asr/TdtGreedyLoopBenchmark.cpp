// The token-and-duration greedy loop per encoder frame on models of the real
// Parakeet shapes (encoder width 1024, prediction network 640 wide with two
// LSTM layers, 8,193 tokens and 5 duration classes out of the joint), written
// as program bundles and run by the interpreter, side by side with the same
// arithmetic done by direct OpenBLAS calls. Recorded, not a gate.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <tuple>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/asr/EncoderFrameView.hpp"
#include "speech/asr/TdtDecoderV3.hpp"
#include "speech/asr/TdtModelInference.hpp"

namespace {

using platform::MLProgramBuilder;
using B = MLProgramBuilder;

constexpr std::int64_t kEncoder = 1024;
constexpr std::int64_t kHidden = 640;
constexpr std::int64_t kVocabulary = 8193;  // 8192 tokens and the blank
constexpr std::int64_t kDurations = 5;
constexpr std::int64_t kOutputs = kVocabulary + kDurations;
constexpr std::int64_t kGates = 4 * kHidden;
constexpr int kFrames = 188;
constexpr int kBlank = 8192;
// Added to the blank's logit so that about a third of the frames emit a token.
constexpr double kBlankBias = 2.0;

std::vector<double> randomValues(std::size_t count, unsigned seed, double scale) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> d(-scale, scale);
    std::vector<double> out(count);
    for (auto& v : out) v = static_cast<float>(d(random));
    return out;
}

std::vector<float> asFloats(const std::vector<double>& values) { return {values.begin(), values.end()}; }

struct ScratchFolder {
    ScratchFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "tolvane-asr-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// Weights shared by the bundles and the direct arithmetic.
struct Weights {
    std::vector<double> embedding = randomValues(kVocabulary * kHidden, 1, 0.5);
    std::vector<double> wih1 = randomValues(kGates * kHidden, 2, 0.05), whh1 = randomValues(kGates * kHidden, 3, 0.05);
    std::vector<double> bias1 = randomValues(kGates, 4, 0.1);
    std::vector<double> wih2 = randomValues(kGates * kHidden, 5, 0.05), whh2 = randomValues(kGates * kHidden, 6, 0.05);
    std::vector<double> bias2 = randomValues(kGates, 7, 0.1);
    std::vector<double> encProj = randomValues(kHidden * kEncoder, 8, 0.05), encBias = randomValues(kHidden, 9, 0.1);
    std::vector<double> decProj = randomValues(kHidden * kHidden, 10, 0.05), decBias = randomValues(kHidden, 11, 0.1);
    std::vector<double> out = randomValues(kOutputs * kHidden, 12, 0.1);
    std::vector<double> outBias = [] {
        auto bias = randomValues(kOutputs, 13, 0.1);
        bias[kBlank] += kBlankBias;
        return bias;
    }();
    std::vector<double> encoder = randomValues(kEncoder * kFrames, 14, 1.0);  // [1, 1024, 188]
};

const Weights& weights() {
    static const Weights w;
    return w;
}

std::shared_ptr<platform::MLModel> writeDecoder(const std::filesystem::path& folder) {
    const Weights& w = weights();
    B builder;
    auto& f = builder.function("main", "ios17");
    f.input("targets", "int32", B::dims({1, 1}));
    f.input("h_in", "fp32", B::dims({2, 1, kHidden}));
    f.input("c_in", "fp32", B::dims({2, 1, kHidden}));
    f.constant("embedding", B::Value::floats({kVocabulary, kHidden}, w.embedding), true);
    f.constant("wih1", B::Value::floats({kGates, kHidden}, w.wih1), true);
    f.constant("whh1", B::Value::floats({kGates, kHidden}, w.whh1), true);
    f.constant("bias1", B::Value::floats({kGates}, w.bias1), true);
    f.constant("wih2", B::Value::floats({kGates, kHidden}, w.wih2), true);
    f.constant("whh2", B::Value::floats({kGates, kHidden}, w.whh2), true);
    f.constant("bias2", B::Value::floats({kGates}, w.bias2), true);
    f.constant("axis0", B::Value::scalar("int32", 0));
    f.constant("stateShape", B::Value::ints({1, kHidden}));
    f.constant("first", B::Value::ints({0, 0, 0}));
    f.constant("firstEnd", B::Value::ints({1, 1, kHidden}));
    f.constant("second", B::Value::ints({1, 0, 0}));
    f.constant("secondEnd", B::Value::ints({2, 1, kHidden}));
    f.constant("perm", B::Value::ints({1, 2, 0}));
    f.op("gather", {{"x", "embedding"}, {"indices", "targets"}, {"axis", "axis0"}},
         {"x1", "fp32", B::dims({1, 1, kHidden})});
    for (const auto& [layer, begin, end] :
         {std::tuple{"1", "first", "firstEnd"}, std::tuple{"2", "second", "secondEnd"}}) {
        const std::string l = layer;
        for (const std::string kind : {"h", "c"}) {
            f.op("slice_by_index", {{"x", kind + "_in"}, {"begin", begin}, {"end", end}},
                 {kind + "0s" + l, "fp32", B::dims({1, 1, kHidden})});
            f.op("reshape", {{"x", kind + "0s" + l}, {"shape", "stateShape"}},
                 {kind + "0_" + l, "fp32", B::dims({1, kHidden})});
        }
        f.op("lstm",
             {{"x", "x" + l},
              {"initial_h", "h0_" + l},
              {"initial_c", "c0_" + l},
              {"weight_ih", "wih" + l},
              {"weight_hh", "whh" + l},
              {"bias", "bias" + l}},
             std::vector<B::Output>{{l == "1" ? "x2" : "y", "fp32", B::dims({1, 1, kHidden})},
                                    {"h" + l, "fp32", B::dims({1, 1, kHidden})},
                                    {"c" + l, "fp32", B::dims({1, 1, kHidden})}});
    }
    f.op("concat", {{"values", std::vector<std::string>{"h1", "h2"}}, {"axis", "axis0"}},
         {"h_out", "fp32", B::dims({2, 1, kHidden})});
    f.op("concat", {{"values", std::vector<std::string>{"c1", "c2"}}, {"axis", "axis0"}},
         {"c_out", "fp32", B::dims({2, 1, kHidden})});
    f.op("transpose", {{"x", "y"}, {"perm", "perm"}}, {"decoder", "fp32", B::dims({1, kHidden, 1})});
    f.output("decoder").output("h_out").output("c_out");
    builder.write(folder / "Decoder.mlmodelc");
    return platform::MLModel::load(folder / "Decoder.mlmodelc");
}

std::shared_ptr<platform::MLModel> writeJoint(const std::filesystem::path& folder) {
    const Weights& w = weights();
    B builder;
    auto& f = builder.function("main", "ios17");
    f.input("encoder_step", "fp32", B::dims({1, kEncoder, 1}));
    f.input("decoder_step", "fp32", B::dims({1, kHidden, 1}));
    f.constant("encProj", B::Value::floats({kHidden, kEncoder}, w.encProj), true);
    f.constant("encBias", B::Value::floats({kHidden}, w.encBias), true);
    f.constant("decProj", B::Value::floats({kHidden, kHidden}, w.decProj), true);
    f.constant("decBias", B::Value::floats({kHidden}, w.decBias), true);
    f.constant("out", B::Value::floats({kOutputs, kHidden}, w.out), true);
    f.constant("outBias", B::Value::floats({kOutputs}, w.outBias), true);
    f.constant("encShape", B::Value::ints({1, kEncoder}));
    f.constant("decShape", B::Value::ints({1, kHidden}));
    f.constant("scalarShape", B::Value::ints({1, 1, 1}));
    f.constant("tokBegin", B::Value::ints({0, 0}));
    f.constant("tokEnd", B::Value::ints({1, kVocabulary}));
    f.constant("durBegin", B::Value::ints({0, kVocabulary}));
    f.constant("durEnd", B::Value::ints({1, kOutputs}));
    f.constant("axis1", B::Value::scalar("int32", 1));
    f.constant("axes1", B::Value::ints({1}));
    f.constant("keep", B::Value::boolean(true));
    f.op("reshape", {{"x", "encoder_step"}, {"shape", "encShape"}}, {"e0", "fp32", B::dims({1, kEncoder})});
    f.op("reshape", {{"x", "decoder_step"}, {"shape", "decShape"}}, {"d0", "fp32", B::dims({1, kHidden})});
    f.op("linear", {{"x", "e0"}, {"weight", "encProj"}, {"bias", "encBias"}}, {"e", "fp32", B::dims({1, kHidden})});
    f.op("linear", {{"x", "d0"}, {"weight", "decProj"}, {"bias", "decBias"}}, {"d", "fp32", B::dims({1, kHidden})});
    f.op("add", {{"x", "e"}, {"y", "d"}}, {"s", "fp32", B::dims({1, kHidden})});
    f.op("relu", {{"x", "s"}}, {"r", "fp32", B::dims({1, kHidden})});
    f.op("linear", {{"x", "r"}, {"weight", "out"}, {"bias", "outBias"}}, {"logits", "fp32", B::dims({1, kOutputs})});
    f.op("slice_by_index", {{"x", "logits"}, {"begin", "tokBegin"}, {"end", "tokEnd"}},
         {"tok", "fp32", B::dims({1, kVocabulary})});
    f.op("slice_by_index", {{"x", "logits"}, {"begin", "durBegin"}, {"end", "durEnd"}},
         {"dur", "fp32", B::dims({1, kDurations})});
    f.op("softmax", {{"x", "tok"}, {"axis", "axis1"}}, {"probs", "fp32", B::dims({1, kVocabulary})});
    f.op("reduce_argmax", {{"x", "tok"}, {"axis", "axis1"}, {"keep_dims", "keep"}}, {"id", "int32", B::dims({1, 1})});
    f.op("reduce_max", {{"x", "probs"}, {"axes", "axes1"}, {"keep_dims", "keep"}}, {"p", "fp32", B::dims({1, 1})});
    f.op("reduce_argmax", {{"x", "dur"}, {"axis", "axis1"}, {"keep_dims", "keep"}}, {"k", "int32", B::dims({1, 1})});
    f.op("reshape", {{"x", "id"}, {"shape", "scalarShape"}}, {"token_id", "int32", B::dims({1, 1, 1})});
    f.op("reshape", {{"x", "p"}, {"shape", "scalarShape"}}, {"token_prob", "fp32", B::dims({1, 1, 1})});
    f.op("reshape", {{"x", "k"}, {"shape", "scalarShape"}}, {"duration", "int32", B::dims({1, 1, 1})});
    f.output("token_id").output("token_prob").output("duration");
    builder.write(folder / "Joint.mlmodelc");
    return platform::MLModel::load(folder / "Joint.mlmodelc");
}

struct Models {
    ScratchFolder folder;
    std::shared_ptr<platform::MLModel> decoder = writeDecoder(folder.path);
    std::shared_ptr<platform::MLModel> joint = writeJoint(folder.path);
    std::shared_ptr<platform::MLMultiArray> encoder = [] {
        auto array = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, kEncoder, kFrames},
                                                              platform::MLMultiArrayDataType::float32);
        std::copy(weights().encoder.begin(), weights().encoder.end(), static_cast<float*>(array->dataPointer()));
        return array;
    }();
};

Models& models() {
    static Models m;
    return m;
}

// ---------------------------------------------------------------- direct arithmetic

struct Direct {
    std::vector<float> embedding = asFloats(weights().embedding);
    std::vector<float> wih[2] = {asFloats(weights().wih1), asFloats(weights().wih2)};
    std::vector<float> whh[2] = {asFloats(weights().whh1), asFloats(weights().whh2)};
    std::vector<float> bias[2] = {asFloats(weights().bias1), asFloats(weights().bias2)};
    std::vector<float> encProj = asFloats(weights().encProj), encBias = asFloats(weights().encBias);
    std::vector<float> decProj = asFloats(weights().decProj), decBias = asFloats(weights().decBias);
    std::vector<float> out = asFloats(weights().out), outBias = asFloats(weights().outBias);
    std::vector<float> encoder = asFloats(weights().encoder);

    std::vector<float> h = std::vector<float>(2 * kHidden), c = std::vector<float>(2 * kHidden);
    std::vector<float> decoderOut = std::vector<float>(kHidden), gates = std::vector<float>(kGates);
    std::vector<float> frame = std::vector<float>(kEncoder), e = std::vector<float>(kHidden),
                       d = std::vector<float>(kHidden);
    std::vector<float> logits = std::vector<float>(kOutputs);

    static float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

    void predict(int token) {
        const float* x = embedding.data() + static_cast<std::ptrdiff_t>(token) * kHidden;
        for (int layer = 0; layer < 2; ++layer) {
            float* hl = h.data() + layer * kHidden;
            float* cl = c.data() + layer * kHidden;
            std::copy(bias[layer].begin(), bias[layer].end(), gates.begin());
            cblas_sgemv(CblasRowMajor, CblasNoTrans, kGates, kHidden, 1.0f, wih[layer].data(), kHidden, x, 1, 1.0f,
                        gates.data(), 1);
            cblas_sgemv(CblasRowMajor, CblasNoTrans, kGates, kHidden, 1.0f, whh[layer].data(), kHidden, hl, 1, 1.0f,
                        gates.data(), 1);
            for (std::int64_t j = 0; j < kHidden; ++j) {
                const float i = sigmoid(gates[j]), f = sigmoid(gates[kHidden + j]), o = sigmoid(gates[2 * kHidden + j]);
                cl[j] = f * cl[j] + i * std::tanh(gates[3 * kHidden + j]);
                hl[j] = o * std::tanh(cl[j]);
            }
            x = hl;
        }
        std::copy(h.begin() + kHidden, h.end(), decoderOut.begin());
    }

    // token, probability, duration class
    std::tuple<int, float, int> joint(int t) {
        for (std::int64_t i = 0; i < kEncoder; ++i) frame[i] = encoder[i * kFrames + t];
        std::copy(encBias.begin(), encBias.end(), e.begin());
        cblas_sgemv(CblasRowMajor, CblasNoTrans, kHidden, kEncoder, 1.0f, encProj.data(), kEncoder, frame.data(), 1,
                    1.0f, e.data(), 1);
        std::copy(decBias.begin(), decBias.end(), d.begin());
        cblas_sgemv(CblasRowMajor, CblasNoTrans, kHidden, kHidden, 1.0f, decProj.data(), kHidden, decoderOut.data(), 1,
                    1.0f, d.data(), 1);
        for (std::int64_t j = 0; j < kHidden; ++j) e[j] = std::max(e[j] + d[j], 0.0f);
        std::copy(outBias.begin(), outBias.end(), logits.begin());
        cblas_sgemv(CblasRowMajor, CblasNoTrans, kOutputs, kHidden, 1.0f, out.data(), kHidden, e.data(), 1, 1.0f,
                    logits.data(), 1);
        const auto best = std::max_element(logits.begin(), logits.begin() + kVocabulary);
        float sum = 0;
        for (std::int64_t k = 0; k < kVocabulary; ++k) sum += std::exp(logits[k] - *best);
        const auto duration = std::max_element(logits.begin() + kVocabulary, logits.end());
        return {static_cast<int>(best - logits.begin()), 1.0f / sum,
                static_cast<int>(duration - logits.begin() - kVocabulary)};
    }

    // The decoder's main loop (blank runs, zero-duration tokens, symbols per
    // frame, the token limit) without the state hand-over, the emission
    // threshold and the language filters; returns the tokens emitted.
    int decode() {
        std::fill(h.begin(), h.end(), 0.0f);
        std::fill(c.begin(), c.end(), 0.0f);
        predict(kBlank);
        int emitted = 0, t = 0, lastEmission = -1, symbols = 0;
        while (t < kFrames) {
            auto [token, probability, duration] = joint(t);
            if (token != kBlank && duration == 0 && t == lastEmission && symbols >= 1) duration = 1;
            int next = t + (token == kBlank ? std::max(duration, 1) : duration);
            while (token == kBlank && next < kFrames) {
                t = next;
                std::tie(token, probability, duration) = joint(t);
                next = t + (token == kBlank ? std::max(duration, 1) : duration);
            }
            benchmark::DoNotOptimize(probability);
            if (next >= kFrames || token == kBlank) {
                t = next;
                continue;
            }
            if (++emitted > 150) break;
            predict(token);
            if (t == lastEmission ? ++symbols >= 10 : false) {
                next = std::min(next + 1, kFrames - 1);
                symbols = 0;
                lastEmission = -1;
            } else if (t != lastEmission) {
                lastEmission = t;
                symbols = 1;
            }
            t = next;
        }
        return std::min(emitted, 150);
    }
};

// ---------------------------------------------------------------- benchmarks

void BM_JointStepInterpreter(benchmark::State& state) {
    auto& m = models();
    const sonarith::EncoderFrameView view(m.encoder, kFrames, kEncoder);
    sonarith::TdtModelInference inference;
    auto buffers = sonarith::TdtJointStepBuffers::make(kEncoder, *m.joint);
    int t = 0;
    for (auto _ : state) {
        auto decision = inference.runJointPrepared(view, t, *m.joint, buffers, false);
        benchmark::DoNotOptimize(decision);
        t = (t + 1) % kFrames;
    }
}

void BM_JointStepDirect(benchmark::State& state) {
    Direct direct;
    int t = 0;
    for (auto _ : state) {
        auto decision = direct.joint(t);
        benchmark::DoNotOptimize(decision);
        t = (t + 1) % kFrames;
    }
}

void BM_GreedyWindowInterpreter(benchmark::State& state) {
    auto& m = models();
    sonarith::TdtDecoderV3 decoder(sonarith::ASRConfig{});
    std::size_t tokens = 0;
    for (auto _ : state) {
        sonarith::TdtDecoderState decoderState(2);
        const auto hypothesis = decoder.decodeWithTimings({.encoderOutput = m.encoder,
                                                           .encoderSequenceLength = kFrames,
                                                           .actualAudioFrames = kFrames,
                                                           .decoderModel = m.decoder,
                                                           .jointModel = m.joint},
                                                          decoderState);
        tokens = hypothesis.ySequence.size();
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

void BM_GreedyWindowDirect(benchmark::State& state) {
    Direct direct;
    int tokens = 0;
    for (auto _ : state) tokens = direct.decode();
    state.counters["tokens"] = tokens;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

BENCHMARK(BM_JointStepInterpreter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JointStepDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreedyWindowInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreedyWindowDirect)->Unit(benchmark::kMillisecond);

}  // namespace
