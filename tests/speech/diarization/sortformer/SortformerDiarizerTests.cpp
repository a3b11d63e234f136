// The streaming Sortformer diarizer: the incremental mel front end and its
// chunks, streaming sessions and their end, whole recordings, the bundle
// checks, and speaker enrolment. The scripted model of SortformerTestModels
// answers by loudness: quiet noise is slot 0, loud noise slot 1, silence
// nobody; its embeddings carry each frame's index in the stream.

#include "base/Error.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/sortformer/SortformerDiarizer.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"
#include "speech/diarization/sortformer/SortformerFeatureLoader.hpp"
#include "speech/diarization/sortformer/SortformerMelStream.hpp"
#include "tests/speech/diarization/Nemotron3TestModels.hpp"
#include "tests/speech/diarization/sortformer/SortformerTestModels.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <stop_token>
#include <thread>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::LogLevel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The package logger's warnings reach the system log at error level.
constexpr LogLevel warnings = LogLevel::error;

constexpr const char* notInitialized = "Sortformer diarizer not initialized. Call initialize() first.";
constexpr const char* droppedAudio =
    "Audio added after finalizeSession is ignored; call reset() to start a new session";

std::vector<float> diarizerNoise(std::size_t count, float amplitude, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = value(generator);
    return samples;
}

std::size_t samplesOf(double seconds) { return std::size_t(std::lround(seconds * 16000)); }
// Mel level about -10: slot 0 of the loudness script.
std::vector<float> quiet(double seconds, unsigned seed = 3) { return diarizerNoise(samplesOf(seconds), 0.01F, seed); }
// Mel level about -3.5: slot 1.
std::vector<float> loud(double seconds, unsigned seed = 5) { return diarizerNoise(samplesOf(seconds), 0.3F, seed); }
std::vector<float> silentSamples(double seconds) { return std::vector<float>(samplesOf(seconds), 0.0F); }

std::vector<float> sortformerConcat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

using tolvane::testing::failureOf;

float maxDifference(std::span<const float> a, std::span<const float> b) {
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

std::vector<std::string> pipelineMessages(const platform::ScopedLogCapture& capture, LogLevel level) {
    std::vector<std::string> found;
    for (const auto& record : capture.records()) {
        if (record.category == "SortformerDiarizerPipeline" && record.level == level) found.push_back(record.message);
    }
    return found;
}

// Slot -> (name, finalized segments as [start, end) frames).
using SpeakerView = std::map<std::int64_t, std::pair<std::optional<std::string>, std::vector<std::pair<int, int>>>>;
SpeakerView speakersOf(const DiarizerTimeline& timeline) {
    SpeakerView view;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        auto& entry = view[slot];
        entry.first = speaker->name();
        for (const auto& segment : speaker->finalizedSegments()) {
            entry.second.emplace_back(int(segment.startFrame), int(segment.endFrame));
        }
    }
    return view;
}

// MARK: - Incremental mel front end

TEST(SortformerMelStreamTests, UnevenPiecesGiveTheWholeRecordingsFrames) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    std::mt19937 generator(11);
    std::uniform_int_distribution<std::size_t> pieceSize(0, 2500);
    for (const std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(150), std::size_t(16680),
                                     std::size_t(24321)}) {
        const auto audio = diarizerNoise(length, 0.3F, unsigned(length));
        SortformerMelStream stream(config);
        std::size_t fed = 0;
        while (fed < audio.size()) {
            const std::size_t count = std::min(pieceSize(generator), audio.size() - fed);
            ASSERT_TRUE(stream.append(std::span(audio).subspan(fed, count)));
            fed += count;
            // A frame is computed once its window has arrived, and its samples then go.
            EXPECT_EQ(stream.melFramesEmitted(), fed < 200 ? 0 : std::int64_t((fed - 200) / 160 + 1)) << fed;
            if (fed >= 200) {
                EXPECT_LT(stream.bufferedSamples(), 456U) << fed;
            }
        }
        stream.finish();
        const auto whole = SortformerFeatureLoader::makeMelSpectrogram()->computeFlatTransposed(audio);
        EXPECT_EQ(stream.melFramesEmitted(), whole.melLength) << length;
        ASSERT_EQ(stream.features().size(), std::size_t(whole.melLength) * 128) << length;
        EXPECT_LT(maxDifference(stream.features(), whole.mel), 1e-4F) << length;

        EXPECT_FALSE(stream.append(audio));  // the audio has ended
        stream.finish();
        EXPECT_EQ(stream.samplesReceived(), std::int64_t(length));
        EXPECT_EQ(stream.melFramesEmitted(), whole.melLength);
    }
}

TEST(SortformerMelStreamTests, ChunksAreTheFeatureLoadersChunks) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    const auto audio = diarizerNoise(40000, 0.3F);
    SortformerFeatureLoader loader(config, audio);
    SortformerMelStream stream(config);
    std::vector<SortformerMelStream::Chunk> chunks;
    const auto drain = [&] {
        while (auto chunk = stream.nextChunk()) chunks.push_back(std::move(*chunk));
        // Only the left context and the frames after it stay.
        EXPECT_LE(stream.features().size(), std::size_t(8 + 48 + 56 + 1234 / 160 + 1) * 128);
    };
    for (std::size_t fed = 0; fed < audio.size(); fed += 1234) {
        (void)stream.append(std::span(audio).subspan(fed, std::min<std::size_t>(1234, audio.size() - fed)));
        drain();
    }
    stream.finish();
    drain();

    std::size_t index = 0;
    while (auto expected = loader.next()) {
        ASSERT_LT(index, chunks.size());
        const auto& chunk = chunks[index++];
        EXPECT_EQ(chunk.melLength, expected->chunkLength) << index;
        EXPECT_EQ(chunk.leftOffset, expected->leftOffset) << index;
        ASSERT_EQ(chunk.mel.size(), expected->chunkFeatures.size()) << index;
        EXPECT_LT(maxDifference(chunk.mel, expected->chunkFeatures), 1e-4F) << index;
    }
    EXPECT_EQ(index, 4U);
    EXPECT_EQ(chunks.size(), 4U);
}

// MARK: - Diarizer

class SortformerDiarizerTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");  // log texts in the clear
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    SortformerModels scriptedModels(const SortformerConfig& config, std::map<std::string, std::string> metadata = {}) {
        auto scripted = testing::scriptedSortformerModel(config, testing::loudnessScript(-13.0F, -7.0F),
                                                         std::move(metadata));
        runs_ = scripted.runs;
        return SortformerModels(config, scripted.model, 0.25);
    }

    // A diarizer with the scripted model installed.
    std::unique_ptr<SortformerDiarizer> diarizer(const SortformerConfig& config = SortformerConfig::defaultConfig()) {
        auto made = std::make_unique<SortformerDiarizer>(config);
        made->initialize(scriptedModels(config));
        return made;
    }

    std::shared_ptr<std::vector<testing::SortformerModelRun>> runs_;
    tolvane::testing::TempState state_;
};

TEST_F(SortformerDiarizerTests, RatesOfEveryPresetAndTheTimelineSettings) {
    for (const auto& config : {SortformerConfig::fastV2(), SortformerConfig::fastV2_1(), SortformerConfig::balancedV2(),
                               SortformerConfig::balancedV2_1(), SortformerConfig::highContextV2(),
                               SortformerConfig::highContextV2_1(), SortformerConfig::efficientV2_1()}) {
        const SortformerDiarizer made(config);
        EXPECT_EQ(made.targetSampleRate(), 16000);
        EXPECT_EQ(made.modelFrameHz(), 12.5);
        EXPECT_EQ(made.numSpeakers(), 4);
        EXPECT_FALSE(made.isAvailable());
        EXPECT_EQ(made.numFramesProcessed(), 0);
    }
    // The slot count is the model's; every other timeline setting is the caller's.
    DiarizerTimelineConfig given = DiarizerTimelineConfig::defaultConfig(2, 0.1F);
    given.onsetThreshold = 0.7F;
    const SortformerDiarizer made(SortformerConfig::defaultConfig(), given);
    EXPECT_EQ(made.timeline()->config().numSpeakers, 4);
    EXPECT_EQ(made.timeline()->config().frameDurationSeconds, 0.1F);
    EXPECT_EQ(made.timeline()->config().onsetThreshold, 0.7F);
}

TEST_F(SortformerDiarizerTests, NothingRunsWithoutABundle) {
    SortformerDiarizer made;
    made.addAudio(loud(1.2), std::nullopt);  // buffered all the same
    const auto audio = loud(2);
    EXPECT_EQ(failureOf([&] { (void)made.process(); }), notInitialized);
    EXPECT_EQ(failureOf([&] { (void)made.finalizeSession(); }), notInitialized);
    EXPECT_EQ(failureOf([&] { (void)made.processComplete(audio, std::nullopt, std::nullopt, true, {}); }),
              notInitialized);
    EXPECT_EQ(failureOf([&] { (void)made.enrollSpeaker(audio, std::nullopt, "Alice", false); }), notInitialized);

    // Installing the bundle discards what was buffered.
    made.initialize(scriptedModels(made.config()));
    EXPECT_TRUE(made.isAvailable());
    EXPECT_FALSE(made.process());
    EXPECT_THAT(*runs_, IsEmpty());

    platform::ScopedLogCapture capture;
    made.cleanup();
    EXPECT_FALSE(made.isAvailable());
    EXPECT_EQ(made.state(), SortformerStreamingState());
    EXPECT_EQ(failureOf([&] { (void)made.process(audio, std::nullopt); }), notInitialized);
    EXPECT_THAT(pipelineMessages(capture, LogLevel::info), ElementsAre("Sortformer resources cleaned up"));
}

TEST_F(SortformerDiarizerTests, TenthSecondPiecesGiveTheFirstUpdateOnceTheFirstChunkIsComplete) {
    auto made = diarizer();
    const auto audio = loud(1.2);
    for (std::size_t call = 1; call <= 11; ++call) {
        const auto update = made->process(std::span(audio).subspan((call - 1) * 1600, 1600), std::nullopt);
        if (call < 11) {
            EXPECT_FALSE(update) << call;  // 16,000 samples are not enough
            continue;
        }
        ASSERT_TRUE(update);  // 17,600 >= 16,680
        EXPECT_EQ(update->chunkResult.startFrame, 0);
        EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
        EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
        EXPECT_FLOAT_EQ(update->chunkResult.probability(1, 0, 4), 0.95F);
        ASSERT_EQ(update->tentativeSegments.size(), 1U);
        EXPECT_EQ(update->tentativeSegments[0].speakerIndex, 1);
    }
    ASSERT_EQ(runs_->size(), 1U);
    EXPECT_EQ(runs_->front().chunkLength, 104);  // no left context yet
    EXPECT_EQ(made->numFramesProcessed(), 6);
    EXPECT_EQ(made->state().fifoLength, 6);

    // Nothing ready: nothing returned, nothing changed.
    const SortformerStreamingState before = made->state();
    EXPECT_FALSE(made->process());
    EXPECT_EQ(made->state(), before);
    EXPECT_EQ(made->numFramesProcessed(), 6);
    EXPECT_EQ(runs_->size(), 1U);

    // Another rate is resampled first: 1.1 s at 8 kHz is more than one chunk.
    auto resampled = diarizer();
    const auto update = resampled->process(diarizerNoise(8800, 0.3F), 8000.0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
}

TEST_F(SortformerDiarizerTests, FinalizingPromotesTheTentativeFramesAndEndsTheSession) {
    auto made = diarizer();
    ASSERT_TRUE(made->process(loud(16680.0 / 16000), std::nullopt));
    EXPECT_EQ(made->numFramesProcessed(), 6);

    platform::ScopedLogCapture capture;
    const auto last = made->finalizeSession();
    ASSERT_TRUE(last);
    EXPECT_EQ(runs_->size(), 1U);  // no further complete chunk
    EXPECT_EQ(last->chunkResult.startFrame, 6);
    EXPECT_EQ(last->chunkResult.finalizedFrameCount, 7);
    EXPECT_EQ(last->chunkResult.tentativeFrameCount, 0);
    EXPECT_EQ(made->numFramesProcessed(), 13);
    EXPECT_EQ(made->timeline()->numFinalizedFrames(), 13);
    EXPECT_EQ(made->timeline()->numTentativeFrames(), 0);
    EXPECT_EQ(speakersOf(*made->timeline()), (SpeakerView{{1, {std::nullopt, {{0, 13}}}}}));

    // Audio after the end is dropped with one warning; a second end returns nothing.
    made->addAudio(loud(0.5), std::nullopt);
    EXPECT_FALSE(made->process(loud(2), std::nullopt));
    made->addAudio(loud(0.5), std::nullopt);
    EXPECT_FALSE(made->finalizeSession());
    EXPECT_FALSE(made->process());
    EXPECT_THAT(pipelineMessages(capture, warnings), ElementsAre(droppedAudio));
    EXPECT_EQ(runs_->size(), 1U);
    EXPECT_EQ(made->numFramesProcessed(), 13);

    // A reset starts a new session from frame 0 with a fresh state.
    made->reset();
    EXPECT_EQ(made->numFramesProcessed(), 0);
    EXPECT_THAT(made->timeline()->speakers(), IsEmpty());
    EXPECT_EQ(made->state(), SortformerStreamingState(made->config()));
    const auto update = made->process(quiet(1.1), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    EXPECT_EQ(runs_->back().fifoLength, 0);
    EXPECT_THAT(pipelineMessages(capture, warnings), ElementsAre(droppedAudio));
}

TEST_F(SortformerDiarizerTests, HighContextWaitsForItsFirstFullChunk) {
    auto made = diarizer(SortformerConfig::highContextV2_1());
    // Mel frame 3039 (the 3040th) needs samples up to 3039 x 160 + 199.
    const auto audio = loud(486440.0 / 16000);
    EXPECT_FALSE(made->process(std::span(audio).first(486439), std::nullopt));
    EXPECT_THAT(*runs_, IsEmpty());
    const auto update = made->process(std::span(audio).last(1), std::nullopt);
    ASSERT_TRUE(update);
    ASSERT_EQ(runs_->size(), 1U);
    EXPECT_EQ(runs_->front().chunkLength, 3040);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 340);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 40);
    // The whole core went through the FIFO into the compressed cache.
    EXPECT_EQ(made->state().fifoLength, 0);
    EXPECT_EQ(made->state().spkcacheLength, 188);
}

TEST_F(SortformerDiarizerTests, StreamingAndTheWholeRecordingAgree) {
    const auto audio = sortformerConcat({quiet(2), loud(3), silentSamples(1), quiet(1.5)});
    auto streamed = diarizer();
    const auto streamedRuns = runs_;
    std::mt19937 generator(5);
    std::uniform_int_distribution<std::size_t> pieceSize(1, 4000);
    for (std::size_t fed = 0; fed < audio.size();) {
        const std::size_t count = std::min(pieceSize(generator), audio.size() - fed);
        (void)streamed->process(std::span(audio).subspan(fed, count), std::nullopt);
        fed += count;
    }
    (void)streamed->finalizeSession();

    auto whole = diarizer();
    const auto timeline = whole->processComplete(audio, std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(timeline, whole->timeline());
    EXPECT_EQ(whole->numFramesProcessed(), streamed->numFramesProcessed());
    EXPECT_EQ(whole->numFramesProcessed(), 91);  // 14 chunks of 6 frames and the last 7 tentative ones
    const auto expected = streamed->timeline()->finalizedPredictions();
    const auto got = timeline->finalizedPredictions();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_LT(maxDifference(got, expected), 1e-6F);
    EXPECT_EQ(speakersOf(*timeline), speakersOf(*streamed->timeline()));
    EXPECT_EQ(speakersOf(*timeline).size(), 2U);
    ASSERT_EQ(runs_->size(), streamedRuns->size());
    for (std::size_t i = 0; i < runs_->size(); ++i) {
        EXPECT_EQ((*runs_)[i].chunkLength, (*streamedRuns)[i].chunkLength) << i;
        EXPECT_EQ((*runs_)[i].fifoFrames, (*streamedRuns)[i].fifoFrames) << i;
        EXPECT_EQ((*runs_)[i].spkcacheFrames, (*streamedRuns)[i].spkcacheFrames) << i;
    }
    // The seventh chunk moved the FIFO's 31 oldest frames into the cache.
    EXPECT_EQ(runs_->at(7).spkcacheFrames, [] {
        std::vector<int> first31(31);
        for (int i = 0; i < 31; ++i) first31[std::size_t(i)] = i;
        return first31;
    }());
    EXPECT_EQ(runs_->at(7).fifoFrames.front(), 31);
}

TEST_F(SortformerDiarizerTests, WholeRecordingsReportProgressAndTheDebugLine) {
    SortformerConfig config = SortformerConfig::defaultConfig();
    config.debugMode = true;
    auto made = diarizer(config);

    std::vector<std::vector<std::int64_t>> progress;
    const auto record = [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
        progress.push_back({done, total, chunks});
    };
    ::testing::internal::CaptureStdout();
    const auto empty = made->processComplete({}, std::nullopt, std::nullopt, true, record);
    EXPECT_THAT(*runs_, IsEmpty());
    EXPECT_THAT(progress, IsEmpty());
    EXPECT_EQ(made->numFramesProcessed(), 0);
    EXPECT_EQ(empty->numFrames(), 0);

    const auto timeline = made->processComplete(loud(3), std::nullopt, false, false, record);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEBUG] Phase 2 complete: diarizerChunks=0, totalProbs=0, totalFrames=0\n"
              "[DEBUG] Phase 2 complete: diarizerChunks=5, totalProbs=148, totalFrames=37\n");
    EXPECT_EQ(progress, (std::vector<std::vector<std::int64_t>>{
                            {7680, 48000, 1}, {15360, 48000, 2}, {23040, 48000, 3}, {30720, 48000, 4},
                            {38400, 48000, 5}}));
    EXPECT_EQ(made->numFramesProcessed(), 37);
    // Not finalized: the last right context stays tentative.
    EXPECT_EQ(timeline->numFinalizedFrames(), 30);
    EXPECT_EQ(timeline->numTentativeFrames(), 7);
    EXPECT_EQ(runs_->front().chunkLength, 104);
    EXPECT_EQ(runs_->back().chunkLength, 112);

    // A file is read at the model's rate; the result is the same.
    const fs::path file = state_.root() / "speech.wav";
    tolvane::testing::writeWav(file, loud(3), 16000);
    ::testing::internal::CaptureStdout();
    (void)made->processComplete(file, false, true, {});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEBUG] Phase 2 complete: diarizerChunks=5, totalProbs=148, totalFrames=37\n");
    EXPECT_EQ(made->timeline()->numFinalizedFrames(), 37);
}

TEST_F(SortformerDiarizerTests, AStoppedWholeRecordingKeepsTheChunksAlreadyRun) {
    auto made = diarizer();
    std::stop_source stop;
    const auto stopAfterTwo = [&](std::int64_t, std::int64_t, std::int64_t chunks) {
        if (chunks == 2) stop.request_stop();
    };
    EXPECT_THROW((void)made->processComplete(loud(3), std::nullopt, false, true, stopAfterTwo, stop.get_token()),
                 tolvane::CancellationError);
    EXPECT_EQ(runs_->size(), 2U);
    EXPECT_EQ(made->state().fifoLength, 12);
}

TEST_F(SortformerDiarizerTests, ABundleExportedForOtherSizesIsUsedWithAnErrorLog) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    {
        platform::ScopedLogCapture capture;
        SortformerDiarizer made(config);
        made.initialize(scriptedModels(config, testing::sortformerMetadata(SortformerConfig::highContextV2_1())));
        EXPECT_TRUE(made.isAvailable());
        EXPECT_THAT(pipelineMessages(capture, LogLevel::error),
                    ElementsAre("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. "
                                "This produces incorrect and much slower diarization (issue #726). "
                                "diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
                                "model(chunkLen=340, leftCtx=1, rightCtx=40, fifoLen=40, spkcacheLen=188). "
                                "Construct SortformerDiarizer with the SortformerConfig matching the model variant."));
        EXPECT_THAT(pipelineMessages(capture, LogLevel::info),
                    ElementsAre("Sortformer initialized with pre-loaded models"));
    }
    for (const auto& metadata : {testing::sortformerMetadata(config), std::map<std::string, std::string>{}}) {
        platform::ScopedLogCapture capture;
        SortformerDiarizer made(config);
        made.initialize(scriptedModels(config, metadata));
        EXPECT_THAT(pipelineMessages(capture, LogLevel::error), IsEmpty());
    }
}

TEST_F(SortformerDiarizerTests, ALocalBundleLoadsAndDiarizesTones) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    SortformerDiarizer made(config);
    EXPECT_THROW(made.initialize(state_.root() / "missing.mlmodelc", platform::MLComputeUnits::cpuOnly),
                 tolvane::Error);
    EXPECT_FALSE(made.isAvailable());

    const fs::path bundle = state_.root() / "Sortformer_v2.1.mlmodelc";
    testing::writeSortformerStreamingBundle(bundle, config, testing::sortformerMetadata(config));
    platform::ScopedLogCapture capture;
    made.initialize(bundle, platform::MLComputeUnits::cpuOnly);
    EXPECT_THAT(pipelineMessages(capture, LogLevel::info),
                ElementsAre("Initializing Sortformer diarizer (combined pipeline mode)",
                            ::testing::MatchesRegex("Sortformer initialized in [0-9]+\\.[0-9][0-9]s")));
    EXPECT_THAT(pipelineMessages(capture, LogLevel::error), IsEmpty());

    const auto timeline =
        made.processComplete(testing::toneRecording({{-1, 0.5}, {2, 2.0}, {-1, 0.5}}), std::nullopt, false, true, {});
    const auto speakers = speakersOf(*timeline);
    ASSERT_EQ(speakers.size(), 1U);
    EXPECT_EQ(speakers.begin()->first, 2);
}

// MARK: - Enrolment

TEST_F(SortformerDiarizerTests, EnrolmentNamesTheSlotWithTheMostSpeech) {
    auto made = diarizer();
    platform::ScopedLogCapture capture;
    const auto alice = made->enrollSpeaker(sortformerConcat({quiet(1), loud(4)}), std::nullopt, "Alice", false);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(alice->index(), 1);
    EXPECT_EQ(speakersOf(*made->timeline()), (SpeakerView{{1, {"Alice", {}}}}));
    EXPECT_FALSE(made->timeline()->hasSegments());
    EXPECT_EQ(made->numFramesProcessed(), 0);
    // The voice stays in the streaming memory: 9 chunks, 31 frames popped into the cache.
    EXPECT_EQ(made->state().spkcacheLength, 31);
    EXPECT_EQ(made->state().fifoLength, 23);
    EXPECT_THAT(pipelineMessages(capture, warnings), IsEmpty());
    EXPECT_THAT(pipelineMessages(capture, LogLevel::info),
                ElementsAre("Enrolled speaker named 'Alice' from 80000 samples (5.0s), spkcache=31, fifo=23"));

    // Bob's voice lands on Alice's slot.
    capture.clear();
    EXPECT_FALSE(made->enrollSpeaker(loud(2, 9), std::nullopt, "Bob", false));
    EXPECT_THAT(pipelineMessages(capture, warnings),
                ElementsAre("Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Alice' at "
                            "index 1 and overwritingAssignedSpeakerName=false"));
    EXPECT_THAT(pipelineMessages(capture, LogLevel::info), IsEmpty());
    EXPECT_EQ(speakersOf(*made->timeline()), (SpeakerView{{1, {"Alice", {}}}}));

    capture.clear();
    const auto bob = made->enrollSpeaker(loud(2, 9), std::nullopt, "Bob", true);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob, alice);  // the slot's speaker, renamed
    EXPECT_EQ(bob->name(), "Bob");
    EXPECT_THAT(pipelineMessages(capture, warnings),
                ElementsAre("Newly-enrolled speaker named 'Bob' will overwrite the old one named Alice at index 1"));

    // Without a name the slot loses its name.
    capture.clear();
    const auto unnamed = made->enrollSpeaker(loud(2, 10), std::nullopt, std::nullopt, true);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name(), std::nullopt);
    EXPECT_THAT(pipelineMessages(capture, warnings),
                ElementsAre("Newly-enrolled speaker (no name) will overwrite the old one named Bob at index 1"));
    EXPECT_THAT(pipelineMessages(capture, LogLevel::info),
                ElementsAre(::testing::StartsWith("Enrolled speaker (no name) from 32000 samples (2.0s), spkcache=")));
}

TEST_F(SortformerDiarizerTests, EnrolmentWithTooLittleAudioOrNoSpeech) {
    auto made = diarizer();
    platform::ScopedLogCapture capture;
    EXPECT_FALSE(made->enrollSpeaker(loud(0.5), std::nullopt, "Alice", false));
    EXPECT_THAT(pipelineMessages(capture, warnings),
                ElementsAre("Failed to enroll speaker named 'Alice': not enough audio was provided. Please provide "
                            "at least 1.04 seconds of speech."));
    EXPECT_THAT(pipelineMessages(capture, LogLevel::info), IsEmpty());
    EXPECT_THAT(*runs_, IsEmpty());
    EXPECT_EQ(made->state(), SortformerStreamingState(made->config()));

    capture.clear();
    EXPECT_FALSE(made->enrollSpeaker({}, std::nullopt, std::nullopt, false));
    EXPECT_THAT(pipelineMessages(capture, warnings),
                ElementsAre("Failed to enroll speaker (no name) because no speech detected"));

    // Silence runs its chunks, finds nobody, and still stays in the state.
    capture.clear();
    EXPECT_FALSE(made->enrollSpeaker(silentSamples(2), std::nullopt, "Bob", false));
    EXPECT_EQ(runs_->size(), 3U);
    EXPECT_THAT(pipelineMessages(capture, warnings),
                ElementsAre("Failed to enroll speaker named 'Bob' because no speech detected"));
    EXPECT_THAT(pipelineMessages(capture, LogLevel::info),
                ElementsAre("Enrolled speaker named 'Bob' from 32000 samples (2.0s), spkcache=0, fifo=18"));
    EXPECT_THAT(made->timeline()->speakers(), IsEmpty());
    EXPECT_EQ(made->state().fifoLength, 18);

    // The whole recording is flushed at once: 16,368 samples give one chunk.
    const auto carol = made->enrollSpeaker(quiet(16368.0 / 16000), std::nullopt, "Carol", false);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->index(), 0);
    EXPECT_EQ(runs_->size(), 4U);
}

TEST_F(SortformerDiarizerTests, EnrolmentAfterStreamingClearsTheSegmentsAndKeepsTheSpeakers) {
    auto made = diarizer();
    ASSERT_TRUE(made->process(loud(1.5), std::nullopt));
    ASSERT_TRUE(made->timeline()->hasSegments());
    platform::ScopedLogCapture capture;
    const auto carol = made->enrollSpeaker(quiet(2), std::nullopt, "Carol", false);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->index(), 0);
    EXPECT_THAT(pipelineMessages(capture, warnings),
                ElementsAre("Trying to enroll a speaker while timeline has segments; timeline will be reset"));
    EXPECT_EQ(speakersOf(*made->timeline()), (SpeakerView{{0, {"Carol", {}}}, {1, {std::nullopt, {}}}}));
    EXPECT_EQ(made->numFramesProcessed(), 0);

    // The next session starts at frame 0, without left context, on the enrolled state.
    const auto update = made->process(quiet(1.1), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    EXPECT_EQ(runs_->back().chunkLength, 104);
    EXPECT_GT(runs_->back().fifoLength, 0);
}

TEST_F(SortformerDiarizerTests, ASessionAfterAnEnrolmentCanBeFinalizedAgain) {
    auto made = diarizer();
    ASSERT_TRUE(made->process(loud(1.2), std::nullopt));
    ASSERT_TRUE(made->finalizeSession());
    ASSERT_TRUE(made->enrollSpeaker(quiet(2), std::nullopt, "Carol", false));
    // The enrolment opened a new session: its audio is taken and its end runs.
    ASSERT_TRUE(made->process(quiet(1.2), std::nullopt));
    const auto last = made->finalizeSession();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->chunkResult.finalizedFrameCount, 7);
    EXPECT_EQ(made->numFramesProcessed(), 13);
    EXPECT_EQ(speakersOf(*made->timeline()).at(0), std::make_pair(std::optional<std::string>("Carol"),
                                                                 std::vector<std::pair<int, int>>{{0, 13}}));
}

TEST_F(SortformerDiarizerTests, ReadersOnOtherThreadsSeeWholeChunks) {
    auto made = diarizer();
    const auto audio = sortformerConcat({quiet(3), loud(3)});
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::jthread reader([&] {
        while (!done) {
            const SortformerStreamingState state = made->state();
            if (state.fifo.size() != std::size_t(state.fifoLength) * 512 ||
                state.spkcache.size() != std::size_t(state.spkcacheLength) * 512 ||
                made->numFramesProcessed() % 6 != 0) {
                ++torn;
            }
        }
    });
    for (std::size_t fed = 0; fed < audio.size(); fed += 800) {
        const std::size_t count = std::min<std::size_t>(800, audio.size() - fed);
        (void)made->process(std::span(audio).subspan(fed, count), std::nullopt);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(made->numFramesProcessed(), 66);  // 11 chunks
}

TEST_F(SortformerDiarizerTests, WholeRecordingRightAfterAnEnrolmentKeepsTheVoice) {
    auto made = diarizer();
    ASSERT_TRUE(made->enrollSpeaker(sortformerConcat({quiet(1), loud(4)}), std::nullopt, "Alice", false));
    runs_->clear();
    const auto timeline = made->processComplete(loud(3, 21), std::nullopt, std::nullopt, true, {});
    ASSERT_FALSE(runs_->empty());
    EXPECT_EQ(runs_->front().spkcacheLength, 31);  // the enrolment's frames 0 to 30
    EXPECT_EQ(runs_->front().spkcacheFrames.front(), 0);
    EXPECT_EQ(runs_->front().fifoLength, 23);
    const auto speakers = speakersOf(*timeline);
    ASSERT_EQ(speakers.size(), 1U);
    EXPECT_EQ(speakers.at(1).first, "Alice");
    EXPECT_EQ(speakers.at(1).second, (std::vector<std::pair<int, int>>{{0, 37}}));

    // A run that follows streamed audio starts afresh.
    made->addAudio(loud(0.5), std::nullopt);
    runs_->clear();
    const auto fresh = made->processComplete(loud(3, 21), std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(runs_->front().spkcacheLength, 0);
    EXPECT_EQ(runs_->front().fifoLength, 0);
    EXPECT_EQ(speakersOf(*fresh), (SpeakerView{{1, {std::nullopt, {{0, 37}}}}}));

    // So does a second whole recording (chunks have run since the reset).
    ASSERT_TRUE(made->enrollSpeaker(sortformerConcat({quiet(1), loud(4)}), std::nullopt, "Alice", false));
    (void)made->processComplete(loud(3, 21), std::nullopt, std::nullopt, true, {});
    runs_->clear();
    (void)made->processComplete(loud(3, 21), std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(runs_->front().fifoLength, 0);
    EXPECT_EQ(speakersOf(*made->timeline()).at(1).first, std::nullopt);
}

}  // namespace
}  // namespace sonarith
