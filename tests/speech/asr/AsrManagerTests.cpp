// The recognizer manager over generated frame-coded model sets: one-window
// recognition with its length limits, the routing of long and disk-backed
// audio, the empty-decode recovery, and the checks of the models' outputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/speech/asr/WrappedModel.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

using tolvane::testing::failureOf;

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLModel;
using platform::MLMultiArray;
using testmodels::FrameCodedSpeech;
using testmodels::ParakeetTestModelOptions;
using Outputs = testing::ModelOutputs;
using testing::wrapped;

constexpr int kWindow = 240000;

std::vector<float> padded(std::vector<float> samples) {
    samples.resize(kWindow, 0.0f);
    return samples;
}

class AsrManagerTests : public ::testing::Test {
protected:
    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }

    // A set written with `options` and loaded from its folder.
    AsrModels modelSet(const ParakeetTestModelOptions& options = {}) {
        const fs::path folder = state_.root() / "sets" / std::to_string(sets_++);
        testmodels::writeParakeetModelSet(folder, options);
        return AsrModels::loadLocal(folder, {.version = options.version});
    }


    // The decoder state's counter: runs of the prediction network.
    static double predictionRuns(const TdtDecoderState& state) { return state.hiddenState->value(0); }

    static bool logged(const platform::ScopedLogCapture& log, const std::string& message) {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    std::vector<fs::path> temporarySampleFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(platform::scratchFolder())) {
            if (entry.path().filename().string().starts_with("sonarith-streaming-")) found.push_back(entry.path());
        }
        return found;
    }

    tolvane::testing::TempState state_;
    int sets_ = 0;
};

TEST_F(AsrManagerTests, ATwelveSecondRecordingGivesTheSentenceWithItsWordTimes) {
    AsrManager manager(ASRConfig::defaultConfig(), modelSet());
    FrameCodedSpeech speech;
    speech.say(10, "hello world.").say(60, "how are you?").say(120, "fine");
    TdtDecoderState state(manager.decoderLayerCount());

    const ASRResult result = manager.transcribe(speech.render(12 * 16000), state);

    EXPECT_EQ(result.text, "hello world. how are you? fine");
    EXPECT_DOUBLE_EQ(result.duration, 12.0);
    EXPECT_FLOAT_EQ(result.confidence, 1.0f);
    ASSERT_TRUE(result.tokenTimings);
    const auto words = buildWordTimings(*result.tokenTimings);
    ASSERT_EQ(words.size(), speech.words().size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].word, speech.words()[i].text);
        // One frame of emission delay.
        EXPECT_NEAR(words[i].startTime, (speech.words()[i].frame - 1) * 0.08, 1e-9) << words[i].word;
    }
    // One run primes the state with the blank, one follows every token; the
    // runs were written into the caller's arrays.
    EXPECT_EQ(predictionRuns(state), 1.0 + static_cast<double>(speech.tokens().size()));
    EXPECT_EQ(state.cellState->value(0), predictionRuns(state));
    EXPECT_EQ(state.lastToken, speech.tokens().back());
}

TEST_F(AsrManagerTests, EveryLayoutRecognisesTheSameSpeech) {
    struct Case {
        std::string name;
        ParakeetTestModelOptions options;
        int decoderLayers;
        bool melChunkContext;
    };
    const std::vector<Case> cases{
        {"v3", {}, 2, false},
        {"v3 with a time-major encoder", {.transposedEncoderOutput = true}, 2, false},
        {"v2", {.version = AsrModelVersion::v2}, 2, true},
        {"fused tdtCtc110m", {.version = AsrModelVersion::tdtCtc110m}, 1, true},
        {"tdtJa", {.version = AsrModelVersion::tdtJa}, 2, true},
    };
    FrameCodedSpeech speech;
    speech.say(3, "one window, any layout.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsrManager manager(ASRConfig::defaultConfig(), modelSet(c.options));
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_EQ(manager.decoderLayerCount(), c.decoderLayers);
        EXPECT_EQ(manager.melChunkContext(), c.melChunkContext);
        TdtDecoderState state(manager.decoderLayerCount());
        EXPECT_EQ(manager.transcribe(speech.render(5 * 16000), state).text, speech.text());
    }
    AsrManager forced(ASRConfig(ASRConfig::Parameters{.melChunkContext = false}),
                      modelSet({.version = AsrModelVersion::v2}));
    EXPECT_FALSE(forced.melChunkContext());
}

TEST_F(AsrManagerTests, RecordingsUnder300MillisecondsAreRefusedAndShortOnesFillOneWindow) {
    AsrModels models = modelSet();
    // What the preprocessor is given.
    auto told = std::make_shared<std::vector<std::pair<std::int64_t, std::int64_t>>>();
    models.preprocessor = wrapped(models.preprocessor, [told](const auto& input, Outputs&) {
        told->emplace_back(input.featureValue("audio_signal")->multiArrayValue()->count(),
                           static_cast<std::int64_t>(input.featureValue("audio_length")->multiArrayValue()->value(0)));
    });
    AsrManager manager(ASRConfig::defaultConfig(), models);
    FrameCodedSpeech speech;
    speech.say(0, "ok");
    TdtDecoderState state(2);

    EXPECT_EQ(failureOf([&] { (void)manager.transcribe(speech.render(4799), state); }),
              "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_TRUE(told->empty());
    EXPECT_EQ(manager.transcribe(speech.render(4800), state).text, "ok");
    // 4,801 samples go in as four whole frames padded to the window; the
    // duration is that of the samples given.
    const ASRResult result = manager.transcribe(speech.render(4801), state);
    EXPECT_EQ(result.text, "ok");
    EXPECT_DOUBLE_EQ(result.duration, 4801.0 / 16000.0);
    EXPECT_EQ(*told, (std::vector<std::pair<std::int64_t, std::int64_t>>{{kWindow, 5120}, {kWindow, 5120}}));

    using Aligned = AsrManager::FrameAlignedAudio;
    for (const auto& [count, aligned] : std::vector<std::pair<std::size_t, std::int64_t>>{
             {1, 1280}, {1280, 1280}, {238081, 239360}, {239361, 239361}, {240000, 240000}}) {
        const Aligned audio = AsrManager::frameAlignedAudio(std::vector<float>(count, 0.5f), true);
        EXPECT_EQ(audio.frameAlignedLength, aligned) << count;
        EXPECT_EQ(audio.samples.size(), static_cast<std::size_t>(aligned)) << count;
    }
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1, 0.5f), false).frameAlignedLength, 1);
}

TEST_F(AsrManagerTests, AManagerWithoutModelsIsNotInitialised) {
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);
    TdtDecoderState state(2);
    const std::string notInitialized = "AsrManager not initialized. Call initialize() first.";
    EXPECT_EQ(failureOf([&] { (void)manager.transcribe(std::vector<float>(16000, 0.1f), state); }), notInitialized);
    EXPECT_EQ(failureOf([&] { (void)manager.transcribeDiskBacked(state_.root() / "absent.wav", state); }),
              notInitialized);

    manager.loadModels(modelSet({.version = AsrModelVersion::tdtCtc110m}));
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 1);
    const auto clone = manager.makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->asrModels()->decoder, manager.asrModels()->decoder);  // shared, not reloaded
    manager.reset();
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(clone->isAvailable());
}

TEST_F(AsrManagerTests, FilesAboveTheStreamingThresholdAreReadFromDisk) {
    // 1,323,000 frames at 44.1 kHz estimate exactly 480,000 samples.
    const fs::path exact = state_.root() / "exact.wav";
    const fs::path longer = state_.root() / "longer.wav";
    tolvane::testing::writeWav(exact, std::vector<float>(1'323'000, 0.0f), 44100);
    tolvane::testing::writeWav(longer, std::vector<float>(1'323'001, 0.0f), 44100);
    // Both are longer than one window; the disk-backed way converts through
    // the audio source factory.
    const auto route = [&](AsrManager& manager, const fs::path& file) {
        platform::ScopedLogCapture log;
        TdtDecoderState state(2);
        EXPECT_EQ(manager.transcribe(file, state).text, "");
        const auto records = log.records();
        const bool fromDisk = std::any_of(records.begin(), records.end(),
                                          [](const auto& record) { return record.category == "AudioSourceFactory"; });
        return std::string(fromDisk ? "disk" : "memory");
    };
    AsrManager manager(ASRConfig::defaultConfig(), modelSet());
    EXPECT_EQ(route(manager, exact), "memory");
    EXPECT_EQ(route(manager, longer), "disk");
    AsrManager inMemory(ASRConfig(ASRConfig::Parameters{.streamingEnabled = false}), modelSet());
    EXPECT_EQ(route(inMemory, longer), "memory");
    EXPECT_TRUE(temporarySampleFiles().empty());

    // A disk-backed file too short to decode leaves no temporary file.
    const fs::path brief = state_.root() / "brief.wav";
    tolvane::testing::writeWav(brief, std::vector<float>(3200, 0.1f), 16000);
    TdtDecoderState state(2);
    EXPECT_EQ(failureOf([&] { (void)manager.transcribeDiskBacked(brief, state); }),
              "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_TRUE(temporarySampleFiles().empty());
}

TEST_F(AsrManagerTests, OnlyRecordingsLongerThanOneWindowEndTheProgressStream) {
    AsrManager manager(ASRConfig::defaultConfig(), modelSet());
    const auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream->next(), 0.0);
    TdtDecoderState state(2);
    (void)manager.transcribe(std::vector<float>(kWindow, 0.0f), state);

    TdtDecoderState untouched(2);
    (void)manager.transcribe(std::vector<float>(kWindow + 1, 0.0f), untouched);
    EXPECT_EQ(predictionRuns(untouched), 0.0);
    EXPECT_FALSE(untouched.lastToken);
    // The one-window recording yielded nothing; the long one its first
    // window's share and 1 at the end.
    EXPECT_EQ(stream->next(), 239360.0 / 240001.0);
    EXPECT_EQ(stream->next(), 1.0);
    EXPECT_EQ(stream->next(), std::nullopt);

    // A failing long recording ends the next session with its error.
    const auto failing = manager.transcriptionProgressStream();
    EXPECT_EQ(failing->next(), 0.0);
    AsrModels broken = modelSet();
    broken.encoder = wrapped(broken.encoder, [](const auto&, Outputs& outputs) { outputs.erase("encoder"); });
    manager.loadModels(broken);
    EXPECT_EQ(failureOf([&] { (void)manager.transcribe(std::vector<float>(kWindow + 1, 0.0f), untouched); }),
              "ASR processing failed: Invalid encoder output");
    EXPECT_EQ(failing->next(), 239360.0 / 240001.0);
    EXPECT_THROW((void)failing->next(), ASRError);
    EXPECT_EQ(manager.transcriptionProgressStream()->next(), 0.0);  // a new session
}

TEST_F(AsrManagerTests, AnEmptyDecodeOfSpeechIsRecoveredUnderTheFullMelLength) {
    AsrManager manager(ASRConfig::defaultConfig(), modelSet({.encoderNeedsFullMelLength = true}));
    FrameCodedSpeech speech;
    speech.say(5, "hello there");
    platform::ScopedLogCapture log;
    TdtDecoderState state(2);

    const ASRResult result = manager.transcribe(speech.render(48000), state);

    EXPECT_EQ(result.text, "hello there");
    EXPECT_TRUE(logged(log, "Empty decode of 3.0 s of speech recovered with the encoderFull length policy (#909): "
                            "10 tokens"));
    // The caller holds the recovered attempt's state: its priming run and one run per token.
    EXPECT_EQ(predictionRuns(state), 11.0);
}

TEST_F(AsrManagerTests, EmptyDecodesThatAreNotRetriedOrNotCredibleStayEmpty) {
    struct Case {
        std::string name;
        AsrModelVersion version;
        std::string text;
        std::int64_t samples;
    };
    // Two quiet tokens reach a level of 0.0023, one louder token 0.0036.
    const std::vector<Case> cases{
        {"below the level", AsrModelVersion::v3, "a a", 48000},
        {"a single token", AsrModelVersion::v3, "x", 48000},
        {"under two seconds", AsrModelVersion::v3, "hello there", 30400},
        {"not of the v3 family", AsrModelVersion::v2, "hello there", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsrManager manager(ASRConfig::defaultConfig(),
                           modelSet({.version = c.version, .encoderNeedsFullMelLength = true}));
        FrameCodedSpeech speech;
        speech.say(5, c.text);
        platform::ScopedLogCapture log;
        TdtDecoderState state(2);
        EXPECT_EQ(manager.transcribe(speech.render(c.samples), state).text, "");
        EXPECT_EQ(predictionRuns(state), 1.0);  // the first attempt's priming run
        for (const auto& message : log.messages()) EXPECT_FALSE(message.starts_with("Empty decode")) << message;
    }
    AsrManager manager(ASRConfig::defaultConfig(), modelSet({.encoderNeedsFullMelLength = true}));
    FrameCodedSpeech louder;
    louder.say(5, "a b");
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(louder.render(48000), state).text, "a b");
}

TEST_F(AsrManagerTests, RecoveryNeedsTwoTokensOfMeanConfidenceSevenTenths) {
    const auto hypothesis = [](std::vector<float> confidences, std::size_t tokens) {
        TdtHypothesis h;
        h.ySequence.assign(tokens, 5);
        h.tokenConfidences = std::move(confidences);
        return h;
    };
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({0.9f}, 1)));
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({0.69f, 0.69f}, 2)));
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({}, 2)));
    EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesis({0.7f, 0.7f}, 2)));

    using P = AsrManager::InferenceLengthPolicy;
    std::vector<std::string> order;
    for (const P policy : AsrManager::emptyDecodeRecoveryPolicies()) order.push_back(policy.description());
    EXPECT_EQ(order, (std::vector<std::string>{"encoderFull", "preprocessorFull", "trimmedTail",
                                               "encoderFull+trimmedTail", "preprocessorFull+trimmedTail"}));
    EXPECT_EQ(P{}.description(), "actual");

    const std::vector<float> quiet(40000, 0.003f);
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(quiet, 32000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(quiet, 31999));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.0029f), 40000));
}

TEST_F(AsrManagerTests, TheTrimmedTailPolicySilencesTheLastTwoTenthsAndShortensTheFrames) {
    AsrModels models = modelSet();
    // What the preprocessor is told; an encoder that answers only for 32,000
    // samples or fewer and writes each frame's index beside its code; the
    // frames the joint is asked about.
    struct Told {
        std::int64_t audioLength;
        float sampleAt31999;
        float sampleAt32000;
        float sampleAt32999;
    };
    auto told = std::make_shared<std::vector<Told>>();
    auto jointFrames = std::make_shared<std::vector<int>>();
    models.preprocessor = wrapped(models.preprocessor, [told](const auto& input, Outputs&) {
        const auto audio = input.featureValue("audio_signal")->multiArrayValue();
        told->push_back({static_cast<std::int64_t>(input.featureValue("audio_length")->multiArrayValue()->value(0)),
                         static_cast<float>(audio->value(31999)), static_cast<float>(audio->value(32000)),
                         static_cast<float>(audio->value(32999))});
    });
    models.encoder = wrapped(models.encoder, [told](const auto&, Outputs& outputs) {
        const auto encoder = outputs["encoder"].multiArrayValue();
        if (told->back().audioLength > 32000) {
            outputs["encoder"] =
                MLFeatureValue::fromMultiArray(std::make_shared<MLMultiArray>(encoder->shape(), encoder->dataType()));
            return;
        }
        for (std::int64_t t = 0; t < encoder->shape()[2]; ++t) encoder->setValue(std::vector<std::int64_t>{0, 1, t}, t);
    });
    models.joint = wrapped(models.joint, [jointFrames](const auto& input, Outputs&) {
        jointFrames->push_back(static_cast<int>(input.featureValue("encoder_step")->multiArrayValue()->value(1)));
    });
    AsrManager manager(ASRConfig::defaultConfig(), models);
    FrameCodedSpeech speech;
    speech.say(0, "abcdefghijklmnopqrstuvwxyz");  // frames 0 to 25
    platform::ScopedLogCapture log;
    TdtDecoderState state(2);

    const auto result = manager.executeMLInferenceWithTimings(
        {.samples = padded(speech.render(33000)), .originalLength = 33000}, state);

    // Frame 25 is silenced and past the 25 frames decoded; the token of the
    // last frame, whose duration leaves the window, is left to the next one.
    EXPECT_EQ(manager.convertTokensToText(result.hypothesis.ySequence), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(*std::max_element(jointFrames->begin(), jointFrames->end()), 24);
    EXPECT_TRUE(logged(log, "Empty decode of 2.1 s of speech recovered with the trimmedTail length policy (#909): "
                            "24 tokens"));
    ASSERT_EQ(told->size(), 4U);
    EXPECT_EQ(told->at(0).audioLength, 33000);
    EXPECT_EQ(told->at(1).audioLength, 33000);    // encoderFull
    EXPECT_EQ(told->at(2).audioLength, kWindow);  // preprocessorFull
    EXPECT_EQ(told->at(3).audioLength, 32000);    // trimmedTail
    EXPECT_GT(told->at(0).sampleAt32999, 0.0f);
    EXPECT_GT(told->at(3).sampleAt31999, 0.0f);
    EXPECT_EQ(told->at(3).sampleAt32000, 0.0f);
    EXPECT_EQ(told->at(3).sampleAt32999, 0.0f);
}

TEST_F(AsrManagerTests, ARecoveredContinuationDoesNotFeedThePreviousTokenAgain) {
    AsrManager manager(ASRConfig::defaultConfig(), modelSet({.encoderNeedsFullMelLength = true}));
    TdtDecoderState state(2);
    FrameCodedSpeech first;
    first.say(5, "hello");
    const auto one = manager.executeMLInferenceWithTimings(
        {.samples = padded(first.render(48000)), .originalLength = 48000}, state);
    ASSERT_EQ(manager.convertTokensToText(one.hypothesis.ySequence), "hello");
    ASSERT_TRUE(state.predictorOutput);

    FrameCodedSpeech second;
    second.say(5, "there");
    const auto two = manager.executeMLInferenceWithTimings(
        {.samples = padded(second.render(48000)), .originalLength = 48000, .initialTimeIndexOverride = 0}, state);
    EXPECT_EQ(manager.convertTokensToText(two.hypothesis.ySequence), "there");
    // Priming, five tokens, five tokens: the cached output of "o" was reused.
    EXPECT_EQ(predictionRuns(state), 11.0);
}

TEST_F(AsrManagerTests, EncoderOutputsAreCheckedBeforeDecoding) {
    AsrModels models = modelSet();
    // A float length far beyond the encoder's 188 frames.
    models.encoder = wrapped(models.encoder, [](const auto&, Outputs& outputs) {
        auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, platform::MLMultiArrayDataType::float32);
        length->setValue(0, 500.5);
        outputs["encoder_length"] = MLFeatureValue::fromMultiArray(length);
    });
    AsrManager manager(ASRConfig::defaultConfig(), models);
    FrameCodedSpeech speech;
    speech.say(180, "end");
    TdtDecoderState state(2);
    const auto result = manager.executeMLInferenceWithTimings(
        {.samples = padded(speech.render(kWindow)), .actualAudioFrames = 300, .isLastChunk = true}, state);
    EXPECT_EQ(result.encoderSequenceLength, 188);
    EXPECT_EQ(manager.convertTokensToText(result.hypothesis.ySequence), "end");

    AsrModels noLength = modelSet();
    noLength.encoder = wrapped(noLength.encoder, [](const auto&, Outputs& outputs) { outputs.erase("encoder_length"); });
    AsrManager broken(ASRConfig::defaultConfig(), noLength);
    EXPECT_EQ(failureOf([&] { (void)broken.transcribe(speech.render(16000), state); }),
              "ASR processing failed: Invalid encoder output length");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)manager.transcribe(speech.render(16000), state, std::nullopt, stop.get_token()),
                 tolvane::CancellationError);
}

}  // namespace
}  // namespace sonarith
