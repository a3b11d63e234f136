// The chunked run over generated frame-coded model sets: window arithmetic,
// exact transcripts of long recordings in every layout and with any number of
// workers, scheduling on the worker pool, progress, failures and stop requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/Error.hpp"
#include "base/Task.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/speech/asr/LongRecordings.hpp"
#include "tests/speech/asr/WrappedModel.hpp"
#include "tests/support/Latch.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::ModelOutputs;
using testing::renderedToTheEnd;
using testing::spokenUntil;
using testing::wrapped;
using testmodels::FrameCodedSpeech;
using testmodels::ParakeetTestModelOptions;
using Window = ChunkProcessor::ChunkWindow;

constexpr std::int64_t kFrame = 1280;

// Holds model calls at a latch until the test opens it; counts what passes.
struct Gate {
    tolvane::testing::Latch latch;
    std::mutex mutex;
    int entered = 0;
    int returned = 0;
    int maxRunning = 0;

    void pass() {
        {
            std::lock_guard lock(mutex);
            ++entered;
            maxRunning = std::max(maxRunning, entered - returned);
        }
        latch.pass();
        std::lock_guard lock(mutex);
        ++returned;
    }
    void release() { latch.open(); }
    int count(int Gate::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

class ChunkProcessorTests : public ::testing::Test {
protected:
    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }

    AsrModels modelSet(const ParakeetTestModelOptions& options = {}) {
        const fs::path folder = state_.root() / "sets" / std::to_string(sets_++);
        testmodels::writeParakeetModelSet(folder, options);
        return AsrModels::loadLocal(folder, {.version = options.version});
    }

    static ChunkProcessor processorOver(std::vector<float> samples) {
        ChunkProcessor processor;
        processor.totalSamples = static_cast<std::int64_t>(samples.size());
        processor.sampleSource = std::make_shared<const ArrayAudioSampleSource>(std::move(samples));
        return processor;
    }

    static ASRConfig withWorkers(int workers) {
        return ASRConfig(ASRConfig::Parameters{.parallelChunkConcurrency = workers});
    }

    // Every word of `speech`, at its frame less the emission delay.
    static void expectWordsAndTimes(const ASRResult& result, const FrameCodedSpeech& speech) {
        EXPECT_EQ(result.text, speech.text());
        ASSERT_TRUE(result.tokenTimings);
        const auto words = buildWordTimings(*result.tokenTimings);
        ASSERT_EQ(words.size(), speech.words().size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_NEAR(words[i].startTime, (speech.words()[i].frame - 1) * 0.08, 1e-9) << words[i].word;
        }
    }

    // The windows a run over `processor`'s recording schedules with a model
    // set of `version` in its default mode, in order.
    static std::vector<Window> plannedWindows(const ChunkProcessor& processor, AsrModelVersion version) {
        const bool silenceAligned = isV3Family(version);
        const auto layout = processor.chunkLayout(!silenceAligned, version);
        const auto starts = silenceAligned ? processor.silenceAlignedChunkStarts(layout.chunkSamples,
                                                                                 layout.strideSamples, false)
                                           : processor.regularChunkStarts(layout.strideSamples);
        std::optional<std::int64_t> speechEnd;
        if (silenceAligned || version == AsrModelVersion::tdtJa) speechEnd = processor.speechEndSamples();
        std::vector<Window> windows;
        ChunkProcessor::ChunkStartDecision current = starts.front();
        for (std::size_t i = 0; current.start < processor.totalSamples; ++i) {
            const Window window = processor.chunkWindow(static_cast<int>(i), current, layout, speechEnd);
            if (window.isEmpty()) break;
            windows.push_back(window);
            if (window.isLastChunk) break;
            current = i + 1 < starts.size() ? starts[i + 1]
                                            : ChunkProcessor::ChunkStartDecision{current.start + layout.strideSamples};
        }
        return windows;
    }

    tolvane::testing::TempState state_;
    int sets_ = 0;
};

TEST_F(ChunkProcessorTests, WindowsReadTheirRegionWithContextOrLookBack) {
    struct Case {
        std::string name;
        std::int64_t totalSamples;
        ChunkProcessor::ChunkLayout layout;
        int index;
        ChunkProcessor::ChunkStartDecision start;
        std::optional<std::int64_t> speechEnd;
        Window expected;
    };
    const ChunkProcessor::ChunkLayout v3{239360, 207360, 0, 0};
    const ChunkProcessor::ChunkLayout v3WithWarmup{239360, 207360, 0, 8960};
    const ChunkProcessor::ChunkLayout mel{238080, 206080, 1280, 0};
    const std::vector<Case> cases{
        {"v3, first window", 240001, v3, 0, {0, false}, 240001, {0, 0, 239360, 239360, false, 0, 0, {}, {}}},
        // The last window looks back 206,080 samples to fill the model window.
        {"v3, last window", 240001, v3, 1, {207360, false}, 240001, {207360, 1280, 240001, 240640, true, 0, 1, 162, 0}},
        {"tdtJa, first window", 240001, mel, 0, {0, false}, 240001, {0, 0, 238080, 238080, false, 0, 0, {}, {}}},
        // The look-back of 203,520 samples replaces the mel context.
        {"tdtJa, last window", 240001, mel, 1, {206080, false}, 240001, {206080, 2560, 240001, 240640, true, 0, 2, 161, 0}},
        // One frame of mel context, skipped by the decoder: the window's own
        // region still starts at frame 161.
        {"v2, later window", 1000000, mel, 2, {412160, false}, {}, {412160, 410880, 650240, 650240, false, 1280, 321, {}, {}}},
        {"v2, last window", 500000, mel, 2, {412160, false}, {}, {412160, 410880, 500000, 650240, true, 1280, 321, {}, {}}},
        {"a look-back of 153,600 samples", 500000, v3, 2, {414720, false}, 500000,
         {414720, 261120, 500000, 500480, true, 0, 204, 324, 0}},
        {"a warm-up prefix", 1000000, v3WithWarmup, 2, {414720, true}, 1000000,
         {414720, 405760, 645120, 645120, false, 0, 317, 324, 0}},
        // The window that reaches the end starts after the speech ends and
        // the two frames kept after it.
        {"past the speech end", 1000000, v3, 4, {765440, false}, 300000,
         {765440, 765440, 302560, 1004800, true, 0, 598, {}, {}}},
        // It looks back over the speech left and two frames after it, and so
        // ends before the recording: it is not the last window.
        {"into the speech end", 1000000, v3, 4, {765440, false}, 800000,
         {765440, 563200, 802560, 802560, false, 0, 440, 598, 0}},
    };
    for (const Case& c : cases) {
        ChunkProcessor processor;
        processor.totalSamples = c.totalSamples;
        EXPECT_EQ(processor.chunkWindow(c.index, c.start, c.layout, c.speechEnd), c.expected) << c.name;
    }
    ChunkProcessor processor;
    processor.totalSamples = 1000000;
    EXPECT_TRUE(processor.chunkWindow(4, {765440, false}, v3, 300000).isEmpty());
    EXPECT_TRUE(processor.chunkWindow(4, {765440, false}, v3, 762880).isEmpty());
    EXPECT_FALSE(processor.chunkWindow(4, {765440, false}, v3, 762881).isEmpty());
    EXPECT_FALSE(processor.chunkWindow(4, {765440, false}, v3, 800000).isEmpty());
}

TEST_F(ChunkProcessorTests, TheWindowsOfTheFrameCodedModelsReadWhatTheirArithmeticSays) {
    struct Case {
        AsrModelVersion version;
        // Samples the preprocessor is given as real, window by window.
        std::vector<std::int64_t> lengths;
    };
    // Single letters two frames apart, all about as loud, leave no quiet
    // boundary: the second window starts at the stride position 207,360.
    FrameCodedSpeech speech;
    for (int frame = 1; frame < 183; frame += 2) speech.say(frame, std::string(1, static_cast<char>('t' + frame % 7)));
    const std::vector<float> samples = renderedToTheEnd(speech, 240001);

    for (const Case& c : {Case{AsrModelVersion::v3, {239360, 238721}}, Case{AsrModelVersion::tdtJa, {238080, 237441}}}) {
        SCOPED_TRACE(caseName(c.version));
        AsrModels models = modelSet({.version = c.version});
        auto lengths = std::make_shared<std::vector<std::int64_t>>();
        auto mutex = std::make_shared<std::mutex>();
        models.preprocessor = wrapped(models.preprocessor, [lengths, mutex](const auto& input, ModelOutputs&) {
            std::lock_guard lock(*mutex);
            lengths->push_back(
                static_cast<std::int64_t>(input.featureValue("audio_length")->multiArrayValue()->value(0)));
        });
        AsrManager manager(withWorkers(1), models);
        TdtDecoderState state(2);
        expectWordsAndTimes(manager.transcribe(samples, state), speech);
        EXPECT_EQ(*lengths, c.lengths);
    }
}

TEST_F(ChunkProcessorTests, AFortySecondRecordingIsTranscribedExactlyInEveryLayoutWithAnyNumberOfWorkers) {
    // 500 frames; the last two stay silent.
    const FrameCodedSpeech speech = spokenUntil(497);
    const std::vector<float> samples = renderedToTheEnd(speech, 500 * kFrame);
    for (const AsrModelVersion version :
         {AsrModelVersion::v3, AsrModelVersion::v2, AsrModelVersion::tdtJa, AsrModelVersion::tdtCtc110m}) {
        const AsrModels models = modelSet({.version = version});
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(std::string(caseName(version)) + " with " + std::to_string(workers) + " workers");
            platform::ScopedLogCapture log;
            AsrManager manager(withWorkers(workers), models);
            TdtDecoderState state(manager.decoderLayerCount());
            const ASRResult result = manager.transcribe(samples, state);
            expectWordsAndTimes(result, speech);
            EXPECT_DOUBLE_EQ(result.duration, 40.0);
            EXPECT_FLOAT_EQ(result.confidence, 1.0f);
            const auto messages = log.messages();
            const bool pooled = std::find(messages.begin(), messages.end(),
                                          "ChunkProcessor using worker pool of size 4") != messages.end();
            EXPECT_EQ(pooled, workers == 4);
        }
    }
}

TEST_F(ChunkProcessorTests, ALongFileIsTranscribedFromDisk) {
    const FrameCodedSpeech speech = spokenUntil(497);
    const fs::path file = state_.root() / "long.wav";
    tolvane::testing::writeWav(file, renderedToTheEnd(speech, 500 * kFrame), 16000, 1,
                               tolvane::testing::WavSampleFormat::float32);
    AsrManager manager(ASRConfig::defaultConfig(), modelSet());
    const auto progress = manager.transcriptionProgressStream();
    TdtDecoderState state(2);
    expectWordsAndTimes(manager.transcribe(file, state), speech);
    // 0, the share covered by each window scheduled before the last, then 1.
    std::vector<double> values;
    while (const auto value = progress->next()) values.push_back(*value);
    ASSERT_GE(values.size(), 4U);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LT(values[values.size() - 2], 1.0);
}

TEST_F(ChunkProcessorTests, AQuietWordAfterTheEstimatedSpeechEndIsFound) {
    // Speech to frame 168, then "so" at frames 180 and 181, a thousand times
    // quieter: the speech end is estimated at frame 169. The front end below
    // brings the quiet word up again, as a loudness-normalising one would.
    FrameCodedSpeech speech = spokenUntil(168);
    speech.say(180, "so");
    std::vector<float> samples = speech.render(240 * kFrame);
    for (auto sample = samples.begin() + 180 * kFrame; sample != samples.end(); ++sample) *sample *= 0.001f;

    AsrModels models = modelSet();
    models.preprocessor = wrapped(models.preprocessor, [](const auto&, ModelOutputs& outputs) {
        const auto mel = outputs.at("mel").multiArrayValue();
        for (std::int64_t i = 0; i < mel->count(); ++i) {
            const double level = mel->value(i);
            if (level != 0 && std::abs(level) < 0.001) mel->setValue(i, level * 1000);
        }
    });
    const ChunkProcessor processor = processorOver(samples);
    ASSERT_EQ(processor.speechEndSamples(), 169 * kFrame);
    // The second window starts at frame 113 and looks back to the start of
    // the recording; it ends at frame 187, before the recording does.
    const auto windows = plannedWindows(processor, AsrModelVersion::v3);
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_EQ(windows[1].start, 113 * kFrame);
    EXPECT_EQ(windows[1].readStart, 0);
    EXPECT_EQ(windows[1].readEnd, 187 * kFrame);
    EXPECT_FALSE(windows[1].isLastChunk);

    AsrManager manager(withWorkers(2), models);
    expectWordsAndTimes(processor.process(manager, std::chrono::steady_clock::now(), nullptr, std::nullopt), speech);
}

TEST_F(ChunkProcessorTests, WordsAcrossEveryWindowBoundaryAndInsideEveryOverlapComeOutOnceWholeAtTheirTime) {
    struct Case {
        std::string name;
        AsrModelVersion version;
        // Single letters on every free frame, so that no boundary is quiet.
        bool filler;
        bool acrossStarts;
        bool insideOverlaps;
        bool acrossEnds;
    };
    // Silence-aligned starts avoid words, so words cross them only among
    // filler; a lone word across a window end leaves the left window's
    // stream ending inside it.
    const std::vector<Case> cases{
        {"v3, lone words across the window ends", AsrModelVersion::v3, false, false, false, true},
        {"v3, words inside the overlaps and across the ends", AsrModelVersion::v3, false, false, true, true},
        {"v3 among filler, words at every boundary", AsrModelVersion::v3, true, true, true, true},
        {"v2, lone words across the window ends", AsrModelVersion::v2, false, false, false, true},
        {"v2, lone words across the window starts", AsrModelVersion::v2, false, true, false, false},
        {"v2, words at every boundary", AsrModelVersion::v2, false, true, true, true},
    };
    constexpr int totalFrames = 700;
    static const std::vector<std::string> words{"whole", "youth", "tiger", "vivid", "zebra", "under", "world",
                                                "trust", "vocal", "young", "watch", "tower", "value", "yield"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Words are laid over the windows planned for the recording so far,
        // until the plan no longer moves.
        std::vector<Window> windows = plannedWindows(processorOver(std::vector<float>(totalFrames * kFrame, 0.0f)),
                                                     c.version);
        FrameCodedSpeech speech;
        std::vector<float> samples;
        for (int round = 0;; ++round) {
            ASSERT_LT(round, 4) << "the plan keeps moving";
            std::map<int, std::string> placed;  // first frame, word
            for (std::size_t i = 0; i + 1 < windows.size(); ++i) {
                const int start = static_cast<int>(windows[i + 1].start / kFrame);
                const int end = static_cast<int>(windows[i].readEnd / kFrame);
                const auto place = [&](int firstFrame) { placed[firstFrame] = words[placed.size() % words.size()]; };
                if (c.acrossStarts) place(start - 2);
                if (c.insideOverlaps) place((start + end) / 2 - 2);
                if (c.acrossEnds) place(end - 2);
            }
            ASSERT_FALSE(placed.empty());
            // Filler two frames apart, as in speech, with one silent frame
            // at most anywhere and at most 150 tokens a window.
            std::map<int, std::string> all = placed;
            int free = 1;
            for (const auto& [firstFrame, word] : placed) {
                if (c.filler) {
                    for (int frame = firstFrame - 2; frame >= free; frame -= 2) all[frame] = "";
                    if (free <= firstFrame - 2) all[free] = "";
                }
                free = firstFrame + static_cast<int>(word.size()) + 1;
            }
            for (int frame = free; c.filler && frame < totalFrames - 3; frame += 2) all[frame] = "";
            speech = FrameCodedSpeech{};
            for (const auto& [frame, word] : all) {
                speech.say(frame, word.empty() ? std::string(1, char('t' + frame % 7)) : word);
            }
            samples = renderedToTheEnd(speech, totalFrames * kFrame);
            const std::vector<Window> replanned = plannedWindows(processorOver(samples), c.version);
            if (replanned == windows) break;
            windows = replanned;
        }
        ASSERT_GE(windows.size(), 4U);

        AsrManager manager(withWorkers(4), modelSet({.version = c.version}));
        TdtDecoderState state(manager.decoderLayerCount());
        expectWordsAndTimes(manager.transcribe(samples, state), speech);
    }
}

TEST_F(ChunkProcessorTests, TheDemoRecordingRepeatedComesOutAsWholeCopiesOfItsSentence) {
    const AsrModels models = modelSet();
    // An hour of audio costs minutes under the thread checker, which the
    // window workers get from the shorter runs already.
#if defined(__SANITIZE_THREAD__)
    const std::vector<int> runs{5, 50};
#else
    const std::vector<int> runs{5, 50, 300};
#endif
    for (const int copies : runs) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        const FrameCodedSpeech speech = testmodels::demoSpeech(copies);
        AsrManager manager(ASRConfig::defaultConfig(), models);
        TdtDecoderState state(2);
        const ASRResult result = manager.transcribe(speech.render(copies * testmodels::kDemoCopySamples), state);
        std::string copiesOfTheSentence(testmodels::kDemoSentence);
        for (int copy = 1; copy < copies; ++copy) copiesOfTheSentence += " " + std::string(testmodels::kDemoSentence);
        EXPECT_EQ(result.text, copiesOfTheSentence);
        expectWordsAndTimes(result, speech);
    }
}

TEST_F(ChunkProcessorTests, AFifthWindowWaitsForOneOfFourWorkers) {
    AsrModels models = modelSet();
    auto gate = std::make_shared<Gate>();
    models.preprocessor = wrapped(models.preprocessor, [gate](const auto&, ModelOutputs&) { gate->pass(); });
    AsrManager manager(withWorkers(4), models);
    // Six windows of silence.
    const ChunkProcessor processor = processorOver(std::vector<float>(1200000, 0.0f));
    struct Report {
        double value;
        int windowsDone;
    };
    std::mutex mutex;
    std::vector<Report> reports;
    const auto onProgress = [&](double value) {
        std::lock_guard lock(mutex);
        reports.push_back({value, gate->count(&Gate::returned)});
    };
    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return reports.size();
    };
    tolvane::Task<ASRResult> run([&] {
        return processor.process(manager, std::chrono::steady_clock::now(), onProgress, std::nullopt);
    });

    // Four windows are decoding; the fifth is not even scheduled.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return gate->count(&Gate::entered) == 4 && reported() == 4; },
                                            std::chrono::minutes(1)));
    EXPECT_EQ(gate->count(&Gate::entered), 4);
    gate->release();
    EXPECT_EQ(run.wait().text, "");

    EXPECT_EQ(gate->count(&Gate::entered), 6);
    EXPECT_EQ(gate->count(&Gate::maxRunning), 4);
    // Each value is the share of the recording covered when a window was
    // scheduled; the last window reports nothing.
    std::vector<double> values;
    for (const Report& report : reports) values.push_back(report.value);
    EXPECT_EQ(values, (std::vector<double>{239360.0 / 1.2e6, 382720.0 / 1.2e6, 590080.0 / 1.2e6, 797440.0 / 1.2e6,
                                           1004800.0 / 1.2e6}));
    ASSERT_EQ(reports.size(), 5U);
    EXPECT_GE(reports[4].windowsDone, 1);
}

TEST_F(ChunkProcessorTests, AFailingWindowOrAStopRequestEndsTheRunAfterTheOtherWindows) {
    // Regular windows of a v2 model; a "q" at frame 400 lies in window 2 alone.
    FrameCodedSpeech speech;
    speech.say(400, "q");
    const std::vector<float> samples = speech.render(900000);
    const float marker = samples[400 * kFrame];

    struct Probe {
        std::mutex mutex;
        std::condition_variable changed;
        bool failed = false;
        bool windowTwoThrew = false;
        int running = 0;
        int started = 0;
        int jointCallsAfterFailure = 0;
    };
    const auto runWith = [&](bool failWindowTwo, std::stop_source* stopSource) {
        platform::ScopedLogCapture log;
        auto probe = std::make_shared<Probe>();
        AsrModels models = modelSet({.version = AsrModelVersion::v2});
        models.preprocessor = wrapped(models.preprocessor, [probe, marker, failWindowTwo](const auto& input,
                                                                                             ModelOutputs&) {
            const auto audio = input.featureValue("audio_signal")->multiArrayValue();
            bool isWindowTwo = false;
            for (std::int64_t i = 0; i < audio->count() && !isWindowTwo; i += kFrame) {
                isWindowTwo = static_cast<float>(audio->value(i)) == marker;
            }
            std::unique_lock lock(probe->mutex);
            ++probe->started;
            if (isWindowTwo && failWindowTwo) {
                // It fails once the other three windows are in flight.
                probe->changed.wait_for(lock, std::chrono::minutes(10), [&] { return probe->running == 3; });
                probe->windowTwoThrew = true;
                probe->changed.notify_all();
                throw ASRError::processingFailed("window two is broken");
            }
            // The others decode only after the failure or stop request.
            ++probe->running;
            probe->changed.notify_all();
            probe->changed.wait_for(lock, std::chrono::minutes(10), [&] { return probe->failed; });
            --probe->running;
        });
        models.joint = wrapped(models.joint, [probe](const auto&, ModelOutputs&) {
            std::lock_guard lock(probe->mutex);
            if (probe->failed) ++probe->jointCallsAfterFailure;
        });
        AsrManager manager(withWorkers(4), models);
        const ChunkProcessor processor = processorOver(samples);
        std::string outcome = "no error";
        tolvane::Task<void> stopper([&] {
            if (stopSource) {
                // However slow the machine, the stop comes only once all four
                // windows are in flight.
                (void)tolvane::testing::waitUntil(
                    [&] {
                        std::lock_guard lock(probe->mutex);
                        return probe->running == 4;
                    },
                    std::chrono::minutes(10));
                stopSource->request_stop();
            } else {
                (void)tolvane::testing::waitUntil(
                    [&] {
                        std::lock_guard lock(probe->mutex);
                        return probe->windowTwoThrew;
                    },
                    std::chrono::minutes(10));
            }
            // The windows in flight are released once the run has asked them
            // to stop, so that none can decode first.
            const std::string stopping =
                "ChunkProcessor stopping " + std::string(stopSource ? "4" : "3") + " windows in flight";
            EXPECT_TRUE(tolvane::testing::waitUntil(
                [&] {
                    const auto messages = log.messages();
                    return std::find(messages.begin(), messages.end(), stopping) != messages.end();
                },
                std::chrono::minutes(10)));
            std::lock_guard lock(probe->mutex);
            probe->failed = true;
            probe->changed.notify_all();
        });
        try {
            (void)processor.process(manager, std::chrono::steady_clock::now(), nullptr, std::nullopt,
                                    stopSource ? stopSource->get_token() : std::stop_token{});
        } catch (const tolvane::Error& error) {
            outcome = error.typeName() + ": " + error.description();
        }
        stopper.wait();
        std::lock_guard lock(probe->mutex);
        // Every window was awaited; none after the four in flight started;
        // the released windows were stopped before decoding.
        EXPECT_EQ(probe->running, 0);
        EXPECT_EQ(probe->started, 4);
        EXPECT_LT(probe->jointCallsAfterFailure, 186);
        return outcome;
    };
    EXPECT_EQ(runWith(true, nullptr), "ASRError: ASR processing failed: window two is broken");
    std::stop_source stop;
    EXPECT_EQ(runWith(false, &stop), "CancellationError: " + tolvane::CancellationError().description());
}

}  // namespace
}  // namespace sonarith
