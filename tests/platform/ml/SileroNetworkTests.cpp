// The interpreter against a real, trained network: the Silero voice-activity
// network converted from its published ONNX file, run window by window next
// to ONNX Runtime on the same signals. Skipped, with the reason, when
// scripts/fetch-silero-vad has not fetched the network and the runtime.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/silero/SileroNetwork.hpp"
#include "tests/support/TempState.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::SileroFiles;

constexpr int kRate = 16000;
constexpr int kHop = 512;
constexpr int kContext = 64;
constexpr int kStateValues = 256;
constexpr std::size_t kRunSamples = 30 * kRate;

// Our interpreter over the signal, the way the reference script runs it.
struct OurRun {
    std::vector<float> probabilities;
    std::vector<std::vector<float>> states;
};

OurRun runInterpreter(MLModel& model, const std::vector<float>& samples) {
    OurRun run;
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, kContext + kHop}, MLMultiArrayDataType::float32);
    auto state = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 128}, MLMultiArrayDataType::float32);
    auto* window = static_cast<float*>(input->dataPointer());
    std::fill_n(window, kContext + kHop, 0.0F);
    std::fill_n(static_cast<float*>(state->dataPointer()), kStateValues, 0.0F);
    for (std::size_t w = 0; (w + 1) * kHop <= samples.size(); ++w) {
        std::copy_n(window + kHop, kContext, window);
        std::copy_n(samples.data() + w * kHop, kHop, window + kContext);
        const MLDictionaryFeatureProvider features({{"input", MLFeatureValue::fromMultiArray(input)},
                                                    {"state", MLFeatureValue::fromMultiArray(state)}});
        const auto output = model.prediction(features);
        const auto probability = output->featureValue("output")->multiArrayValue();
        const auto next = output->featureValue("stateN")->multiArrayValue();
        run.probabilities.push_back(static_cast<float>(probability->value(0)));
        std::vector<float> values(kStateValues);
        for (int k = 0; k < kStateValues; ++k) values[static_cast<std::size_t>(k)] = static_cast<float>(next->value(k));
        std::copy(values.begin(), values.end(), static_cast<float*>(state->dataPointer()));
        run.states.push_back(std::move(values));
    }
    return run;
}

std::vector<float> noise(float amplitude, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
    std::vector<float> samples(kRunSamples);
    for (auto& s : samples) s = amplitude * uniform(generator);
    return samples;
}

// A paragraph spoken by espeak-ng, repeated with short pauses to fill the run.
std::vector<float> speech(const fs::path& scratch) {
    const auto spoken = tolvane::testing::spokenSamples(
        "The quick brown fox jumps over the lazy dog. Speech recognition turns spoken words into text on the device. "
        "Every recording is kept in a searchable library.",
        scratch);
    std::vector<float> samples;
    while (samples.size() < kRunSamples) {
        samples.insert(samples.end(), spoken.begin(), spoken.end());
        samples.insert(samples.end(), kRate / 4, 0.0F);
    }
    samples.resize(kRunSamples);
    return samples;
}

// Root mean square of each window's new samples.
std::vector<double> windowLevels(const std::vector<float>& samples) {
    std::vector<double> levels;
    for (std::size_t w = 0; (w + 1) * kHop <= samples.size(); ++w) {
        double sum = 0;
        for (int k = 0; k < kHop; ++k) sum += double(samples[w * kHop + std::size_t(k)]) * samples[w * kHop + std::size_t(k)];
        levels.push_back(std::sqrt(sum / kHop));
    }
    return levels;
}

struct InputSet {
    std::vector<float> samples;
    OurRun ours;
    tolvane::testing::ReferenceRun reference;
};

class SileroNetworkTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto files = tolvane::testing::sileroFiles();
        if (!files) return;
        scratch_ = new tolvane::testing::TempState();
        const fs::path bundle = scratch_->tmp() / "silero-window.mlmodelc";
        conversion_ = tolvane::testing::convertSileroWindow(*files, bundle);
        if (!conversion_.succeeded) return;
        auto model = MLModel::load(bundle);
        const auto spoken = speech(scratch_->tmp());
        std::vector<float> noisySpeech = spoken;
        const auto hiss = noise(0.01F, 7);
        for (std::size_t k = 0; k < noisySpeech.size(); ++k) noisySpeech[k] += hiss[k];
        const std::vector<std::pair<std::string, std::vector<float>>> signals{
            {"espeak-ng speech", spoken},
            {"silence", std::vector<float>(kRunSamples, 0.0F)},
            {"white noise 0.001", noise(0.001F, 1)},
            {"white noise 0.01", noise(0.01F, 2)},
            {"white noise 0.1", noise(0.1F, 3)},
            {"white noise 0.5", noise(0.5F, 4)},
            {"speech with noise 0.01", noisySpeech},
        };
        chunkConversion_ = tolvane::testing::convertSileroChunk(*files, scratch_->tmp() / "silero-chunk.mlmodelc");
        sets_ = new std::map<std::string, InputSet>();
        for (const auto& [name, samples] : signals) {
            InputSet set;
            set.samples = samples;
            set.ours = runInterpreter(*model, samples);
            set.reference = tolvane::testing::runOnnxRuntime(*files, samples, scratch_->tmp() / "reference");
            sets_->emplace(name, std::move(set));
        }
    }

    static void TearDownTestSuite() {
        delete sets_;
        sets_ = nullptr;
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override {
        const std::string reason = tolvane::testing::sileroUnavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        ASSERT_TRUE(conversion_.succeeded) << conversion_.standardError;
        ASSERT_NE(sets_, nullptr);
    }

    static inline tolvane::testing::TempState* scratch_ = nullptr;
    static inline tolvane::testing::ToolRun conversion_;
    static inline tolvane::testing::ToolRun chunkConversion_;
    static inline std::map<std::string, InputSet>* sets_ = nullptr;
};

TEST_F(SileroNetworkTests, ProbabilitiesAndStatesMatchOnnxRuntime) {
    for (const auto& [name, set] : *sets_) {
        SCOPED_TRACE(name);
        ASSERT_EQ(set.ours.probabilities.size(), kRunSamples / kHop);
        ASSERT_EQ(set.reference.probabilities.size(), set.ours.probabilities.size());
        double probabilityDifference = 0;
        double stateDifference = 0;
        for (std::size_t w = 0; w < set.ours.probabilities.size(); ++w) {
            probabilityDifference = std::max(probabilityDifference,
                                             std::fabs(double(set.ours.probabilities[w]) - set.reference.probabilities[w]));
            for (int k = 0; k < kStateValues; ++k) {
                stateDifference = std::max(stateDifference, std::fabs(double(set.ours.states[w][std::size_t(k)]) -
                                                                      set.reference.states[w][std::size_t(k)]));
            }
        }
        std::printf("%-24s %zu windows: largest probability difference %.3g, largest state difference %.3g\n", name.c_str(),
                    set.ours.probabilities.size(), probabilityDifference, stateDifference);
        EXPECT_LE(probabilityDifference, 1e-4);
        EXPECT_LE(stateDifference, 1e-3);
    }
}

TEST_F(SileroNetworkTests, TrainedNetworkTellsSpeechFromSilence) {
    // Windows whose level shows speech (the quietest speech windows are mostly
    // the edges of words) score above 0.5 in most cases.
    const InputSet& spoken = sets_->at("espeak-ng speech");
    const auto levels = windowLevels(spoken.samples);
    const double loudest = *std::max_element(levels.begin(), levels.end());
    std::size_t speechWindows = 0, detected = 0;
    for (std::size_t w = 0; w < levels.size(); ++w) {
        if (levels[w] < 0.1 * loudest) continue;
        ++speechWindows;
        if (spoken.ours.probabilities[w] > 0.5F) ++detected;
    }
    std::printf("speech: %zu of %zu windows holding speech score above 0.5\n", detected, speechWindows);
    ASSERT_GT(speechWindows, levels.size() / 3);
    EXPECT_GT(detected, speechWindows * 8 / 10);

    const InputSet& silence = sets_->at("silence");
    const float highest = *std::max_element(silence.ours.probabilities.begin(), silence.ours.probabilities.end());
    std::printf("silence: highest probability %.3g\n", double(highest));
    EXPECT_LT(highest, 0.1F);
}

TEST_F(SileroNetworkTests, ChunkInterfaceScoresEightWindowsCarryingTheState) {
    // The detector's interface: 64 samples of context and 4,096 new ones; the
    // largest of the eight window probabilities and the state after the last.
    ASSERT_TRUE(chunkConversion_.succeeded) << chunkConversion_.standardError;
    auto model = MLModel::load(scratch_->tmp() / "silero-chunk.mlmodelc");
    const InputSet& spoken = sets_->at("espeak-ng speech");
    constexpr int kChunk = 4096;
    auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, kContext + kChunk}, MLMultiArrayDataType::float32);
    auto hidden = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128}, MLMultiArrayDataType::float32);
    auto cell = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128}, MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(audio->dataPointer());
    std::fill_n(samples, kContext + kChunk, 0.0F);
    std::fill_n(static_cast<float*>(hidden->dataPointer()), 128, 0.0F);
    std::fill_n(static_cast<float*>(cell->dataPointer()), 128, 0.0F);
    double probabilityDifference = 0, stateDifference = 0;
    const std::size_t chunks = spoken.samples.size() / kChunk;
    for (std::size_t c = 0; c < chunks; ++c) {
        std::copy_n(samples + kChunk, kContext, samples);
        std::copy_n(spoken.samples.data() + c * kChunk, kChunk, samples + kContext);
        const MLDictionaryFeatureProvider features({{"audio_input", MLFeatureValue::fromMultiArray(audio)},
                                                    {"hidden_state", MLFeatureValue::fromMultiArray(hidden)},
                                                    {"cell_state", MLFeatureValue::fromMultiArray(cell)}});
        const auto output = model->prediction(features);
        const auto first = spoken.reference.probabilities.begin() + std::ptrdiff_t(c * 8);
        const float expected = *std::max_element(first, first + 8);
        probabilityDifference = std::max(probabilityDifference,
                                         std::fabs(output->featureValue("vad_output")->multiArrayValue()->value(0) - expected));
        const auto& last = spoken.reference.states[c * 8 + 7];
        const auto newHidden = output->featureValue("new_hidden_state")->multiArrayValue();
        const auto newCell = output->featureValue("new_cell_state")->multiArrayValue();
        for (int k = 0; k < 128; ++k) {
            stateDifference = std::max(stateDifference, std::fabs(newHidden->value(k) - last[std::size_t(k)]));
            stateDifference = std::max(stateDifference, std::fabs(newCell->value(k) - last[std::size_t(128 + k)]));
            static_cast<float*>(hidden->dataPointer())[k] = static_cast<float>(newHidden->value(k));
            static_cast<float*>(cell->dataPointer())[k] = static_cast<float>(newCell->value(k));
        }
    }
    std::printf("chunk interface, %zu chunks: largest probability difference %.3g, largest state difference %.3g\n", chunks,
                probabilityDifference, stateDifference);
    EXPECT_LE(probabilityDifference, 1e-4);
    EXPECT_LE(stateDifference, 1e-3);
}

}  // namespace
}  // namespace platform
