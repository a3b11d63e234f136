#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/core/ASRError.hpp"
#include "tests/speech/nemotron/NemotronMultilingualTestSupport.hpp"

namespace sonarith {
namespace {

using namespace sonarith::testing;
using Manager = StreamingNemotronMultilingualAsrManager;

// A chunk decoder that emits `ids` (one per chunk, in turn, at frame 14 × the
// chunk's number, the stream frame of its start) and records what it was given.
class ScriptedChunkDecoder final : public Manager::ChunkDecoder {
public:
    struct Call {
        std::vector<float> chunk;
        std::optional<std::vector<float>> next;
    };

    explicit ScriptedChunkDecoder(std::vector<std::int64_t> ids = {}) : ids_(std::move(ids)) {}

    void processChunk(Manager::ChunkSink& sink, std::span<const float> chunk,
                      std::optional<std::span<const float>> nextChunkSamples) override {
        calls.push_back({std::vector<float>(chunk.begin(), chunk.end()),
                         nextChunkSamples ? std::optional<std::vector<float>>(
                                                std::vector<float>(nextChunkSamples->begin(), nextChunkSamples->end()))
                                          : std::nullopt});
        const std::size_t index = calls.size() - 1;
        if (index < ids_.size()) sink.emit(ids_[index], 14 * std::int64_t(index));
    }
    void updateRescueSpans(std::span<const float>, std::int64_t chunkStartFrame) override {
        trackedFrames.push_back(chunkStartFrame);
        if (failTracking) {
            failTracking = false;
            throw std::runtime_error("tracking failed");
        }
    }
    void closeSpanAndMaybeRescue() override { ++spansClosed; }

    std::vector<Call> calls;
    std::vector<std::int64_t> trackedFrames;
    int spansClosed = 0;
    bool failTracking = false;

private:
    std::vector<std::int64_t> ids_;
};

// Samples numbered from `first`, so each chunk shows where it came from.
std::vector<float> numbered(std::size_t count, float first = 1.0f) {
    std::vector<float> samples(count);
    for (std::size_t k = 0; k < count; ++k) samples[k] = first + float(k) * 1e-6f;
    return samples;
}

class MultilingualRunTests : public MultilingualDecodingTest {
protected:
    std::pair<std::unique_ptr<Manager>, std::shared_ptr<ScriptedChunkDecoder>> scripted(
        std::vector<std::int64_t> ids = {}) const {
        auto decoding = session();
        auto decoder = std::make_shared<ScriptedChunkDecoder>(std::move(ids));
        decoding->setChunkDecoder(decoder);
        return {std::move(decoding), decoder};
    }
};

TEST_F(MultilingualRunTests, ProcessDecodesWholeChunksWithALookAheadOnlyWhenAllOfItIsThere) {
    auto [session, decoder] = scripted();
    EXPECT_EQ(session->process(numbered(kChunk1120 - 1)), "");
    EXPECT_TRUE(decoder->calls.empty());

    session->reset();
    const std::vector<float> samples = numbered(kChunk1120 * 5 / 2);
    EXPECT_EQ(session->process(samples), "");
    ASSERT_EQ(decoder->calls.size(), 2u);
    EXPECT_EQ(decoder->calls[0].chunk, std::vector<float>(samples.begin(), samples.begin() + kChunk1120));
    ASSERT_TRUE(decoder->calls[0].next);
    EXPECT_EQ(*decoder->calls[0].next, decoder->calls[1].chunk);
    EXPECT_FALSE(decoder->calls[1].next);
    EXPECT_EQ(session->sessionState().audioBufferSamples - std::size_t(session->sessionState().audioBufferOffset),
              kChunk1120 / 2);
    EXPECT_EQ(decoder->trackedFrames, (std::vector<std::int64_t>{0, 14}));

    // finish pads the half chunk with zeros and decodes it without look-ahead.
    (void)session->finish();
    ASSERT_EQ(decoder->calls.size(), 3u);
    std::vector<float> padded(samples.begin() + 2 * kChunk1120, samples.end());
    padded.resize(kChunk1120, 0.0f);
    EXPECT_EQ(decoder->calls[2].chunk, padded);
    EXPECT_FALSE(decoder->calls[2].next);
    EXPECT_EQ(session->sessionState().audioBufferSamples, 0u);
    EXPECT_EQ(decoder->trackedFrames, (std::vector<std::int64_t>{0, 14, 28}));
}

TEST_F(MultilingualRunTests, FinishDecodesEveryBufferedChunk) {
    auto [session, decoder] = scripted();
    session->appendAudio(pcmBuffer(numbered(3 * kChunk1120)));
    EXPECT_TRUE(decoder->calls.empty());
    (void)session->finish();
    ASSERT_EQ(decoder->calls.size(), 3u);
    EXPECT_TRUE(decoder->calls[0].next);
    EXPECT_TRUE(decoder->calls[1].next);
    EXPECT_FALSE(decoder->calls[2].next);
    EXPECT_EQ(session->sessionState().audioBufferSamples, 0u);
}

TEST_F(MultilingualRunTests, TheBufferIsCompactedOnlyPastSixteenChunks) {
    auto [session, decoder] = scripted();
    (void)session->process(numbered(16 * kChunk1120 + 10));
    EXPECT_EQ(session->sessionState().audioBufferOffset, std::int64_t(16 * kChunk1120));
    (void)session->process(numbered(kChunk1120));
    EXPECT_EQ(session->sessionState().audioBufferOffset, 0);
    EXPECT_EQ(session->sessionState().audioBufferSamples, 10u);
    EXPECT_EQ(decoder->calls.size(), 17u);
}

TEST_F(MultilingualRunTests, AChunkWhoseTrackingFailsIsNotDecodedAgain) {
    auto [session, decoder] = scripted();
    decoder->failTracking = true;
    EXPECT_THROW((void)session->process(numbered(kChunk1120)), std::runtime_error);
    EXPECT_EQ(session->sessionState().audioBufferOffset, std::int64_t(kChunk1120));
    EXPECT_EQ(session->sessionState().rescueFrameCursor, 14);
    (void)session->process(numbered(kChunk1120, 7.0f));
    ASSERT_EQ(decoder->calls.size(), 2u);
    EXPECT_EQ(decoder->calls[1].chunk.front(), 7.0f);
    EXPECT_EQ(decoder->trackedFrames, (std::vector<std::int64_t>{0, 14}));
}

TEST_F(MultilingualRunTests, AnUnreadySessionChangesNothing) {
    Manager unloaded;
    try {
        (void)unloaded.process(numbered(kChunk1120));
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "AsrManager not initialized. Call initialize() first.");
    }
    EXPECT_EQ(unloaded.sessionState().audioBufferSamples, 0u);
    EXPECT_THROW((void)unloaded.finish(), ASRError);
}

TEST_F(MultilingualRunTests, FinishHandsOverTheUtteranceAndStartsAFreshTokenList) {
    auto [session, decoder] = scripted({testmodels::kBandGermanTagId, bandToken("hello"), bandToken("world")});
    session->setAppendTerminalPunctuation(true);
    (void)session->process(numbered(3 * kChunk1120));
    EXPECT_EQ(session->getPartialTranscript(), "hello world");
    EXPECT_EQ(session->getTokenTimings().size(), 2u);
    const Manager::FinishResult result = session->finishWithTokenTimings();
    EXPECT_EQ(result.text, "Hello world.");
    ASSERT_EQ(result.timings.size(), 2u);
    EXPECT_NEAR(result.timings[1].startTime, 28 * 0.08, 1e-12);
    EXPECT_TRUE(session->getTokenTimings().empty());
    EXPECT_EQ(session->lastDecodeStats(), (Manager::DecodeStats{3, "de", 0}));
    EXPECT_EQ(decoder->spansClosed, 0);

    EXPECT_EQ(session->finish(), "");
    EXPECT_EQ(session->lastDecodeStats(), (Manager::DecodeStats{0, "de", 0}));
}

TEST_F(MultilingualRunTests, FinishClosesAnOpenBlankSpanAndRescuesIt) {
    // The deaf variant of the rescue tests: "hello" at frames 109 to 111 of the deaf chunk.
    const fs::path folder = bandFolder("deaf-run", {.deafCacheLen = std::pair<std::int64_t, std::int64_t>{8, 8}});
    Manager session;
    session.loadModels(folder);
    std::vector<float> samples(8 * kChunk1120, 0.0f);
    BandCodedSpeech speech;
    speech.say("world", 2.50).say("hello", 8.72, 0.24);
    const std::vector<float> words = speech.render(std::int64_t(samples.size()));
    (void)session.process(words);
    EXPECT_TRUE(session.sessionState().rescueSpanOpen);
    EXPECT_EQ(session.sessionState().rescueFrameCursor, 8 * 14);
    EXPECT_EQ(session.finish(), "world hello");
    EXPECT_EQ(session.counters().blankRescueCount, 1);
}

TEST_F(MultilingualRunTests, TidyingCapitalisesAndEndsTheSentenceByLanguage) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string tidied;
    };
    const std::vector<Case> cases{
        {"  hello world ", "en", "Hello world."},  {"  hello world ", "ja", "Hello world\u3002"},
        {"ok?", "en", "Ok?"},                     {"   ", "en", "   "},
        {"你好", "zh-CN", "你好\u3002"},          {"es verdad\u2026", "es", "Es verdad\u2026"},
        {"你好", std::nullopt, "你好."},          {"你好", "ZH", "你好."},
        {"\u00e9t\u00e9\uFF01", "fr", "\u00c9t\u00e9\uFF01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Manager::tidyTerminalPunctuation(c.text, c.language), c.tidied) << c.text;
    }
}

class MultilingualRunSwitchTests : public MultilingualRunTests {
protected:
    void SetUp() override {
        MultilingualRunTests::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(MultilingualRunSwitchTests, WithTheRescueOffTheCursorNeverMoves) {
    const auto run = [&](const char* variable, const char* value) {
        ::setenv(variable, value, 1);
        auto [session, decoder] = scripted();
        (void)session->process(numbered(3 * kChunk1120));
        (void)session->finish();
        const bool still = session->sessionState().rescueFrameCursor == 0 && decoder->trackedFrames.empty();
        std::exit(still ? 0 : 1);
    };
    EXPECT_EXIT(run("SONARITH_DISABLE_BLANK_RESCUE", "1"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run("SONARITH_RESCUE_RMS_THRESHOLD", "0"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sonarith
