// The Parakeet path on generated frame-coded models in a temporary models
// folder: the client end to end, the in-memory and file roads, the shared
// initialisation with its unload fence, the inference gate and the result
// language of each build.

#include <gtest/gtest.h>

#include "base/Task.hpp"
#include "core/stt/engines/ParakeetTDTASRConfig.hpp"
#include "core/stt/engines/STTClient.hpp"
#include "core/stt/engines/STTRuntime.hpp"
#include "tests/core/stt/engines/STTRuntimeTestAccess.hpp"

#include "speech/asr/AsrManager.hpp"
#include "speech/hub/ModelHub.hpp"
#include "tests/speech/asr/LongRecordings.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tolvane {


namespace {

namespace fs = std::filesystem;
using sonarith::AsrModelVersion;
using sonarith::testmodels::FrameCodedSpeech;
using tolvane::testing::waitUntil;
using Access = STTRuntimeTestAccess;
using Report = std::pair<std::int64_t, std::int64_t>;

class STTRuntimeParakeetTests : public ::testing::Test {
protected:
    void SetUp() override {
        sonarith::ModelHub::setOfflineMode(true);
        writeModels(AsrModelVersion::v3);
    }
    void TearDown() override { sonarith::ModelHub::setOfflineMode(false); }

    static void writeModels(AsrModelVersion version) {
        sonarith::testmodels::writeParakeetModelSet(ParakeetEngineFamily::modelDirectory(version), {.version = version});
    }

    platform::PreferencesDomain defaults() const {
        return platform::PreferencesDomain("com.tolvane.Tolvane", state_.root() / "preferences");
    }

    std::shared_ptr<STTRuntime> makeRuntime(STTRuntime::Configuration configuration = {}) {
        configuration.defaults = defaults();
        return STTRuntime::make(std::move(configuration));
    }

    fs::path writeClip(const std::string& name, const FrameCodedSpeech& speech, std::int64_t samples,
                       int sampleRate = 16000) {
        const fs::path path = state_.root() / name;
        tolvane::testing::writeWav(path, speech.render(samples), sampleRate, 1,
                                   tolvane::testing::WavSampleFormat::float32);
        return path;
    }

    tolvane::testing::TempState state_;
};

// ---------------------------------------------------------------- end to end

TEST_F(STTRuntimeParakeetTests, TheClientTranscribesAFileWithTimedWordsAndOrderedProgress) {
    // 20 s, speech to the end of the last window (the models need two
    // silent frames after the last word).
    const FrameCodedSpeech speech = sonarith::testing::spokenUntil(247);
    const fs::path path = state_.root() / "long.wav";
    tolvane::testing::writeWav(path, sonarith::testing::renderedToTheEnd(speech, 20 * 16000), 16000, 1,
                               tolvane::testing::WavSampleFormat::float32);

    auto client = STTClient::make({.defaults = defaults()});
    EXPECT_EQ(client->engineSwitchAvailability(), SpeechEngineSwitchAvailability::available);
    std::mutex mutex;
    std::vector<Report> reports;
    const STTResult result = client->transcribe(
        path.string(), STTJobKind::fileTranscription,
        [&](std::int64_t done, std::int64_t total) {
            std::lock_guard lock(mutex);
            reports.emplace_back(done, total);
        },
        {});

    EXPECT_EQ(result.text, speech.text());
    ASSERT_EQ(result.words.size(), speech.words().size());
    for (std::size_t index = 0; index < result.words.size(); ++index) {
        EXPECT_EQ(result.words[index].word, speech.words()[index].text);
        // Long audio reports each word one frame (80 ms) before its coded frame.
        EXPECT_EQ(result.words[index].startMs, (speech.words()[index].frame - 1) * 80);
        EXPECT_GT(result.words[index].endMs, result.words[index].startMs);
    }
    EXPECT_EQ(result.language, std::nullopt);  // v3 does not say which language it heard
    EXPECT_EQ(result.engineVariant, "v3");

    std::lock_guard lock(mutex);
    ASSERT_GE(reports.size(), 2U);
    EXPECT_EQ(reports.front(), Report(0, 100));
    EXPECT_EQ(reports.back(), Report(100, 100));
    for (std::size_t index = 1; index + 1 < reports.size(); ++index) {
        EXPECT_EQ(reports[index].second, 100);
        EXPECT_LE(reports[index].first, 99);
        // Only changes, apart from the recognizer's own first 0.
        if (index > 1) {
            EXPECT_NE(reports[index].first, reports[index - 1].first) << index;
        }
    }
    client->shutdown();
}

// ---------------------------------------------------------------- roads

TEST_F(STTRuntimeParakeetTests, ShortDictationsAreDecodedFromMemoryWithTrailingSilence) {
    // A word on the clip's last whole frames: the frame-coded joint repeats a
    // token there unless silence follows, so the text tells the roads apart.
    FrameCodedSpeech speech;
    speech.say(10, "ok").say(179, "ok");
    const fs::path limit = writeClip("limit.wav", speech, ParakeetTDTRecognizer::shortDictationSampleLimit);
    const fs::path over = writeClip("over.wav", speech, ParakeetTDTRecognizer::shortDictationSampleLimit + 1);

    const auto clip = ParakeetTDTRecognizer::loadShortDictationSamples16k(limit, ParakeetTDTRecognizer::shortDictationSampleLimit);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->size(), 232'000U);
    EXPECT_EQ(ParakeetTDTRecognizer::appendingTrailingSilence(*clip, 0.5, 16000).size(), 240'000U);
    EXPECT_FALSE(ParakeetTDTRecognizer::loadShortDictationSamples16k(over, ParakeetTDTRecognizer::shortDictationSampleLimit));

    auto runtime = makeRuntime();
    std::vector<Report> reports;
    const auto record = [&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); };
    const STTResult inMemory =
        runtime->transcribe(limit.string(), STTJobKind::dictation, SpeechEngineSelection(), record, {});
    EXPECT_EQ(inMemory.text, speech.text());
    EXPECT_EQ(reports, (std::vector<Report>{{0, 100}, {100, 100}}));

    const STTResult fromFile = runtime->transcribe(over.string(), STTJobKind::dictation, SpeechEngineSelection(), {}, {});
    EXPECT_NE(fromFile.text, speech.text());
    const STTResult fileJob =
        runtime->transcribe(limit.string(), STTJobKind::fileTranscription, SpeechEngineSelection(), {}, {});
    EXPECT_EQ(fileJob.text, fromFile.text);
}

TEST(STTRuntimeClipLoader, A44kClipIsMeasuredByTheCeilingOfItsResampledLength) {
    tolvane::testing::TempState state;
    // 639,450 frames need exactly 232,000 samples at 16 kHz; one frame more needs 232,001.
    const auto write = [&](const std::string& name, std::int64_t frames) {
        const fs::path path = state.root() / name;
        tolvane::testing::writeWav(path, std::vector<float>(static_cast<std::size_t>(frames), 0.1f), 44100);
        return path;
    };
    const auto fits = ParakeetTDTRecognizer::loadShortDictationSamples16k(write("fits.wav", 639'450), 232'000);
    ASSERT_TRUE(fits);
    EXPECT_NEAR(static_cast<double>(fits->size()), 232'000.0, 1.0);
    EXPECT_FALSE(ParakeetTDTRecognizer::loadShortDictationSamples16k(write("over.wav", 639'451), 232'000));
    // Unreadable or empty files give none; a stop ends the load with its error.
    EXPECT_FALSE(ParakeetTDTRecognizer::loadShortDictationSamples16k(state.root() / "missing.wav", 232'000));
    EXPECT_THROW((void)ParakeetTDTRecognizer::loadShortDictationSamples16k(state.root() / "fits.wav", 232'000,
                                                                [] { throw CancellationError(); }),
                 CancellationError);
    EXPECT_EQ(ParakeetTDTRecognizer::appendingTrailingSilence({}, 0.5, 16000), std::vector<float>{});
    EXPECT_EQ(ParakeetTDTRecognizer::appendingTrailingSilence({1.0f}, -1, 16000), std::vector<float>{1.0f});
}

// ---------------------------------------------------------------- initialisation

TEST_F(STTRuntimeParakeetTests, OneInitialisationIsSharedAndAnUnloadFencesItOff) {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::atomic<int> loads{0};
    std::atomic<bool> stopSeen{false};
    const auto loader = [&](AsrModelVersion version, const sonarith::DownloadProgressHandler&, std::stop_token stop) {
        if (loads.fetch_add(1) == 0) {
            // The first load holds until it is stopped, then finishes anyway:
            // the fence, not the loader, must keep its result out.
            std::unique_lock lock(mutex);
            changed.wait(lock, stop, [] { return false; });
            stopSeen = true;
        }
        return sonarith::AsrModels::loadLocal(ParakeetEngineFamily::modelDirectory(version), {.version = version});
    };
    auto runtime = makeRuntime({.engines = parakeetEngines({.modelLoader = loader})});
    FrameCodedSpeech speech;
    speech.say(3, "it works");
    const fs::path path = writeClip("short.wav", speech, 48'000);

    const auto recognise = [&](STTJobKind job) {
        return std::make_unique<Task<STTResult>>(
            [&, job] { return runtime->transcribe(path.string(), job, SpeechEngineSelection(), {}, {}); });
    };
    auto dictation = recognise(STTJobKind::dictation);
    auto file = recognise(STTJobKind::fileTranscription);
    ASSERT_TRUE(waitUntil([&] {
        return loads.load() == 1 && Access::initializationCallers(*runtime) == 2;
    }));

    runtime->unloadParakeet();
    EXPECT_TRUE(stopSeen.load());
    EXPECT_THROW((void)dictation->wait(), CancellationError);
    EXPECT_THROW((void)file->wait(), CancellationError);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_FALSE(Access::holdsParakeetModels(*runtime));

    EXPECT_EQ(runtime->transcribe(path.string(), STTJobKind::dictation, SpeechEngineSelection(), {}, {}).text,
              speech.text());
    EXPECT_EQ(loads.load(), 2);
    runtime->shutdown();
    EXPECT_FALSE(Access::holdsParakeetModels(*runtime));
}

TEST_F(STTRuntimeParakeetTests, EachDecodeHoldsTheGatePermitWhenSerialisationIsRequired) {
    EXPECT_EQ(ParakeetTDTASRConfig::make(false), sonarith::ASRConfig::defaultConfig());
    sonarith::ASRConfig serialised = sonarith::ASRConfig::defaultConfig();
    serialised.parallelChunkConcurrency = 1;
    EXPECT_EQ(ParakeetTDTASRConfig::make(true), serialised);

    auto gate = std::make_shared<ANEInferenceGate>(true);
    auto runtime = makeRuntime({.inferenceGate = gate});
    FrameCodedSpeech speech;
    speech.say(3, "gated");
    const fs::path path = writeClip("gated.wav", speech, 32'000);
    const auto recognise = [&](std::stop_token stop) {
        return runtime->transcribe(path.string(), STTJobKind::dictation, SpeechEngineSelection(), {}, stop);
    };
    EXPECT_EQ(recognise({}).text, speech.text());  // loads the models; the permit is free again afterwards

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    Task<void> holder([&] {
        gate->withExclusiveAccess([&] {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    Task<STTResult> waiting([&](std::stop_token stop) { return recognise(stop); });
    Task<STTResult> cancelled([&](std::stop_token stop) { return recognise(stop); });
    EXPECT_FALSE(waiting.wait_for(std::chrono::milliseconds(300)));
    cancelled.cancel();
    EXPECT_THROW((void)cancelled.wait(), CancellationError);
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    EXPECT_EQ(waiting.wait().text, speech.text());
    holder.wait();
    EXPECT_EQ(recognise({}).text, speech.text());
}

// ---------------------------------------------------------------- result language

TEST_F(STTRuntimeParakeetTests, OnlyTheEnglishBuildCallsItsResultsEnglish) {
    writeModels(AsrModelVersion::v2);
    FrameCodedSpeech speech;
    speech.say(3, "bonjour");
    const fs::path path = writeClip("fr.wav", speech, 32'000);
    for (const auto& [variant, language] : std::vector<std::pair<ParakeetModelVariant, std::optional<std::string>>>{
             {ParakeetModelVariant::v3, std::nullopt}, {ParakeetModelVariant::v2, "en"}}) {
        auto runtime = makeRuntime({.parakeetModelVariant = variant});
        const STTResult result =
            runtime->transcribe(path.string(), STTJobKind::dictation, SpeechEngineSelection(), {}, {});
        EXPECT_EQ(result.text, speech.text());
        EXPECT_EQ(result.language, language);
        EXPECT_EQ(result.engineVariant, std::string(rawValue(variant)));
        const STTResult preview = runtime->transcribeDictationPreview(speech.render(32'000), SpeechEngineSelection(), {});
        EXPECT_EQ(preview.text, speech.text());
        EXPECT_EQ(preview.language, language);
    }
}

}  // namespace
}  // namespace tolvane
