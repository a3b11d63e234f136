// Streaming speech events, chunk by chunk through the level-coded bundle.

#include "speech/vad/VadManager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/speech/vad/VadTestModels.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

using testing::constantChunk;
using Kind = VadStreamEvent::Kind;

// The settings of the live meeting chunker.
const VadSegmentationConfig meetingConfig{.minSilenceDuration = 0.5, .speechPadding = 0.15};

struct SeenEvent {
    std::size_t chunk;
    Kind kind;
    std::int64_t sampleIndex;
    bool operator==(const SeenEvent&) const = default;
};

void PrintTo(const SeenEvent& event, std::ostream* out) {
    *out << "{chunk " << event.chunk << ", " << caseName(event.kind) << " at " << event.sampleIndex << "}";
}

class VadStreamingTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::MLModel> levelModel() { return testing::loadLevelCodedModel(state_.root()); }

    // Feeds one 4096-sample chunk per level; returns the events and leaves the final state in `stream_`.
    std::vector<SeenEvent> run(VadManager& vad, const std::vector<float>& levels, const VadSegmentationConfig& config) {
        stream_ = vad.makeStreamState();
        std::vector<SeenEvent> events;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const VadStreamResult result = vad.processStreamingChunk(constantChunk(levels[i]), stream_, config);
            EXPECT_FLOAT_EQ(result.probability, levels[i]);
            if (result.event) {
                EXPECT_FALSE(result.event->time);
                events.push_back({i, result.event->kind, result.event->sampleIndex});
            }
            stream_ = result.state;
        }
        return events;
    }

    tolvane::testing::TempState state_;
    VadStreamState stream_;
};

TEST_F(VadStreamingTest, EventsOfAStream) {
    struct Case {
        const char* name;
        std::vector<float> levels;
        VadSegmentationConfig config;
        std::vector<SeenEvent> expected;
        bool triggeredAfter;
        std::optional<std::int64_t> tempEndAfter;
    };
    const float endThreshold = 0.85F - 0.15F;
    const VadSegmentationConfig explicitEnd{.minSilenceDuration = 0.5, .speechPadding = 0.15, .negativeThreshold = 0.5F};
    const std::vector<Case> cases = {
        // The end comes on the third silent chunk, 2400 samples after the start of the first.
        {"speech then silence", {0.9F, 0.9F, 0.1F, 0.1F, 0.1F}, meetingConfig,
         {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 10592}}, false, std::nullopt},
        {"silence while idle", {0.1F, 0.1F, 0.1F}, meetingConfig, {}, false, std::nullopt},
        {"start is padded", {0.1F, 0.1F, 0.85F}, meetingConfig, {{2, Kind::speechStart, 2 * 4096 - 2400}}, true,
         std::nullopt},
        {"two silent chunks then speech", {0.9F, 0.1F, 0.1F, 0.9F}, meetingConfig, {{0, Kind::speechStart, 0}}, true,
         std::nullopt},
        {"silence being timed", {0.9F, 0.1F, 0.1F}, meetingConfig, {{0, Kind::speechStart, 0}}, true, 8192},
        // A chunk between 0.70 and 0.85 neither starts the timing …
        {"in-between chunk does not start the timing", {0.9F, 0.75F, 0.1F, 0.1F, 0.1F}, meetingConfig,
         {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 10592}}, false, std::nullopt},
        // … nor ends a timing under way.
        {"in-between chunk does not end the timing", {0.9F, 0.1F, 0.75F, 0.1F}, meetingConfig,
         {{0, Kind::speechStart, 0}, {3, Kind::speechEnd, 6496}}, false, std::nullopt},
        {"exactly the end threshold is no silence", {0.9F, endThreshold, endThreshold, endThreshold}, meetingConfig,
         {{0, Kind::speechStart, 0}}, true, std::nullopt},
        // Explicit end threshold 0.5: speech from 0.65, silence below 0.5.
        {"explicit end threshold", {0.64F, 0.66F, 0.5F, 0.49F, 0.1F, 0.1F}, explicitEnd,
         {{1, Kind::speechStart, 4096 - 2400}, {5, Kind::speechEnd, 16384 + 2400 - 4096}}, false, std::nullopt},
    };
    VadManager vad(VadConfig::defaultConfig(), levelModel());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(vad, c.levels, c.config), c.expected);
        EXPECT_EQ(stream_.triggered, c.triggeredAfter);
        EXPECT_EQ(stream_.tempEndSample, c.tempEndAfter);
        EXPECT_EQ(stream_.processedSamples, static_cast<std::int64_t>(c.levels.size()) * 4096);
    }
}

TEST_F(VadStreamingTest, ChunkLengthCountsAsPassedAndModelStateCarriesOn) {
    VadManager vad(VadConfig::defaultConfig(), levelModel());
    std::vector<float> chunk = constantChunk(0.9F, 5000);
    std::fill(chunk.begin() + 4096, chunk.end(), 0.0F);
    const VadStreamState start = vad.makeStreamState();
    EXPECT_EQ(start, VadStreamState::initial());

    const VadStreamResult first = vad.processStreamingChunk(chunk, start, meetingConfig);
    EXPECT_EQ(first.state.processedSamples, 5000);
    EXPECT_FLOAT_EQ(first.probability, 0.9F);
    const VadStreamResult second = vad.processStreamingChunk(constantChunk(0.1F, 100), first.state, meetingConfig);
    EXPECT_EQ(second.state.processedSamples, 5100);
    EXPECT_THAT(second.state.modelState.hiddenState, ::testing::Each(2.0F));
    // The silence is timed from the end of the short chunk.
    EXPECT_EQ(second.state.tempEndSample, 5100);
}

TEST_F(VadStreamingTest, EventTimesAreRoundedSeconds) {
    VadManager vad(VadConfig::defaultConfig(), levelModel());
    const auto startAt = [&](std::int64_t processed, bool returnSeconds, int resolution) {
        VadStreamState state = VadStreamState::initial();
        state.processedSamples = processed;
        return vad.processStreamingChunk(constantChunk(0.9F), state, meetingConfig, returnSeconds, resolution).event;
    };
    // Starts lie 2400 samples before the chunk.
    EXPECT_EQ(startAt(27200, true, 1), (VadStreamEvent{Kind::speechStart, 24800, 1.6}));
    EXPECT_EQ(startAt(26400, true, 1), (VadStreamEvent{Kind::speechStart, 24000, 1.5}));
    EXPECT_EQ(startAt(27200, true, 3), (VadStreamEvent{Kind::speechStart, 24800, 1.55}));
    EXPECT_EQ(startAt(27200, false, 1), (VadStreamEvent{Kind::speechStart, 24800, std::nullopt}));
}

TEST_F(VadStreamingTest, FailingChunkLeavesTheStreamUsable) {
    // Level 0.5 makes the model lose its output.
    VadManager vad(VadConfig::defaultConfig(), testing::wrappedModel(levelModel(), [](testing::ModelOutputs& outputs) {
                       if (outputs.at("vad_output").multiArrayValue()->value(0) == 0.5) outputs.erase("vad_output");
                   }));
    const VadStreamResult speech = vad.processStreamingChunk(constantChunk(0.9F), vad.makeStreamState(), meetingConfig);
    const VadStreamState kept = speech.state;
    EXPECT_THROW((void)vad.processStreamingChunk(constantChunk(0.5F), speech.state, meetingConfig), VadError);
    EXPECT_EQ(speech.state, kept);

    const VadStreamResult next = vad.processStreamingChunk(constantChunk(0.1F), speech.state, meetingConfig);
    EXPECT_EQ(next.state.processedSamples, 8192);
    EXPECT_TRUE(next.state.triggered);
    EXPECT_EQ(next.state.tempEndSample, 8192);
}

}  // namespace
}  // namespace sonarith
