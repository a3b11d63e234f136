// Offline speaker embedding extraction with the level-coded FBANK, embedding
// and PLDA models (embeddings one-hot by the weighted mean level), wrapped by
// recorders where the test needs to see the calls, and function models for
// what the set cannot show.

#include "speech/diarization/offline/OfflineEmbeddingExtractor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/OfflineSegmentationProcessor.hpp"
#include "speech/diarization/offline/SegmentationChunkStream.hpp"
#include "speech/diarization/offline/WeightInterpolation.hpp"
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
using Outputs = std::map<std::string, MLFeatureValue>;

std::vector<float> valuesOf(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = float(array.value(i));
    return values;
}

// Model calls in the order they happened, warm-ups (all-zero inputs) left out.
struct CallLog {
    struct Call {
        std::string model;
        std::vector<std::int64_t> shape;
        std::vector<float> values;
    };
    std::vector<Call> calls() const {
        std::lock_guard guard(mutex);
        return list;
    }
    std::vector<Call> callsOf(const std::string& model) const {
        std::vector<Call> found;
        for (auto& call : calls()) {
            if (call.model == model) found.push_back(call);
        }
        return found;
    }
    // Consecutive calls of one model as (model, count) runs.
    std::vector<std::pair<std::string, int>> runs() const {
        std::vector<std::pair<std::string, int>> result;
        for (const auto& call : calls()) {
            if (result.empty() || result.back().first != call.model) result.emplace_back(call.model, 0);
            ++result.back().second;
        }
        return result;
    }
    mutable std::mutex mutex;
    std::vector<Call> list;
};

std::shared_ptr<MLModel> recorded(std::shared_ptr<MLModel> real, std::string label, std::string input,
                                  std::shared_ptr<CallLog> log, std::function<void(Outputs&)> change = {}) {
    return MLModel::makeFunctionModel(real->modelDescription(), [=](const platform::MLFeatureProvider& from, platform::MLState*) {
        const auto array = from.featureValue(input)->multiArrayValue();
        auto values = valuesOf(*array);
        if (std::any_of(values.begin(), values.end(), [](float v) { return v != 0.0f; })) {
            std::lock_guard guard(log->mutex);
            log->list.push_back({label, array->shape(), std::move(values)});
        }
        const auto output = real->prediction(from);
        Outputs outputs;
        for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
        if (change) change(outputs);
        return outputs;
    });
}

// One window per entry of `windows`, 2 s apart, 100 frames of 0.1 s.
SegmentationOutput embeddingSegmentation(const std::vector<Rows>& windows) {
    SegmentationOutput output;
    output.speakerWeights = windows;
    output.numChunks = static_cast<int>(windows.size());
    output.numFrames = windows.empty() ? 0 : static_cast<int>(windows.front().size());
    output.numSpeakers = 3;
    output.frameDuration = 0.1;
    for (std::size_t i = 0; i < windows.size(); ++i) output.chunkOffsets.push_back(2.0 * static_cast<double>(i));
    return output;
}

// 100 frames; speaker s active on frames [from, to).
Rows mask100(std::vector<std::tuple<int, int, int>> spans) {
    Rows rows(100, std::vector<float>(3, 0.0f));
    for (const auto& [speaker, from, to] : spans) {
        for (int f = from; f < to; ++f) rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(speaker)] = 1.0f;
    }
    return rows;
}

std::vector<float> column(const Rows& rows, std::size_t speaker) {
    std::vector<float> values;
    for (const auto& row : rows) values.push_back(row[speaker]);
    return values;
}

std::size_t argmax(const std::vector<float>& values) {
    return static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

class OfflineEmbeddingTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        folder_ = state_.root() / "speaker-diarization";
        tolvane::testing::writeLevelCodedDiarizerSet(folder_);
        fbank_ = MLModel::load(folder_ / "FBank.mlmodelc");
        embedding_ = MLModel::load(folder_ / "Embedding.mlmodelc");
        plda_ = MLModel::load(folder_ / "PldaRho.mlmodelc");
    }

    OfflineEmbeddingExtractor extractor(std::shared_ptr<MLModel> fbank = nullptr, std::shared_ptr<MLModel> embedding = nullptr,
                                        std::shared_ptr<MLModel> plda = nullptr,
                                        OfflineDiarizerConfig config = OfflineDiarizerConfig()) {
        return OfflineEmbeddingExtractor(fbank ? fbank : fbank_, embedding ? embedding : embedding_,
                                         PLDATransform(plda ? plda : plda_, std::vector<double>(128, 1.0)), config);
    }

    // A recording extractor: the three models log their calls into `log_`.
    OfflineEmbeddingExtractor recordingExtractor(OfflineDiarizerConfig config = OfflineDiarizerConfig()) {
        return extractor(recorded(fbank_, "fbank", "audio", log_), recorded(embedding_, "embedding", "weights", log_),
                         recorded(plda_, "plda", "embeddings", log_), config);
    }

    template <typename Call>
    static std::string failure(Call call) {
        try {
            call();
        } catch (const OfflineDiarizationError& error) {
            return error.description();
        }
        return "no failure";
    }

    static bool logged(const platform::ScopedLogCapture& capture, const std::string& text) {
        const auto messages = capture.messages();
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }

    tolvane::testing::TempState state_;
    fs::path folder_;
    std::shared_ptr<MLModel> fbank_, embedding_, plda_;
    std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
};

TEST_F(OfflineEmbeddingTest, ConstructionReadsTheModelDescriptions) {
    platform::ScopedLogCapture capture;
    const auto level = extractor();
    EXPECT_EQ(level.fbankInputShape, (std::vector<std::int64_t>{1, 1, 160000}));
    EXPECT_EQ(level.audioSampleCount, 160000);
    EXPECT_EQ(level.weightInputShape, (std::vector<std::int64_t>{1, 998}));
    EXPECT_EQ(level.weightFrameCount, 998);
    EXPECT_EQ(level.modelBatchLimit, 32);
    EXPECT_TRUE(logged(capture, "Offline embedding configured with FBANK input audio[1\u00d71\u00d7160000] \u2192 fbank_features; "
                                "embedding consumes fbank_features + weights[1\u00d7998] (frames=998), maxBatch=32, "
                                "output=embedding"));

    // A "weights" input described only by size ranges.
    auto description = embedding_->modelDescription();
    auto& weights = *description.inputDescriptionsByName.at("weights").multiArrayConstraint;
    weights.shape = {};
    weights.shapeConstraint.type = platform::MLMultiArrayShapeConstraintType::range;
    weights.shapeConstraint.enumeratedShapes = {};
    weights.shapeConstraint.sizeRangeForDimension = {{0, 4}, {0, -1}};
    const auto ranged = [&] {
        return MLModel::makeFunctionModel(description, [](const platform::MLFeatureProvider&, platform::MLState*) { return Outputs{}; });
    };
    auto fromRanges = extractor(nullptr, ranged());
    EXPECT_EQ(fromRanges.weightFrameCount, 589);
    EXPECT_EQ(fromRanges.weightInputShape, (std::vector<std::int64_t>{1, 589}));
    weights.shapeConstraint.sizeRangeForDimension = {{2, 4}, {3, 8}, {400, -1}};
    fromRanges = extractor(nullptr, ranged());
    EXPECT_EQ(fromRanges.weightFrameCount, 589);
    EXPECT_EQ(fromRanges.weightInputShape, (std::vector<std::int64_t>{2, 3, 400}));
}

TEST_F(OfflineEmbeddingTest, ModelsWithoutARequiredFeatureAreRefused) {
    const auto without = [](const std::shared_ptr<MLModel>& model, bool input, const std::string& name) {
        auto description = model->modelDescription();
        (input ? description.inputDescriptionsByName : description.outputDescriptionsByName).erase(name);
        return MLModel::makeFunctionModel(description, [](const platform::MLFeatureProvider&, platform::MLState*) { return Outputs{}; });
    };
    struct Case {
        std::shared_ptr<MLModel> fbank, embedding;
        std::string message;
    };
    const std::vector<Case> cases = {
        {without(fbank_, true, "audio"), nullptr, "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {without(fbank_, false, "fbank_features"), nullptr, "FBANK model missing `fbank_features` multiarray output"},
        {nullptr, without(embedding_, true, "fbank_features"), "Embedding model missing `fbank_features` multiarray input"},
        {nullptr, without(embedding_, true, "weights"), "Embedding model missing `weights` multiarray input"},
        {nullptr, without(embedding_, false, "embedding"), "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& c : cases) {
        platform::ScopedLogCapture capture;
        try {
            (void)extractor(c.fbank, c.embedding);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::modelNotLoaded);
            EXPECT_EQ(error.payload(), c.message);
        }
        bool errorLogged = false;
        for (const auto& record : capture.records()) {
            errorLogged |= record.message == c.message && record.level == platform::LogLevel::error;
        }
        EXPECT_TRUE(errorLogged) << c.message;
    }
}

TEST_F(OfflineEmbeddingTest, FbankBatchAnswersAreCheckedAndReCentredOnSignal) {
    // A batch answer of the wrong size.
    std::vector<std::shared_ptr<const platform::MLFeatureProvider>> two;
    for (int i = 0; i < 2; ++i) {
        two.push_back(std::make_shared<platform::MLDictionaryFeatureProvider>(
            Outputs{{"fbank_features", MLFeatureValue::fromMultiArray(std::make_shared<MLMultiArray>(
                                           std::vector<std::int64_t>{1, 1, 4}, MLMultiArrayDataType::float32))}}));
    }
    EXPECT_EQ(failure([&] { (void)OfflineEmbeddingExtractor::fbankOutputs(platform::MLArrayBatchProvider(two), 3); }),
              "Processing failed: FBANK batch produced 2 outputs for 3 inputs");
    two[1] = std::make_shared<platform::MLDictionaryFeatureProvider>(Outputs{});
    EXPECT_EQ(failure([&] { (void)OfflineEmbeddingExtractor::fbankOutputs(platform::MLArrayBatchProvider(two), 2); }),
              "Processing failed: FBANK model missing fbank_features output at batch index 1");

    // A four-dimensional FBANK output: row 0 holds the frame index, row 1 a constant 5.
    constexpr std::int64_t frames = 998;
    auto description = fbank_->modelDescription();
    const auto fourD = MLModel::makeFunctionModel(description, [](const platform::MLFeatureProvider&, platform::MLState*) {
        auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 2, frames}, MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < frames; ++t) {
            array->setValue(std::vector<std::int64_t>{0, 0, 0, t}, double(t));
            array->setValue(std::vector<std::int64_t>{0, 0, 1, t}, 5.0);
        }
        return Outputs{{"fbank_features", MLFeatureValue::fromMultiArray(array)}};
    });
    const auto level = extractor(fourD);
    const auto featuresFor = [&](double seconds) {
        const std::vector<float> audio(static_cast<std::size_t>(seconds * 16000), 0.3f);
        return level.runFbankModel(level.prepareFbankInput(audio.data(), static_cast<std::int64_t>(audio.size())));
    };
    // 3 s of signal: frames 0 ..< 300 hold samples (frame 299 starts at 47,840).
    const auto recentred = featuresFor(3.0);
    for (std::int64_t t = 0; t < frames; ++t) {
        ASSERT_FLOAT_EQ(float(recentred->value(std::vector<std::int64_t>{0, 0, 0, t})), float(t) - 149.5f) << t;
        ASSERT_FLOAT_EQ(float(recentred->value(std::vector<std::int64_t>{0, 0, 1, t})), 0.0f) << t;
    }
    for (const double seconds : {0.0, 10.0}) {  // no signal, all signal
        const auto unchanged = featuresFor(seconds);
        EXPECT_FLOAT_EQ(float(unchanged->value(std::vector<std::int64_t>{0, 0, 0, 7})), 7.0f) << seconds;
        EXPECT_FLOAT_EQ(float(unchanged->value(std::vector<std::int64_t>{0, 0, 1, 7})), 5.0f) << seconds;
    }
}

TEST_F(OfflineEmbeddingTest, SpanEmbeddingTilesTheSpanToAWindowWithFullWeights) {
    auto level = recordingExtractor();
    std::vector<float> samples(25 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.05f + float(i % 977) / 9770.0f;
    const ArrayAudioSampleSource source(samples);

    EXPECT_EQ(failure([&] { (void)level.embedSpan(source, 1.0, 1.0); }),
              "Processing failed: embedSpan: empty span [1.0s, 1.0s)");
    EXPECT_EQ(failure([&] { (void)level.embedSpan(source, std::nan(""), 2.0); }),
              "Processing failed: embedSpan: empty span [nans, 2.0s)");
    EXPECT_EQ(failure([&] { (void)level.embedSpan(source, 30.0, 40.0); }),
              "Processing failed: embedSpan: empty span [30.0s, 40.0s)");

    log_->list.clear();
    EXPECT_EQ(level.embedSpan(source, 0, 25).size(), 256U);
    auto fbankCalls = log_->callsOf("fbank");
    ASSERT_EQ(fbankCalls.size(), 1U);
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 160000, fbankCalls[0].values.begin()));

    log_->list.clear();
    (void)level.embedSpan(source, 2.0, 2.5);
    fbankCalls = log_->callsOf("fbank");
    ASSERT_EQ(fbankCalls.size(), 1U);
    for (std::size_t i = 0; i < 160000; ++i) {
        ASSERT_EQ(fbankCalls[0].values[i], samples[32000 + i % 8000]) << i;  // the 0.5 s, 20 times
    }
    const auto embeddingCalls = log_->callsOf("embedding");
    ASSERT_EQ(embeddingCalls.size(), 1U);
    EXPECT_EQ(embeddingCalls[0].values, std::vector<float>(998, 1.0f));
    EXPECT_TRUE(log_->callsOf("plda").empty());
}

TEST(WeightInterpolation, ResamplesAtHalfSampleCentres) {
    using WeightInterpolation::InterpolationCoefficients;
    struct Case {
        std::vector<float> input;
        int outputLength;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {{0.5f, 1, 0, 0.25f}, 4, {0.5f, 1, 0, 0.25f}},
        {{0, 1}, 4, {0, 0.25f, 0.75f, 1}},
        {{0, 1, 2, 3}, 2, {0.5f, 2.5f}},
        {{0.7f}, 3, {0.7f, 0.7f, 0.7f}},
    };
    for (const auto& c : cases) {
        const InterpolationCoefficients coefficients(static_cast<int>(c.input.size()), c.outputLength);
        const auto output = coefficients.interpolate(c.input);
        ASSERT_EQ(output.size(), c.expected.size());
        for (std::size_t i = 0; i < output.size(); ++i) EXPECT_FLOAT_EQ(output[i], c.expected[i]) << i;
    }
    EXPECT_TRUE(InterpolationCoefficients(3, 5).interpolate({}).empty());
}

TEST_F(OfflineEmbeddingTest, MasksNeedAFifthOfTheWindowOutsideOverlap) {
    const std::vector<float> audio(10 * 16000, 0.1f);
    struct Case {
        std::string name;
        Rows weights;
        bool excludeOverlap;
        double minSegmentSeconds;
        std::vector<int> speakers;         // embedded local speakers
        std::vector<float> firstFrameWeights;
        bool fallback;
    };
    const auto full = [](const Rows& rows, std::size_t s) { return column(rows, s); };
    const Rows nineteen = mask100({{0, 0, 19}});
    const Rows twentyFive = mask100({{0, 0, 25}});
    const Rows inside = mask100({{0, 0, 50}, {1, 0, 30}});
    const Rows fallback = mask100({{0, 0, 40}, {1, 0, 15}});
    std::vector<float> cleanInside = full(inside, 0);
    std::fill(cleanInside.begin(), cleanInside.begin() + 30, 0.0f);
    const std::vector<Case> cases = {
        {"19 frames", nineteen, true, 1.0, {}, {}, false},
        {"25 frames", twentyFive, true, 1.0, {0}, full(twentyFive, 0), false},
        {"only inside another speaker", inside, true, 1.0, {0}, cleanInside, false},
        {"overlap kept", inside, false, 1.0, {0, 1}, full(inside, 0), false},
        {"clean below the minimum", fallback, true, 3.0, {0}, full(fallback, 0), true},
    };
    for (const auto& c : cases) {
        OfflineDiarizerConfig config;
        config.embedding.excludeOverlap = c.excludeOverlap;
        config.embedding.minSegmentDurationSeconds = c.minSegmentSeconds;
        platform::ScopedLogCapture capture;
        const auto results =
            extractor(nullptr, nullptr, nullptr, config).extractEmbeddings(audio, embeddingSegmentation({c.weights}));
        std::vector<int> speakers;
        for (const auto& r : results) speakers.push_back(r.speakerIndex);
        EXPECT_EQ(speakers, c.speakers) << c.name;
        if (!results.empty()) {
            EXPECT_EQ(results[0].frameWeights, c.firstFrameWeights) << c.name;
            EXPECT_EQ(argmax(results[0].embedding256), 1U) << c.name;
            EXPECT_EQ(results[0].rho128.size(), 128U) << c.name;
        }
        if (c.speakers.size() == 2) {
            EXPECT_EQ(results[1].frameWeights, full(c.weights, 1)) << c.name;
        }
        EXPECT_EQ(logged(capture, "fallbackMasks=1"), c.fallback) << c.name;
    }
    // The 25-frame speaker covers frames 0 to 24: 0.0 to 2.5 s.
    const auto one = extractor().extractEmbeddings(audio, embeddingSegmentation({twentyFive}));
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].startFrame, 0);
    EXPECT_EQ(one[0].endFrame, 24);
    EXPECT_DOUBLE_EQ(one[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(one[0].endTime, 2.5);
}

TEST_F(OfflineEmbeddingTest, WindowsAndEmbeddingsRunInBatches) {
    const std::vector<float> audio(150 * 16000, 0.1f);
    for (const int windows : {70, 33}) {
        log_->list.clear();
        std::vector<Rows> all(static_cast<std::size_t>(windows), mask100({{0, 0, 100}}));
        const auto results = recordingExtractor().extractEmbeddings(audio, embeddingSegmentation(all));
        ASSERT_EQ(results.size(), static_cast<std::size_t>(windows));
        for (int i = 0; i < windows; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].chunkIndex, i);
        using Runs = std::vector<std::pair<std::string, int>>;
        const Runs expected = windows == 70 ? Runs{{"fbank", 32}, {"embedding", 32}, {"plda", 1}, {"fbank", 32},
                                                   {"embedding", 32}, {"plda", 1}, {"fbank", 6}, {"embedding", 6}, {"plda", 1}}
                                            : Runs{{"fbank", 32}, {"embedding", 32}, {"plda", 1}, {"fbank", 1},
                                                   {"embedding", 1}, {"plda", 1}};
        EXPECT_EQ(log_->runs(), expected) << windows;
        std::vector<std::int64_t> pldaSizes;
        for (const auto& call : log_->callsOf("plda")) pldaSizes.push_back(call.shape[0]);
        EXPECT_EQ(pldaSizes, windows == 70 ? (std::vector<std::int64_t>{32, 32, 6}) : (std::vector<std::int64_t>{32, 1}));
    }

    // A window that starts past the end of the audio is skipped.
    auto beyond = embeddingSegmentation({mask100({{0, 0, 100}}), mask100({{0, 0, 100}})});
    beyond.chunkOffsets[1] = 200.0;
    const auto kept = extractor().extractEmbeddings(audio, beyond);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].chunkIndex, 0);
}

TEST_F(OfflineEmbeddingTest, SimilarMasksReuseTheEmbeddingWithinOneFbankBatch) {
    const std::vector<float> audio(20 * 16000, 0.1f);
    const auto twoWindows = embeddingSegmentation({mask100({{0, 0, 60}}), mask100({{0, 0, 60}})});
    for (const int batchSize : {32, 1}) {
        log_->list.clear();
        OfflineDiarizerConfig config;
        config.embedding.batchSize = batchSize;
        config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
        tolvane::testing::StderrCapture stderrCapture(state_.root() / "stderr.txt");
        const auto results = recordingExtractor(config).extractEmbeddings(audio, twoWindows);
        const std::string errorText = stderrCapture.text();
        stderrCapture.restore();

        ASSERT_EQ(results.size(), 2U);
        EXPECT_EQ(results[0].embedding256, results[1].embedding256);
        EXPECT_DOUBLE_EQ(results[0].startTime, 0.0);
        EXPECT_DOUBLE_EQ(results[1].startTime, 2.0);
        EXPECT_EQ(results[1].frameWeights, column(twoWindows.speakerWeights[1], 0));
        const bool sameBatch = batchSize == 32;
        EXPECT_EQ(log_->callsOf("embedding").size(), sameBatch ? 1U : 2U);
        const auto line = errorText.substr(errorText.find("[Profiling] Embedding timings:"));
        EXPECT_EQ(line.substr(0, line.find('\n')).ends_with(", skipped=1/2"), sameBatch) << line;
    }
}

TEST_F(OfflineEmbeddingTest, EmptyStreamGivesNoEmbeddingsAndNoTimingLine) {
    platform::ScopedLogCapture capture;
    tolvane::testing::StderrCapture stderrCapture(state_.root() / "stderr.txt");
    const auto results = extractor().extractEmbeddings(std::vector<float>(16000, 0.1f), SegmentationOutput());
    const std::string errorText = stderrCapture.text();
    stderrCapture.restore();
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(logged(capture, "Embedding extractor produced no valid speaker masks"));
    EXPECT_EQ(errorText.find("[Profiling]"), std::string::npos);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)extractor().extractEmbeddings(std::vector<float>(16000, 0.1f),
                                                     embeddingSegmentation({mask100({{0, 0, 100}})}), stop.get_token()),
                 tolvane::CancellationError);
}

TEST_F(OfflineEmbeddingTest, LevelCodedRecordingGivesOneEmbeddingPerLocalSpeaker) {
    const fs::path wav = state_.root() / "blocks.wav";
    tolvane::testing::writeWav(wav, tolvane::testing::levelBlocks({{5, 0.1f}, {5, 0.2f}, {5, 0.1f}}), 16000, 1,
                               tolvane::testing::WavSampleFormat::float32);
    auto made = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
    OfflineDiarizerConfig config;
    config.segmentation.stepRatio = 0.1;
    OfflineSegmentationProcessor segmentation;
    const auto output = segmentation.process(made.source, *MLModel::load(folder_ / "Segmentation.mlmodelc"), config);
    ReplayedSegmentationStream stream(output, config.segmentation.windowDurationSeconds);

    tolvane::testing::StderrCapture stderrCapture(state_.root() / "stderr.txt");
    const auto results = extractor(nullptr, nullptr, nullptr, config).extractEmbeddings(made.source, stream);
    const std::string errorText = stderrCapture.text();
    stderrCapture.restore();
    made.source.cleanup();

    ASSERT_GE(results.size(), 2U);
    EXPECT_EQ(results[0].chunkIndex, 0);
    EXPECT_EQ(results[0].speakerIndex, 0);
    EXPECT_EQ(argmax(results[0].embedding256), 1U);
    EXPECT_NEAR(results[0].startTime, 0.0, 1e-9);
    EXPECT_NEAR(results[0].endTime, 5.0, 1e-9);
    EXPECT_EQ(results[1].chunkIndex, 0);
    EXPECT_EQ(results[1].speakerIndex, 1);
    EXPECT_EQ(argmax(results[1].embedding256), 2U);
    EXPECT_NEAR(results[1].startTime, 5.0, 1e-9);
    EXPECT_NEAR(results[1].endTime, 10.0, 1e-9);
    for (std::size_t i = 1; i < results.size(); ++i) {
        const auto& a = results[i - 1];
        const auto& b = results[i];
        EXPECT_TRUE(a.chunkIndex < b.chunkIndex || (a.chunkIndex == b.chunkIndex && a.speakerIndex < b.speakerIndex));
    }
    EXPECT_TRUE(errorText.starts_with("[Profiling] Embedding timings: fbankTotal=") ||
                errorText.find("\n[Profiling] Embedding timings: fbankTotal=") != std::string::npos)
        << errorText;
}

}  // namespace
}  // namespace sonarith
