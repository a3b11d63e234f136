#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log/LogSinks.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/speech/nemotron/NemotronMultilingualTestSupport.hpp"

namespace sonarith {
namespace {

using namespace sonarith::testing;
using Manager = StreamingNemotronMultilingualAsrManager;

constexpr std::int64_t kFramesPerChunk = 14;

// Words as tones scaled by `gain`, added to `samples`.
void addWords(std::vector<float>& samples, const BandCodedSpeech& speech, float gain = 1.0f) {
    const std::vector<float> words = speech.render(std::int64_t(samples.size()));
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] += gain * words[k];
}

bool loggedMessage(const platform::ScopedLogCapture& log, const std::string& message) {
    for (const auto& record : log.records()) {
        if (record.message == message) return true;
    }
    return false;
}

class MultilingualRescueTests : public MultilingualDecodingTest {
protected:
    // A band-coded variant whose encoder is deaf to its eighth chunk
    // ("cache_len" 8, frames 98 to 111 of a stream), with "dog", "end" and
    // "lazy" spelled ",", "!" and "7".
    fs::path deafFolder() const {
        const fs::path folder = bandFolder("deaf", {.deafCacheLen = std::pair<std::int64_t, std::int64_t>{8, 8}});
        nlohmann::json pieces = nlohmann::json::parse(std::ifstream(folder / "tokenizer.json"));
        pieces[std::to_string(bandToken("dog"))] = ",";
        pieces[std::to_string(bandToken("end"))] = "!";
        pieces[std::to_string(bandToken("lazy"))] = "7";
        std::ofstream(folder / "tokenizer.json", std::ios::trunc) << pieces.dump();
        return folder;
    }
    // The deaf variant with its encoder wrapped by `change` (counting its calls).
    std::unique_ptr<Manager> deafSession(WatchedModel* encoder = nullptr, ModelChange change = {}) const {
        const fs::path folder = deafFolder();
        auto result = std::make_unique<Manager>();
        result->loadModels(folder);
        if (encoder != nullptr) {
            *encoder = watched(bundle(folder, "encoder"), std::move(change));
            Manager::Models models = result->models();
            models.encoder = encoder->model;
            result->replaceModels(models);
        }
        return result;
    }
    // Chunk `index` as the run decodes it: with look-ahead, then tracked.
    static void runChunk(Manager& session, const std::vector<float>& samples, std::size_t index) {
        const std::size_t chunks = samples.size() / kChunk1120;
        std::optional<std::span<const float>> next;
        if (index + 1 < chunks) next = chunkAt(samples, index + 1);
        session.processChunk(chunkAt(samples, index), next);
        session.updateRescueSpans(chunkAt(samples, index), std::int64_t(index) * kFramesPerChunk);
    }
    static void runAll(Manager& session, const std::vector<float>& samples) {
        for (std::size_t k = 0; k < samples.size() / kChunk1120; ++k) runChunk(session, samples, k);
    }
    static std::vector<double> startTimes(const Manager& session) {
        std::vector<double> times;
        for (const TokenTiming& timing : session.sessionState().accumulatedTokenTimings) {
            times.push_back(std::round(timing.startTime * 100) / 100);
        }
        return times;
    }
    // "hello" and "world" over loud frames 100 to 104 of the deaf chunk.
    static std::vector<float> twoDeafWords() {
        std::vector<float> samples(9 * kChunk1120, 0.0f);
        BandCodedSpeech speech;
        speech.say("hello", 8.00, 0.16).say("world", 8.16, 0.24);
        addWords(samples, speech);
        return samples;
    }
};

// ---------------------------------------------------------------- Tracking

TEST_F(MultilingualRescueTests, SilenceShortSoundsAndOverlongSpansAreNeverRescued) {
    auto tracking = deafSession();
    tracking->updateRescueSpans(std::vector<float>(3 * kChunk1120, 0.0f), 0);
    auto state = tracking->sessionState();
    EXPECT_FALSE(state.rescueSpanOpen);
    EXPECT_EQ(state.rescuePreRollTailSamples, 3840u);
    tracking->updateRescueSpans(std::vector<float>(1279, 0.5f), 42);  // no whole frame
    EXPECT_FALSE(tracking->sessionState().rescueSpanOpen);

    // One loud frame, then two quiet ones.
    std::vector<float> blip(kChunk1120, 0.0f);
    std::fill(blip.begin() + 5 * 1280, blip.begin() + 6 * 1280, 0.5f);
    tracking->updateRescueSpans(blip, 42);
    state = tracking->sessionState();
    EXPECT_FALSE(state.rescueSpanOpen);
    EXPECT_EQ(state.rescueSpanStartFrame, 47);
    EXPECT_EQ(state.rescueSpanPreRollFrames, 3);
    EXPECT_EQ(tracking->counters().detectedBlankSpanCount, 0);

    // More than 240,000 samples of sound: the span gives up its audio and is dropped.
    BandCodedSpeech tone;
    tone.say("hello", 0.0, 17.0);
    std::vector<float> loud = tone.render(15 * kChunk1120);
    tracking->updateRescueSpans(loud, 100);
    state = tracking->sessionState();
    EXPECT_TRUE(state.rescueSpanOpen);
    EXPECT_EQ(state.rescueSpanAudioSamples, 0u);
    EXPECT_EQ(state.rescueSpanSpeechWindows, 15 * kFramesPerChunk);
    tracking->updateRescueSpans(std::vector<float>(kChunk1120, 0.0f), 100 + 15 * kFramesPerChunk);
    EXPECT_FALSE(tracking->sessionState().rescueSpanOpen);
    EXPECT_EQ(tracking->counters().detectedBlankSpanCount, 0);
    EXPECT_EQ(tracking->counters().blankRescueCount, 0);
}

TEST_F(MultilingualRescueTests, ABlankSpanOfTheDeafChunkIsDecodedAgainFromFreshState) {
    WatchedModel encoder;
    auto session = deafSession(&encoder);
    std::vector<std::string> texts;
    session->setPartialCallback([&](const std::string& text) { texts.push_back(text); });
    const std::vector<float> samples = twoDeafWords();
    platform::ScopedLogCapture log;
    for (std::size_t k = 0; k < 7; ++k) runChunk(*session, samples, k);
    EXPECT_EQ(session->counters().detectedBlankSpanCount, 0);

    session->processChunk(chunkAt(samples, 7), chunkAt(samples, 8));
    EXPECT_TRUE(session->sessionState().accumulatedTokenIds.empty());  // deaf
    const auto before = session->sessionState();
    const int calls = *encoder.calls;
    session->updateRescueSpans(chunkAt(samples, 7), 7 * kFramesPerChunk);
    const auto after = session->sessionState();

    // Ten frames (three of pre-roll) in one padded chunk, then a chunk of zeros.
    EXPECT_EQ(*encoder.calls - calls, 2);
    EXPECT_EQ(after.rescueSpanStartFrame, 100);
    EXPECT_EQ(after.rescueSpanLastSpeechFrame, 104);
    EXPECT_EQ(after.rescueSpanPreRollFrames, 3);
    EXPECT_TRUE(loggedMessage(log, "Blank-span rescue recovered 2 token(s) from a 0.80s span at frame 97"));
    EXPECT_EQ(session->counters().detectedBlankSpanCount, 1);
    EXPECT_EQ(session->counters().blankRescueCount, 1);
    EXPECT_EQ(after.accumulatedTokenIds, wordIds({"hello", "world"}));
    EXPECT_EQ(startTimes(*session), (std::vector<double>{8.00, 8.16}));
    EXPECT_EQ(texts, (std::vector<std::string>{"hello world"}));
    // The stream's own decoding state is back.
    EXPECT_EQ(after.cacheChannel, before.cacheChannel);
    EXPECT_EQ(after.cacheLen, before.cacheLen);
    EXPECT_EQ(after.melCache, before.melCache);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.prefetchedEncoded, before.prefetchedEncoded);
    EXPECT_EQ(after.absoluteFrameBase, 112);
    EXPECT_EQ(after.processedChunks, 8);
    EXPECT_FALSE(after.inBlankRescue);

    runChunk(*session, samples, 8);
    EXPECT_EQ(session->sessionState().accumulatedTokenIds, wordIds({"hello", "world"}));
}

TEST_F(MultilingualRescueTests, RescuedWordsTakeTheirPlaceInTimeBehindLanguageTags) {
    auto session = deafSession();
    std::vector<std::string> texts;
    session->setPartialCallback([&](const std::string& text) { texts.push_back(text); });
    std::vector<float> samples(10 * kChunk1120, 0.0f);
    BandCodedSpeech speech;
    speech.say("this", 2.50).say("hello", 8.64, 0.24).say("world", 9.44);
    addWords(samples, speech);
    addBandTone(samples, int(testmodels::kBandGermanTagId), 9.28, 0.08);
    runAll(*session, samples);
    EXPECT_EQ(session->sessionState().accumulatedTokenIds,
              (std::vector<std::int64_t>{bandToken("this"), testmodels::kBandGermanTagId, bandToken("hello"),
                                         bandToken("world")}));
    EXPECT_EQ(startTimes(*session), (std::vector<double>{2.56, 8.64, 9.44}));
    EXPECT_EQ(session->counters().blankRescueCount, 1);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "this hello world");
}

TEST_F(MultilingualRescueTests, OnlyALetterOrDigitNearTheSpanCountsAsHeard) {
    struct Case {
        const char* nearbyWord;  // heard at frame 113, within five frames of the span's end
        std::int64_t detected;
        std::int64_t rescued;
    };
    // The "," span is itself blank of letters: it is handed to a rescue too, which finds only ",".
    for (const Case& c : {Case{"dog", 2, 1}, Case{"lazy", 0, 0}}) {
        auto session = deafSession();
        std::vector<float> samples(10 * kChunk1120, 0.0f);
        BandCodedSpeech speech;
        speech.say("hello", 8.64, 0.24).say(c.nearbyWord, 9.04, 0.16);
        addWords(samples, speech);
        runAll(*session, samples);
        EXPECT_EQ(session->counters().detectedBlankSpanCount, c.detected) << c.nearbyWord;
        EXPECT_EQ(session->counters().blankRescueCount, c.rescued) << c.nearbyWord;
    }
    EXPECT_TRUE(Manager::containsLexicalContent("\u2581k"));
    EXPECT_TRUE(Manager::containsLexicalContent("\u0301"));
    EXPECT_FALSE(Manager::containsLexicalContent("\u2581,!"));
    EXPECT_FALSE(Manager::containsLexicalContent(""));
}

TEST_F(MultilingualRescueTests, ARescueOfPunctuationOnlyChangesNothing) {
    auto session = deafSession();
    std::vector<float> samples(9 * kChunk1120, 0.0f);
    BandCodedSpeech speech;
    speech.say("this", 2.50).say("dog", 8.00, 0.16).say("end", 8.16, 0.24);
    addWords(samples, speech);
    platform::ScopedLogCapture log;
    for (std::size_t k = 0; k < 7; ++k) runChunk(*session, samples, k);
    const auto before = session->sessionState();
    runChunk(*session, samples, 7);
    EXPECT_TRUE(loggedMessage(log, "Blank-span rescue found no lexical content in a 0.80s span at frame 97"));
    EXPECT_EQ(session->sessionState().accumulatedTokenIds, before.accumulatedTokenIds);
    EXPECT_EQ(session->sessionState().accumulatedTokenTimings, before.accumulatedTokenTimings);
    EXPECT_EQ(session->counters().detectedBlankSpanCount, 1);
    EXPECT_EQ(session->counters().blankRescueCount, 0);
}

TEST_F(MultilingualRescueTests, AFailedRescueLeavesTheTranscriptAndStateAsBefore) {
    auto armed = std::make_shared<std::atomic<int>>(0);
    WatchedModel encoder;
    auto session = deafSession(&encoder, [armed](const platform::MLFeatureProvider&, ModelOutputs&) {
        // The rescue's second chunk fails, after its first emitted both words.
        if (*armed > 0 && ++*armed == 3) throw std::runtime_error("the encoder is busy");
    });
    std::vector<std::string> texts;
    session->setPartialCallback([&](const std::string& text) { texts.push_back(text); });
    std::vector<float> samples = twoDeafWords();
    BandCodedSpeech early;
    early.say("this", 2.50);
    addWords(samples, early);
    for (std::size_t k = 0; k < 7; ++k) runChunk(*session, samples, k);
    session->processChunk(chunkAt(samples, 7), chunkAt(samples, 8));
    const auto before = session->sessionState();
    const Manager::Counters counters = session->counters();

    *armed = 1;
    EXPECT_THROW(session->updateRescueSpans(chunkAt(samples, 7), 7 * kFramesPerChunk), std::runtime_error);
    *armed = 0;
    const auto after = session->sessionState();
    EXPECT_EQ(after.accumulatedTokenIds, before.accumulatedTokenIds);
    EXPECT_EQ(after.accumulatedTokenTimings, before.accumulatedTokenTimings);
    EXPECT_EQ(after.cacheChannel, before.cacheChannel);
    EXPECT_EQ(after.cacheTime, before.cacheTime);
    EXPECT_EQ(after.cacheLen, before.cacheLen);
    EXPECT_EQ(after.melCache, before.melCache);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.cState, before.cState);
    EXPECT_EQ(after.lastToken, before.lastToken);
    EXPECT_EQ(after.prefetchedEncoded, before.prefetchedEncoded);
    EXPECT_EQ(after.absoluteFrameBase, before.absoluteFrameBase);
    EXPECT_EQ(after.processedChunks, before.processedChunks);
    EXPECT_EQ(session->counters().chunkCount, counters.chunkCount);
    EXPECT_FALSE(after.inBlankRescue);
    EXPECT_FALSE(after.rescueSpanOpen);

    // The stream goes on, its callback in place.
    const std::size_t callbacks = texts.size();
    runChunk(*session, samples, 8);
    BandCodedSpeech late;
    late.say("test", 0.30);
    std::vector<float> more(kChunk1120, 0.0f);
    addWords(more, late);
    session->processChunk(more);
    EXPECT_EQ(texts.size(), callbacks + 1);
    EXPECT_EQ(texts.back(), "this test");
}

// ---------------------------------------------------------------- Settings (child processes)

class MultilingualRescueSwitchTests : public MultilingualRescueTests {
protected:
    void SetUp() override {
        MultilingualRescueTests::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(MultilingualRescueSwitchTests, TheRescueSettingsReadTheirWholeValueOnce) {
    const auto rescue = [](const char* value, bool expected) {
        if (value == nullptr) {
            ::unsetenv("SONARITH_DISABLE_BLANK_RESCUE");
        } else {
            ::setenv("SONARITH_DISABLE_BLANK_RESCUE", value, 1);
        }
        const bool first = Manager::blankRescueEnabled();
        ::setenv("SONARITH_DISABLE_BLANK_RESCUE", expected ? "1" : "0", 1);
        std::exit(first == expected && Manager::blankRescueEnabled() == expected ? 0 : 1);
    };
    EXPECT_EXIT(rescue(nullptr, true), ::testing::ExitedWithCode(0), "");
    for (const char* on : {"FALSE", "No", "0"}) EXPECT_EXIT(rescue(on, true), ::testing::ExitedWithCode(0), "") << on;
    for (const char* off : {"1", "true", ""}) EXPECT_EXIT(rescue(off, false), ::testing::ExitedWithCode(0), "") << off;

    const auto threshold = [](const char* value, float expected) {
        ::setenv("SONARITH_RESCUE_RMS_THRESHOLD", value, 1);
        std::exit(Manager::rescueRmsThreshold() == expected ? 0 : 1);
    };
    for (const char* fallback : {" 0.01", "0.01 ", "abc"}) {
        EXPECT_EXIT(threshold(fallback, 0.0025f), ::testing::ExitedWithCode(0), "") << fallback;
    }
    for (const char* off : {"0", "-0.5", "nan"}) EXPECT_EXIT(threshold(off, 0.0f), ::testing::ExitedWithCode(0), "") << off;
    EXPECT_EXIT(threshold("0.01", 0.01f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(threshold("2", 2.0f), ::testing::ExitedWithCode(0), "");
}

TEST_F(MultilingualRescueSwitchTests, RescuedTokensAfterTheSpansEndAreTimedAtItsEnd) {
    const auto scenario = [&] {
        // Loud means at least 0.34: a tone at 0.95 of full level is quiet yet heard.
        ::setenv("SONARITH_RESCUE_RMS_THRESHOLD", "0.34", 1);
        std::ostringstream complaints;
        auto session = deafSession();
        std::vector<float> samples = twoDeafWords();
        BandCodedSpeech soft;
        soft.say("this", 8.48, 0.24);
        addWords(samples, soft, 0.95f);
        for (std::size_t k = 0; k < 8; ++k) runChunk(*session, samples, k);
        const std::vector<double> times = startTimes(*session);
        if (times != std::vector<double>{8.00, 8.16, 8.40}) {
            for (const double time : times) complaints << time << " ";
            complaints << "\n";
        }
        const auto timings = session->sessionState().accumulatedTokenTimings;
        if (timings.size() == 3 && std::abs(timings[2].endTime - 8.48) > 1e-9) complaints << "end time\n";
        if (session->sessionState().accumulatedTokenIds != wordIds({"hello", "world", "this"})) complaints << "ids\n";
        const std::string text = complaints.str();
        if (!text.empty()) std::fputs(text.c_str(), stderr);
        std::exit(text.empty() ? 0 : 1);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sonarith
