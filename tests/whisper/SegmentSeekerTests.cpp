#include "whisper/SegmentSeeker.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using lyrebox::DecodingResult;
using lyrebox::SegmentSeeker;
using lyrebox::SegmentSeekingOptions;
using lyrebox::SegmentSeekingWindow;
using lyrebox::SpecialTokens;
using Ids = std::vector<std::int64_t>;

constexpr std::int64_t kSeekT = 50364;
constexpr std::int64_t kSeekE = 50257;

// Decodes every id as "<id>" so texts show exactly which ids were decoded.
class SeekerIdTokenizer final : public lyrebox::WhisperTokenizer {
public:
    [[nodiscard]] Ids encode(std::string_view) const override { return {}; }
    [[nodiscard]] std::string decode(const Ids& tokens) const override {
        std::string text;
        for (const auto token : tokens) text += "<" + std::to_string(token) + ">";
        return text;
    }
    [[nodiscard]] std::optional<std::int64_t> convertTokenToId(std::string_view) const override { return {}; }
    [[nodiscard]] std::optional<std::string> convertIdToToken(std::int64_t) const override { return {}; }
    [[nodiscard]] const SpecialTokens& specialTokens() const override { return special_; }
    [[nodiscard]] const std::unordered_set<std::int64_t>& allLanguageTokens() const override { return languages_; }
    [[nodiscard]] lyrebox::WordTokenSplit splitToWordTokens(const Ids&) const override { return {}; }

private:
    SpecialTokens special_;
    std::unordered_set<std::int64_t> languages_;
};

DecodingResult seekerResult(Ids tokens) {
    DecodingResult result;
    for (const auto token : tokens) result.tokenLogProbs.push_back({{token, -0.5F}});
    result.tokens = std::move(tokens);
    result.avgLogProb = -0.4F;
    result.noSpeechProb = 0.1F;
    result.temperature = 0.2F;
    result.compressionRatio = 1.5F;
    return result;
}

SegmentSeekingWindow seekerWindow(std::int64_t seek = 0, std::int64_t allSegmentsCount = 0) {
    return {.allSegmentsCount = allSegmentsCount, .currentSeek = seek, .segmentSize = 480000, .sampleRate = 16000,
            .timeToken = kSeekT, .specialToken = kSeekE};
}

const SeekerIdTokenizer kSeekerTokenizer;

TEST(SegmentSeekerTests, WorkedExampleSlicesAtTimestampPairsAndTruncatesTheNextSeek) {
    const auto found = SegmentSeeker{}.findSeekPointAndSegments(
        seekerResult({kSeekT, 1, 2, kSeekT + 50, kSeekT + 50, 3, kSeekT + 120, kSeekE}), {}, seekerWindow(),
        kSeekerTokenizer);
    EXPECT_EQ(found.seek, 38399);
    ASSERT_TRUE(found.segments);
    ASSERT_EQ(found.segments->size(), 2U);
    const auto& first = found.segments->at(0);
    const auto& second = found.segments->at(1);
    EXPECT_EQ(first.tokens, (Ids{kSeekT, 1, 2, kSeekT + 50}));
    EXPECT_FLOAT_EQ(first.start, 0.0F);
    EXPECT_FLOAT_EQ(first.end, 1.0F);
    EXPECT_EQ(second.tokens, (Ids{kSeekT + 50, 3, kSeekT + 120}));  // E in none
    EXPECT_EQ(second.tokenLogProbs.size(), 3U);
    EXPECT_FLOAT_EQ(second.start, 1.0F);
    EXPECT_EQ(second.end, 120 * 0.02F);
    EXPECT_EQ(first.id, 0);
    EXPECT_EQ(second.id, 1);
    EXPECT_EQ(second.seek, 0);
    EXPECT_EQ(second.temperature, 0.2F);
    EXPECT_EQ(second.avgLogprob, -0.4F);
    EXPECT_EQ(second.compressionRatio, 1.5F);
    EXPECT_EQ(second.noSpeechProb, 0.1F);
    EXPECT_FALSE(second.words);
}

TEST(SegmentSeekerTests, SeekingRules) {
    const SegmentSeeker seeker;
    {
        SCOPED_TRACE("no two consecutive timestamps: one segment to the last non-zero timestamp, a whole window on");
        const auto found = seeker.findSeekPointAndSegments(seekerResult({kSeekT, 1, 2, kSeekT + 100, kSeekE}), {},
                                                           seekerWindow(32000), kSeekerTokenizer);
        EXPECT_EQ(found.seek, 32000 + 480000);
        ASSERT_EQ(found.segments->size(), 1U);
        EXPECT_FLOAT_EQ(found.segments->at(0).start, 2.0F);
        EXPECT_FLOAT_EQ(found.segments->at(0).end, 2.0F + 100 * 0.02F);
        EXPECT_EQ(found.segments->at(0).tokens.size(), 5U);
    }
    {
        SCOPED_TRACE("double-timestamp ending");
        const auto found = seeker.findSeekPointAndSegments(
            seekerResult({kSeekT, 1, kSeekT + 40, kSeekT + 40, 2, kSeekT + 75, kSeekT + 75, kSeekE}), {},
            seekerWindow(), kSeekerTokenizer);
        EXPECT_EQ(found.seek, static_cast<std::int64_t>(75 * 0.02F * 16000.0F));
        ASSERT_EQ(found.segments->size(), 2U);
        EXPECT_EQ(found.segments->at(1).tokens, (Ids{kSeekT + 40, 2, kSeekT + 75}));
    }
    {
        SCOPED_TRACE("a deciding timestamp of T+0 keeps the current seek");
        const auto found = seeker.findSeekPointAndSegments(seekerResult({kSeekT, kSeekT, kSeekE}), {},
                                                           seekerWindow(48000), kSeekerTokenizer);
        EXPECT_EQ(found.seek, 48000);
    }
    {
        SCOPED_TRACE("no timestamp ending after a pair: a whole window on, the tail is the last slice");
        const auto found = seeker.findSeekPointAndSegments(seekerResult({kSeekT, 1, kSeekT + 10, kSeekT + 10, 2, 3, 4}),
                                                           {}, seekerWindow(), kSeekerTokenizer);
        EXPECT_EQ(found.seek, 480000);
        ASSERT_EQ(found.segments->size(), 2U);
        EXPECT_EQ(found.segments->at(1).tokens, (Ids{kSeekT + 10, 2, 3, 4}));
        EXPECT_FLOAT_EQ(found.segments->at(1).start, 0.2F);
        EXPECT_FLOAT_EQ(found.segments->at(1).end, 0.2F);
    }
    {
        SCOPED_TRACE("empty token list: one segment without tokens over the whole window");
        const auto found = seeker.findSeekPointAndSegments(seekerResult({}), {}, seekerWindow(16000), kSeekerTokenizer);
        EXPECT_EQ(found.seek, 16000 + 480000);
        ASSERT_EQ(found.segments->size(), 1U);
        EXPECT_TRUE(found.segments->at(0).tokens.empty());
        EXPECT_FLOAT_EQ(found.segments->at(0).start, 1.0F);
        EXPECT_FLOAT_EQ(found.segments->at(0).end, 31.0F);
    }
}

TEST(SegmentSeekerTests, SilenceVerdictAndItsOverride) {
    auto result = seekerResult({kSeekT, 1, kSeekT + 10, kSeekE});
    result.noSpeechProb = 0.9F;
    result.avgLogProb = -0.5F;
    const SegmentSeeker seeker;
    const auto silent =
        seeker.findSeekPointAndSegments(result, {.noSpeechThreshold = 0.6F}, seekerWindow(16000), kSeekerTokenizer);
    EXPECT_EQ(silent, (lyrebox::SeekPointAndSegments{16000 + 480000, std::nullopt}));
    const auto confident = seeker.findSeekPointAndSegments(
        result, {.noSpeechThreshold = 0.6F, .logProbThreshold = -1.0F}, seekerWindow(16000), kSeekerTokenizer);
    EXPECT_TRUE(confident.segments);
    const auto unsure = seeker.findSeekPointAndSegments(
        result, {.noSpeechThreshold = 0.6F, .logProbThreshold = -0.2F}, seekerWindow(16000), kSeekerTokenizer);
    EXPECT_FALSE(unsure.segments);
    EXPECT_TRUE(seeker.findSeekPointAndSegments(result, {}, seekerWindow(), kSeekerTokenizer).segments);
}

TEST(SegmentSeekerTests, IdsContinueAndTextsSkipSpecialTokensOnRequest) {
    const auto result = seekerResult({kSeekT, 7, kSeekT + 10, kSeekT + 10, 8, kSeekT + 20, kSeekE});
    const SegmentSeeker seeker;
    const auto plain = seeker.findSeekPointAndSegments(result, {.skipSpecialTokens = true}, seekerWindow(0, 5),
                                                       kSeekerTokenizer);
    const auto full = seeker.findSeekPointAndSegments(result, {.skipSpecialTokens = false}, seekerWindow(0, 5),
                                                      kSeekerTokenizer);
    ASSERT_EQ(plain.segments->size(), 2U);
    EXPECT_EQ(plain.segments->at(0).id, 5);
    EXPECT_EQ(plain.segments->at(1).id, 6);
    EXPECT_EQ(plain.segments->at(0).text, "<7>");
    EXPECT_EQ(full.segments->at(0).text, "<50364><7><50374>");
    EXPECT_EQ(plain.segments->at(1).tokens, full.segments->at(1).tokens);
    EXPECT_EQ(plain.segments->at(1).tokens, (Ids{kSeekT + 10, 8, kSeekT + 20}));
}

TEST(SegmentSeekerTests, ShortLogProbabilityListsAreReadSafely) {
    auto result = seekerResult({kSeekT, 1, kSeekT + 10, kSeekT + 10, 2, kSeekT + 20, kSeekE});
    result.tokenLogProbs.resize(4);
    const auto found = SegmentSeeker{}.findSeekPointAndSegments(result, {}, seekerWindow(), kSeekerTokenizer);
    ASSERT_EQ(found.segments->size(), 2U);
    EXPECT_EQ(found.segments->at(0).tokenLogProbs.size(), 3U);
    EXPECT_EQ(found.segments->at(1).tokenLogProbs.size(), 1U);
}

}  // namespace
