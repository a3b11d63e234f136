// Segment reconstruction from per-window slot assignments: the global frame
// grid, speaker counts, cluster choice, zero-vote re-embedding, merging,
// cleaning, overlap removal and the speaker database. Pure functions; the
// span embedder is a plain callable.

#include "speech/diarization/offline/OfflineReconstruction.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

using Rows = std::vector<std::vector<float>>;
using Centroids = std::vector<std::vector<double>>;

constexpr double frameSeconds = 0.1;

// `frames` frames of `slots` local weights, set by `weight(frame, slot)`.
Rows windowRows(int frames, const std::function<float(int, int)>& weight, int slots = 3) {
    Rows rows(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(slots), 0.0f));
    for (int f = 0; f < frames; ++f) {
        for (int s = 0; s < slots; ++s) rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(s)] = weight(f, s);
    }
    return rows;
}

SegmentationOutput reconstructionInput(std::vector<Rows> windows, std::vector<double> offsets) {
    SegmentationOutput output;
    output.numChunks = static_cast<int>(windows.size());
    output.numFrames = windows.empty() ? 0 : static_cast<int>(windows.front().size());
    output.numSpeakers = 3;
    output.speakerWeights = std::move(windows);
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameSeconds;
    return output;
}

struct ReconstructedTurn {
    std::string speaker;
    float start;
    float end;
    bool operator==(const ReconstructedTurn&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReconstructedTurn& t) {
    return out << t.speaker << " [" << t.start << ", " << t.end << "]";
}

std::vector<ReconstructedTurn> reconstructedTurns(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<ReconstructedTurn> result;
    for (const auto& s : segments) result.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return result;
}

bool loggedLine(const platform::ScopedLogCapture& capture, const std::string& text) {
    const auto messages = capture.messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

class OfflineReconstructionTest : public ::testing::Test {
protected:
    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }  // log texts in the clear

    tolvane::testing::TempState state_;
    OfflineDiarizerConfig config_;
    const Centroids two_ = {{1, 0}, {0, 1}};
};

TEST_F(OfflineReconstructionTest, OneAssignedSlotGivesOneTurnWithItsActivationAsQuality) {
    const auto output = reconstructionInput({windowRows(50, [](int, int s) { return s == 0 ? 0.9f : 0.0f; })}, {0.0});
    const auto segments = OfflineReconstruction(config_).buildSegments(output, {{0, -2, -2}}, two_);
    ASSERT_EQ(segments.size(), 1U);
    EXPECT_EQ(reconstructedTurns(segments), (std::vector<ReconstructedTurn>{{"S1", 0.0f, 5.0f}}));
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 0.9f);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{1, 0}));
}

TEST_F(OfflineReconstructionTest, SpeakerCountsRoundHalvesToEven) {
    // Frames 0–49 weigh 0.5 in all, 50–99 1.5, 100–149 2.5.
    const auto weights = windowRows(150, [](int f, int s) {
        static const float table[3][3] = {{0.5f, 0, 0}, {0.9f, 0.6f, 0}, {0.9f, 0.9f, 0.7f}};
        return table[f / 50][s];
    });
    platform::ScopedLogCapture capture;
    const auto segments = OfflineReconstruction(config_).buildSegments(reconstructionInput({weights}, {0.0}),
                                                                       {{0, 1, 2}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    EXPECT_TRUE(loggedLine(capture, "Speaker-count histogram 0:50, 2:100"))
        << ::testing::PrintToString(capture.messages());
    // Two speakers from 5 s on: the two largest activation sums, clusters 0 and 1; overlaps are then removed.
    EXPECT_EQ(reconstructedTurns(segments), (std::vector<ReconstructedTurn>{{"S1", 5.0f, 15.0f}}));
    OfflineDiarizerConfig overlapping = config_;
    overlapping.postProcessing.exclusiveSegments = false;
    const auto both =
        OfflineReconstruction(overlapping)
            .buildSegments(reconstructionInput({weights}, {0.0}), {{0, 1, 2}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    EXPECT_EQ(reconstructedTurns(both), (std::vector<ReconstructedTurn>{{"S1", 5.0f, 15.0f}, {"S2", 5.0f, 15.0f}}));
}

TEST_F(OfflineReconstructionTest, ClusterChoiceFollowsActivationSums) {
    const OfflineReconstruction reconstruction(config_);
    // Equal sums at a one-speaker frame: the lower cluster.
    const auto tie = reconstructionInput({windowRows(30, [](int, int s) { return s < 2 ? 0.5f : 0.0f; })}, {0.0});
    EXPECT_EQ(reconstructedTurns(reconstruction.buildSegments(tie, {{1, 0, -2}}, two_)),
              (std::vector<ReconstructedTurn>{{"S1", 0.0f, 3.0f}}));
    // Labels follow cluster indices: only cluster 1 wins.
    const auto one = reconstructionInput({windowRows(30, [](int, int s) { return s == 0 ? 1.0f : 0.0f; })}, {0.0});
    EXPECT_EQ(reconstructedTurns(reconstruction.buildSegments(one, {{1, -2, -2}}, two_)),
              (std::vector<ReconstructedTurn>{{"S2", 0.0f, 3.0f}}));
    // Out-of-range assignments are ignored; the tie-break falls on cluster 0.
    EXPECT_EQ(reconstructedTurns(reconstruction.buildSegments(one, {{7, -2, -2}}, two_)),
              (std::vector<ReconstructedTurn>{{"S1", 0.0f, 3.0f}}));
}

TEST_F(OfflineReconstructionTest, OverlappingWindowsAddPerGlobalFrameAndSlotsOfOneWindowTakeTheirMaximum) {
    // Window A (0–5 s): slots 0 and 1 on cluster 0 with 0.6 and 0.3.
    // Window B (2–7 s): slot 0 on cluster 0 with 0.8.
    const auto a = windowRows(50, [](int, int s) { return s == 0 ? 0.6f : (s == 1 ? 0.3f : 0.0f); });
    const auto b = windowRows(50, [](int, int s) { return s == 0 ? 0.8f : 0.0f; });
    const auto segments = OfflineReconstruction(config_).buildSegments(reconstructionInput({a, b}, {0.0, 2.0}),
                                                                       {{0, 0, -2}, {0, -2, -2}}, two_);
    ASSERT_EQ(reconstructedTurns(segments), (std::vector<ReconstructedTurn>{{"S1", 0.0f, 7.0f}}));
    // Per frame 0.6 (20 frames), (0.6 + 0.8) / 2 (30 frames), 0.8 (20 frames).
    EXPECT_NEAR(segments[0].qualityScore, 0.7f, 1e-5);
}

TEST_F(OfflineReconstructionTest, SameLabelNeighboursMergeAcrossTheGap) {
    const OfflineReconstruction reconstruction(config_);
    const std::vector<TimedSpeakerSegment> apart = {{"S1", {}, 0.0f, 1.0f, 1.0f}, {"S1", {}, 1.5f, 4.5f, 0.2f}};
    const auto merged = reconstruction.mergeSegments(apart, 0.5);
    ASSERT_EQ(reconstructedTurns(merged), (std::vector<ReconstructedTurn>{{"S1", 0.0f, 4.5f}}));
    EXPECT_FLOAT_EQ(merged[0].qualityScore, 0.4f);
    EXPECT_NE(merged[0].id, apart[0].id);
    EXPECT_NE(merged[0].id, apart[1].id);

    EXPECT_EQ(reconstruction.mergeSegments(apart, 0.4).size(), 2U);
    auto interrupted = apart;
    interrupted.emplace_back("S2", std::vector<float>{}, 1.2f, 2.0f, 1.0f);
    EXPECT_EQ(reconstructedTurns(reconstruction.mergeSegments(interrupted, 0.5)),
              (std::vector<ReconstructedTurn>{{"S1", 0.0f, 1.0f}, {"S2", 1.2f, 2.0f}, {"S1", 1.5f, 4.5f}}));
}

TEST_F(OfflineReconstructionTest, OverlapsAreClippedAndShortSegmentsDropped) {
    const OfflineReconstruction reconstruction(config_);
    const std::vector<TimedSpeakerSegment> sorted = {
        {"S1", {}, 0.0f, 3.5f, 1.0f}, {"S2", {}, 1.0f, 3.0f, 1.0f}, {"S2", {}, 2.0f, 5.0f, 0.8f}};
    const auto exclusive = reconstruction.excludeOverlaps(sorted);
    ASSERT_EQ(reconstructedTurns(exclusive), (std::vector<ReconstructedTurn>{{"S1", 0.0f, 3.5f}, {"S2", 3.5f, 5.0f}}));
    EXPECT_FLOAT_EQ(exclusive[1].qualityScore, 0.4f);
    EXPECT_NE(exclusive[1].id, sorted[2].id);

    // A segment of exactly the minimum duration stays.
    const std::vector<TimedSpeakerSegment> lengths = {{"S1", {}, 0.5f, 1.5f, 1.0f}, {"S1", {}, 2.0f, 2.9f, 1.0f}};
    EXPECT_EQ(reconstructedTurns(reconstruction.sanitize(lengths)),
              (std::vector<ReconstructedTurn>{{"S1", 0.5f, 1.5f}}));
}

TEST_F(OfflineReconstructionTest, ZeroVoteStretchesAreReEmbedded) {
    config_.zeroVoteReembed.enabled = true;
    config_.zeroVoteReembed.minDurationSeconds = 0.4;
    // Frames 0–14 have one speaker on no assigned slot, 15–49 slot 0 on cluster 0.
    const auto output = reconstructionInput(
        {windowRows(50, [](int f, int s) { return (f < 15 ? s == 1 : s == 0) ? 1.0f : 0.0f; })}, {0.0});
    const std::vector<std::vector<int>> clusters = {{0, -2, -2}};
    std::vector<std::pair<double, double>> calls;
    const auto answering = [&](std::optional<std::vector<float>> answer) {
        return [&calls, answer](double start, double end) {
            calls.emplace_back(start, end);
            return answer;
        };
    };

    platform::ScopedLogCapture capture;
    auto segments = OfflineReconstruction(config_).buildSegments(output, clusters, two_, answering(std::vector<float>{0.2f, 0.9f}));
    EXPECT_EQ(calls, (std::vector<std::pair<double, double>>{{0.0, 1.5}}));
    EXPECT_EQ(reconstructedTurns(segments), (std::vector<ReconstructedTurn>{{"S2", 0.0f, 1.5f}, {"S1", 1.5f, 5.0f}}));
    EXPECT_TRUE(loggedLine(capture, "Zero-vote re-embed [0.00s\u20131.50s]: assigned S2 (cosines [0.217, 0.976])"))
        << ::testing::PrintToString(capture.messages());

    for (const auto& answer : {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{{0.0f, 0.0f}}}) {
        capture.clear();
        calls.clear();
        segments = OfflineReconstruction(config_).buildSegments(output, clusters, two_, answering(answer));
        EXPECT_EQ(calls.size(), 1U);
        EXPECT_EQ(reconstructedTurns(segments), (std::vector<ReconstructedTurn>{{"S1", 0.0f, 5.0f}}));
        EXPECT_TRUE(loggedLine(
            capture, "Zero-vote re-embed [0.00s\u20131.50s]: embedding failed; keeping tie-break assignment"));
    }

    // A stretch shorter than the minimum is left alone.
    calls.clear();
    config_.zeroVoteReembed.minDurationSeconds = 1.6;
    (void)OfflineReconstruction(config_).buildSegments(output, clusters, two_, answering(std::vector<float>{0, 1}));
    EXPECT_TRUE(calls.empty());
}

TEST(ZeroVoteReembedder, RunsAndAssignments) {
    FrameClusterTable sums(6, 2);
    sums.at(2, 1) = 0.5;
    const std::vector<int> counts = {1, 1, 1, 1, 1, 0};
    using Range = ZeroVoteReembedder::FrameRange;
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 0.1, 0.2), (std::vector<Range>{{0, 2}, {3, 5}}));
    EXPECT_EQ(ZeroVoteReembedder::detectRuns({1, 1, 1}, FrameClusterTable(3, 1), 0.1, 0.3), (std::vector<Range>{{0, 3}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 0.0, 0.0).empty());

    const auto tie = ZeroVoteReembedder::assignment({1, 1}, {{1, 0}, {0, 1}});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->clusterIndex, 0);
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 1}, {{1, 0}, {0, 1, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, std::nan("")}, {{1, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {}));
}

TEST_F(OfflineReconstructionTest, WithoutCentroidsEveryTurnIsS1WithAnEmptyEmbedding) {
    config_.zeroVoteReembed.enabled = true;
    int calls = 0;
    const auto output = reconstructionInput({windowRows(30, [](int, int s) { return s < 2 ? 1.0f : 0.0f; })}, {0.0});
    const auto segments = OfflineReconstruction(config_).buildSegments(output, {{-2, -2, -2}}, {}, [&](double, double) {
        ++calls;
        return std::optional<std::vector<float>>(std::vector<float>{1});
    });
    ASSERT_EQ(reconstructedTurns(segments), (std::vector<ReconstructedTurn>{{"S1", 0.0f, 3.0f}}));
    EXPECT_TRUE(segments[0].embedding.empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(OfflineReconstructionTest, DegenerateInputGivesNothing) {
    const OfflineReconstruction reconstruction(config_);
    auto output = reconstructionInput({windowRows(30, [](int, int s) { return s == 0 ? 1.0f : 0.0f; })}, {0.0});
    const std::vector<std::vector<int>> clusters = {{0, -2, -2}};
    EXPECT_EQ(reconstruction.buildSegments(output, clusters, two_).size(), 1U);
    auto noWindows = output;
    noWindows.numChunks = 0;
    auto noFrames = output;
    noFrames.numFrames = 0;
    auto noDuration = output;
    noDuration.frameDuration = 0;
    for (const auto& degenerate : {noWindows, noFrames, noDuration}) {
        const auto segments = reconstruction.buildSegments(degenerate, clusters, two_);
        EXPECT_TRUE(segments.empty());
        EXPECT_TRUE(reconstruction.buildSpeakerDatabase(segments).empty());
    }
}

TEST_F(OfflineReconstructionTest, SpeakerDatabaseAveragesEachLabel) {
    const OfflineReconstruction reconstruction(config_);
    platform::ScopedLogCapture capture;
    const auto database = reconstruction.buildSpeakerDatabase({{"S1", {1, 0}, 0, 1, 1},
                                                               {"S2", {0, 2}, 1, 2, 1},
                                                               {"S1", {0, 1}, 2, 3, 1},
                                                               {"S1", {5, 5, 5}, 3, 4, 1}});
    EXPECT_EQ(database, (std::map<std::string, std::vector<float>>{{"S1", {0.5f, 0.5f}}, {"S2", {0, 2}}}));
    EXPECT_TRUE(loggedLine(capture, "Speaker database: skipping segment of S1 with 3 values"));
}

}  // namespace
}  // namespace sonarith
