// Windowed powerset segmentation: windows and batches against a recording
// wrapper of the level-coded segmentation model, decoding against scripted
// function models, and the level-coded set end to end from a WAV file.

#include "speech/diarization/offline/OfflineSegmentationProcessor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"
#include "tests/speech/core/StderrCapture.hpp"
#include "tests/support/OfflineDiarizerTestModels.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Rows = std::vector<std::vector<float>>;

constexpr std::int64_t windowSamples = 160'000;

OfflineDiarizerConfig withStepRatio(double ratio) {
    OfflineDiarizerConfig config;
    config.segmentation.stepRatio = ratio;
    return config;
}

// A varying signal, so that every window's contents are distinct.
std::vector<float> ramp(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 7919) % 10007) / 10007.0f;
    return samples;
}

// One prediction as the model saw it.
struct Call {
    std::vector<std::int64_t> shape;
    const void* data = nullptr;
    std::vector<float> values;
};

// The level-coded model behind a wrapper that records every input.
class RecordingSegmentation {
public:
    explicit RecordingSegmentation(const fs::path& bundle) {
        const auto real = MLModel::load(bundle);
        model = MLModel::makeFunctionModel(real->modelDescription(), [this, real](const platform::MLFeatureProvider& input,
                                                                                   platform::MLState*) {
            const auto audio = input.featureValue("audio")->multiArrayValue();
            Call call{audio->shape(), audio->dataPointer(), {}};
            call.values.resize(static_cast<std::size_t>(audio->count()));
            for (std::int64_t i = 0; i < audio->count(); ++i) call.values[static_cast<std::size_t>(i)] = float(audio->value(i));
            {
                std::lock_guard guard(mutex_);
                calls_.push_back(std::move(call));
            }
            const auto output = real->prediction(input);
            std::map<std::string, MLFeatureValue> values;
            for (const auto& name : output->featureNames()) values[name] = *output->featureValue(name);
            return values;
        });
    }
    // Every call after the warm-up.
    std::vector<Call> batches() const {
        std::lock_guard guard(mutex_);
        return std::vector<Call>(calls_.begin() + 1, calls_.end());
    }

    std::shared_ptr<MLModel> model;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

struct ScriptOptions {
    bool twoDimensional = false;
    bool rejectsZeros = false;
    std::optional<MLMultiArrayDataType> dataType;
    std::optional<std::vector<std::int64_t>> shape;  // declared shape, replacing the natural one
    bool withoutArray = false;

    static ScriptOptions twoD() { return change([](auto& o) { o.twoDimensional = true; }); }
    static ScriptOptions zerosRejected() { return change([](auto& o) { o.rejectsZeros = true; }); }
    static ScriptOptions typed(MLMultiArrayDataType type) { return change([&](auto& o) { o.dataType = type; }); }
    static ScriptOptions shaped(std::vector<std::int64_t> shape) { return change([&](auto& o) { o.shape = shape; }); }
    static ScriptOptions noArray() { return change([](auto& o) { o.withoutArray = true; }); }

private:
    template <typename Change>
    static ScriptOptions change(Change apply) {
        ScriptOptions options;
        apply(options);
        return options;
    }
};

// A segmentation model that answers `rows` (frames × classes) for each window.
std::shared_ptr<MLModel> scripted(const platform::MLModelDescription& description, Rows rows, ScriptOptions options = {}) {
    return MLModel::makeFunctionModel(description, [rows, options](const platform::MLFeatureProvider& input, platform::MLState*) {
        const auto audio = input.featureValue("audio")->multiArrayValue();
        if (options.rejectsZeros) {
            bool allZero = true;
            for (std::int64_t i = 0; i < audio->count() && allZero; ++i) allZero = audio->value(i) == 0.0;
            if (allZero) throw std::runtime_error("zero input rejected");
        }
        std::map<std::string, MLFeatureValue> out;
        if (options.withoutArray) {
            out["score"] = MLFeatureValue::fromDouble(1.0);
            return out;
        }
        const std::int64_t batch = options.twoDimensional ? 1 : audio->shape()[0];
        const auto frames = static_cast<std::int64_t>(rows.size());
        const auto classes = static_cast<std::int64_t>(rows.front().size());
        std::vector<std::int64_t> shape = options.twoDimensional ? std::vector<std::int64_t>{frames, classes}
                                                                 : std::vector<std::int64_t>{batch, frames, classes};
        if (options.shape) shape = *options.shape;
        auto array = std::make_shared<MLMultiArray>(shape, options.dataType.value_or(MLMultiArrayDataType::float32));
        const std::int64_t perWindow = frames * classes;
        for (std::int64_t i = 0; i < std::min(array->count(), batch * perWindow); ++i) {
            array->setValue(i, rows[static_cast<std::size_t>((i % perWindow) / classes)][static_cast<std::size_t>(i % classes)]);
        }
        out["segments"] = MLFeatureValue::fromMultiArray(array);
        return out;
    });
}

class OfflineSegmentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        bundle_ = state_.root() / "Segmentation.mlmodelc";
        tolvane::testing::writeLevelSegmentationModel(bundle_);
        level_ = MLModel::load(bundle_);
    }

    std::string failure(const AudioSampleSource& source, const MLModel& model,
                        const OfflineDiarizerConfig& config = OfflineDiarizerConfig()) {
        try {
            (void)processor_.process(source, model, config);
        } catch (const OfflineDiarizationError& error) {
            return error.description();
        }
        return "no failure";
    }

    static bool logged(const platform::ScopedLogCapture& capture, const std::string& prefix) {
        for (const auto& message : capture.messages()) {
            if (message.starts_with(prefix)) return true;
        }
        return false;
    }

    tolvane::testing::TempState state_;
    fs::path bundle_;
    std::shared_ptr<MLModel> level_;
    OfflineSegmentationProcessor processor_;
};

TEST_F(OfflineSegmentationTest, WindowsStartEveryStepAndTheLastOnesArePaddedWithZeros) {
    RecordingSegmentation recording(bundle_);
    const ArrayAudioSampleSource source(ramp(25));
    tolvane::testing::StderrCapture stderrCapture(state_.root() / "stderr.txt");

    const auto output = processor_.process(source, *recording.model, OfflineDiarizerConfig());

    const std::string errorText = stderrCapture.text();
    stderrCapture.restore();
    EXPECT_EQ(output.numChunks, 13);
    EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}));
    EXPECT_EQ(output.numFrames, 250);
    EXPECT_EQ(output.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(output.frameDuration, 0.04);
    const auto batches = recording.batches();
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0].shape, (std::vector<std::int64_t>{13, 1, windowSamples}));
    const float* last = batches[0].values.data() + 12 * windowSamples;
    EXPECT_TRUE(std::equal(last, last + 16'000, source.samples.begin() + 24 * 16'000));
    EXPECT_TRUE(std::all_of(last + 16'000, last + windowSamples, [](float v) { return v == 0.0f; }));

    // One profiling line per run.
    std::size_t lines = 0;
    std::size_t at = 0;
    while ((at = errorText.find("[Profiling] ", at)) != std::string::npos) {
        ++lines;
        at += 1;
    }
    EXPECT_EQ(lines, 1U);
    EXPECT_THAT(errorText, ::testing::HasSubstr("[Profiling] Segmentation timings: windows=13 prepareTotal="));
}

TEST_F(OfflineSegmentationTest, EmptyAndOneSampleRecordings) {
    EXPECT_EQ(failure(ArrayAudioSampleSource({}), *level_), "No speech detected in audio");
    const auto one = processor_.process(ArrayAudioSampleSource({0.1f}), *level_, OfflineDiarizerConfig());
    EXPECT_EQ(one.numChunks, 1);
    EXPECT_EQ(one.chunkOffsets, std::vector<double>{0});
}

TEST_F(OfflineSegmentationTest, FortyWindowsRunAsBatchesOf32And8FromThePool) {
    RecordingSegmentation recording(bundle_);
    const auto output = processor_.process(ArrayAudioSampleSource(std::vector<float>(80 * 16'000, 0.1f)),
                                           *recording.model, OfflineDiarizerConfig());
    EXPECT_EQ(output.numChunks, 40);
    const auto batches = recording.batches();
    ASSERT_EQ(batches.size(), 2U);
    EXPECT_EQ(batches[0].shape[0], 32);
    EXPECT_EQ(batches[1].shape[0], 8);
    const auto pooled = [&](const std::string& key, std::int64_t n) {
        return processor_.memoryOptimizer->getPooledBuffer(key, {n, 1, windowSamples}, MLMultiArrayDataType::float32)
            ->dataPointer();
    };
    EXPECT_EQ(pooled("offline_segmentation_audio_32_160000", 32), batches[0].data);
    EXPECT_EQ(pooled("offline_segmentation_audio_8_160000", 8), batches[1].data);
}

TEST_F(OfflineSegmentationTest, EveryWindowEqualsAFreshReadWithOrWithoutOverlap) {
    const ArrayAudioSampleSource source(ramp(23.3));
    for (const double ratio : {1.0, 0.1}) {
        RecordingSegmentation recording(bundle_);
        OfflineSegmentationProcessor processor;
        const auto output = processor.process(source, *recording.model, withStepRatio(ratio));
        std::int64_t windowIndex = 0;
        for (const auto& batch : recording.batches()) {
            for (std::int64_t row = 0; row < batch.shape[0]; ++row, ++windowIndex) {
                const auto start = static_cast<std::int64_t>(output.chunkOffsets[static_cast<std::size_t>(windowIndex)] * 16000);
                std::vector<float> fresh(windowSamples, 0.0f);
                source.copySamples(fresh.data(), start, windowSamples);
                const float* seen = batch.values.data() + row * windowSamples;
                ASSERT_TRUE(std::equal(fresh.begin(), fresh.end(), seen)) << "ratio " << ratio << " window " << windowIndex;
            }
        }
        EXPECT_EQ(windowIndex, ratio == 1.0 ? 3 : 24);
        EXPECT_EQ(output.numChunks, windowIndex);
    }
}

TEST_F(OfflineSegmentationTest, FramesDecodeToTheirBestClassesSpeakers) {
    const Rows rows = {
        {0, 1, 2, 3, 9, 1, 1},   // class 4: speakers 0 and 1
        {8, 1, 2, 3, 1, 1, 1},   // class 0: silence
        {0, 1, 5, 3, 1, 5, 1},   // tie of 2 and 5: class 2
        {0, 4, 2, 3, 1, 1, 1},   // class 1: speaker 0
    };
    const auto model = scripted(level_->modelDescription(), rows);
    platform::ScopedLogCapture capture;
    const auto output = processor_.process(ArrayAudioSampleSource(std::vector<float>(16'000, 0.1f)), *model,
                                           OfflineDiarizerConfig());
    ASSERT_EQ(output.numChunks, 1);
    EXPECT_EQ(output.speakerWeights[0], (Rows{{1, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}));
    EXPECT_EQ(output.numFrames, 4);
    EXPECT_DOUBLE_EQ(output.frameDuration, 2.5);
    // Log-probabilities are the scores less their log-sum-exp.
    double sum = 0;
    for (const float v : output.logProbs[0][0]) sum += std::exp(double(v));
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_NEAR(output.logProbs[0][0][4] - output.logProbs[0][0][0], 9.0, 1e-5);
    // Three speech frames of four.
    EXPECT_TRUE(logged(capture, "Segmentation histogram: speechFrames=3 totalFrames=4 speechRatio=0.750"));
    EXPECT_TRUE(logged(capture, "Chunk 0 speaker frame counts: [2, 2, 0]"));
}

TEST_F(OfflineSegmentationTest, ClassesBeyondThePowersetReadAsAllThreeSpeakers) {
    const Rows rows = {{0, 0, 0, 0, 0, 0, 0, 0, 5}, {0, 5, 0, 0, 0, 0, 0, 0, 0}};
    platform::ScopedLogCapture capture;
    const auto output = processor_.process(ArrayAudioSampleSource(std::vector<float>(16'000, 0.1f)),
                                           *scripted(level_->modelDescription(), rows), OfflineDiarizerConfig());
    EXPECT_EQ(output.speakerWeights[0], (Rows{{1, 1, 1}, {1, 0, 0}}));
    bool errorLogged = false;
    for (const auto& record : capture.records()) {
        errorLogged |= record.level == platform::LogLevel::error &&
                       record.message == "Segmentation model returned 9 classes but only 8 powerset entries available";
    }
    EXPECT_TRUE(errorLogged);
    // The class-8 frame is left out of the winning-class histogram.
    EXPECT_TRUE(logged(capture, "Segmentation histogram: speechFrames=1 totalFrames=1 "));
}

TEST_F(OfflineSegmentationTest, OutputsThatCannotBeDecodedFail) {
    const Rows rows = {{0, 5, 0}};
    const ArrayAudioSampleSource nineSeconds(std::vector<float>(9 * 16'000, 0.1f));  // five windows
    const auto& description = level_->modelDescription();
    struct Case {
        ScriptOptions options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {ScriptOptions::twoD(), "Processing failed: Segmentation model returned 1 windows for a batch of 5"},
        {ScriptOptions::shaped({3, 1, 3}), "Processing failed: Segmentation model returned 3 windows for a batch of 5"},
        {ScriptOptions::shaped({1, 5, 1, 3}), "Processing failed: Unexpected segmentation output shape [1, 5, 1, 3]"},
        {ScriptOptions::typed(MLMultiArrayDataType::int32), "Processing failed: Unexpected segmentation output shape [5, 1, 3]"},
        {ScriptOptions::noArray(), "Processing failed: Segmentation model missing expected multiarray output. Available: [\"score\"]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(nineSeconds, *scripted(description, rows, c.options)), c.expected);
    }
    // A two-dimensional output is one window, which is all a batch of one needs.
    const auto single = processor_.process(ArrayAudioSampleSource(std::vector<float>(16'000, 0.1f)),
                                           *scripted(description, rows, ScriptOptions::twoD()), OfflineDiarizerConfig());
    EXPECT_EQ(single.numChunks, 1);
    // Float16 scores are widened.
    const auto half = processor_.process(nineSeconds, *scripted(description, rows, ScriptOptions::typed(MLMultiArrayDataType::float16)),
                                         OfflineDiarizerConfig());
    EXPECT_EQ(half.speakerWeights[4], (Rows{{1, 0, 0}}));
}

TEST_F(OfflineSegmentationTest, HandlerThatStopsReceivesNoMoreWindowsButTheResultHasAll) {
    std::vector<int> received;
    const auto output = processor_.process(
        ArrayAudioSampleSource(std::vector<float>(25 * 16'000, 0.2f)), *level_, OfflineDiarizerConfig(),
        [&](const SegmentationChunk& chunk) {
            received.push_back(chunk.chunkIndex);
            EXPECT_DOUBLE_EQ(chunk.chunkOffsetSeconds, 2.0 * chunk.chunkIndex);
            return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
        });
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(output.numChunks, 13);
}

TEST_F(OfflineSegmentationTest, FailingWarmupIsOnlyLoggedAndCancellationStops) {
    const auto model = scripted(level_->modelDescription(), {{0, 5, 0}}, ScriptOptions::zerosRejected());
    platform::ScopedLogCapture capture;
    const auto output = processor_.process(ArrayAudioSampleSource(std::vector<float>(16'000, 0.1f)), *model,
                                           OfflineDiarizerConfig());
    EXPECT_EQ(output.numChunks, 1);
    EXPECT_TRUE(logged(capture, "Segmentation warmup skipped due to error: zero input rejected"));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)processor_.process(ArrayAudioSampleSource(std::vector<float>(16'000, 0.1f)), *level_,
                                          OfflineDiarizerConfig(), {}, stop.get_token()),
                 tolvane::CancellationError);
}

TEST_F(OfflineSegmentationTest, LevelCodedRecordingGivesTwoLocalSpeakers) {
    const fs::path wav = state_.root() / "blocks.wav";
    const auto samples = tolvane::testing::levelBlocks({{5, 0.1f}, {5, 0.2f}, {5, 0.1f}});
    tolvane::testing::writeWav(wav, samples, 16000, 1, tolvane::testing::WavSampleFormat::float32);
    auto made = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
    const auto output = processor_.process(made.source, *level_, withStepRatio(0.1));
    made.source.cleanup();

    std::vector<double> offsets(15);
    for (int i = 0; i < 15; ++i) offsets[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(output.chunkOffsets, offsets);
    const auto& first = output.speakerWeights[0];
    ASSERT_EQ(first.size(), 250U);
    for (std::size_t f = 0; f < 250; ++f) {
        const std::vector<float> expected = f < 125 ? std::vector<float>{1, 0, 0} : std::vector<float>{0, 1, 0};
        ASSERT_EQ(first[f], expected) << "frame " << f;
    }
}

}  // namespace
}  // namespace sonarith
