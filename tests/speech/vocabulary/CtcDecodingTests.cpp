#include "speech/vocabulary/CtcDecoding.hpp"

#include "platform/ml/MLMultiArray.hpp"
#include "speech/vocabulary/ARPALanguageModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonarith {
namespace {

using Ids = std::vector<std::int64_t>;

std::unique_ptr<platform::MLMultiArray> arrayOf(const CtcLogProbs& rows) {
    const auto frames = static_cast<std::int64_t>(rows.size());
    const auto width = static_cast<std::int64_t>(rows.empty() ? 0 : rows[0].size());
    auto array = std::make_unique<platform::MLMultiArray>(std::vector<std::int64_t>{1, frames, width},
                                                          platform::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t v = 0; v < width; ++v) {
            array->setValue(t * width + v, rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)]);
        }
    }
    return array;
}

// A frame in which `id` has probability `p` and the other ids share the rest.
std::vector<float> frame(std::size_t width, std::size_t id, float p = 0.9f) {
    std::vector<float> row(width, std::log((1 - p) / static_cast<float>(width - 1)));
    row[id] = std::log(p);
    return row;
}

TEST(CtcDecoding, TokenIdsBecomeText) {
    const CtcVocabulary vocabulary{{0, "\u2581he"}, {1, "llo"}, {2, "\u2581world"}, {3, "\t"}};
    EXPECT_EQ(decodeCtcTokenIds(Ids{0, 1, 2}, vocabulary), "hello world");
    EXPECT_EQ(decodeCtcTokenIds(Ids{0, 9, 1, -1}, vocabulary), "hello");
    EXPECT_EQ(decodeCtcTokenIds(Ids{3, 0, 3}, vocabulary), "he");
    EXPECT_EQ(decodeCtcTokenIds(Ids{}, vocabulary), "");
}

TEST(CtcDecoding, GreedyCollapsesRepeatsAndKeepsThoseSplitByABlank) {
    const CtcVocabulary vocabulary{{0, "a"}, {1, "b"}};
    const CtcLogProbs rows = {frame(3, 0), frame(3, 0), frame(3, 2), frame(3, 0), frame(3, 1), frame(3, 1)};
    EXPECT_EQ(ctcGreedyDecode(rows, vocabulary, 2), "aab");
    EXPECT_EQ(ctcGreedyDecode(*arrayOf(rows), vocabulary, 2), "aab");
    // Equal maxima take the lower id; empty rows are skipped without breaking a run.
    const CtcLogProbs ties = {{-1, -1, -5}, {}, {-1, -1, -5}, {-3, -1, -3}};
    EXPECT_EQ(ctcGreedyDecode(ties, vocabulary, 2), "ab");
    EXPECT_EQ(ctcGreedyDecode(*arrayOf({{-1, -1, -5}, {-3, -1, -3}}), vocabulary, 2), "ab");
    EXPECT_EQ(ctcGreedyDecode(CtcLogProbs{}, vocabulary, 2), "");
    EXPECT_EQ(ctcGreedyDecode(platform::MLMultiArray({2, 3}, platform::MLMultiArrayDataType::float32), vocabulary, 2),
              "");
}

TEST(CtcDecoding, LogAddExp) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(logAddExp(-inf, -2.5f), -2.5f);
    EXPECT_EQ(logAddExp(-1.0f, -inf), -1.0f);
    EXPECT_EQ(logAddExp(-inf, -inf), -inf);
    EXPECT_FLOAT_EQ(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
    const CtcBeam beam{{4, 7}, std::log(0.25f), std::log(0.5f), -1.0f, {}, std::nullopt};
    EXPECT_FLOAT_EQ(beam.totalAcoustic(), std::log(0.75f));
    EXPECT_FLOAT_EQ(beam.total(), std::log(0.75f) - 1.0f);
    EXPECT_EQ(beam.lastToken(), 7);
    EXPECT_EQ(CtcBeam{}.lastToken(), std::nullopt);
}

TEST(CtcDecoding, BeamSearchWithoutAModel) {
    const CtcVocabulary vocabulary{{0, "a"}, {1, "b"}};
    const CtcBeamSearchOptions options{.beamWidth = 8, .lmWeight = 5, .wordBonus = 3, .blankId = 2, .tokenCandidates = 2};
    const CtcLogProbs twice = {frame(3, 0), frame(3, 0)};
    EXPECT_EQ(ctcBeamSearch(twice, vocabulary, options), "a");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbs{frame(3, 0), frame(3, 2), frame(3, 0)}, vocabulary, options), "aa");
    EXPECT_EQ(ctcBeamSearch(*arrayOf({frame(3, 0), frame(3, 2), frame(3, 0)}), vocabulary, options), "aa");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbs{frame(3, 1), frame(3, 2), frame(3, 0)}, vocabulary, options), "ba");

    auto with = [&](auto change) {
        auto changed = options;
        change(changed);
        return changed;
    };
    EXPECT_EQ(ctcBeamSearch(CtcLogProbs{}, vocabulary, options), "");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbs{{}, frame(3, 0)}, vocabulary, options), "");
    EXPECT_EQ(ctcBeamSearch(twice, vocabulary, with([](auto& o) { o.beamWidth = 0; })), "");
    EXPECT_EQ(ctcBeamSearch(twice, vocabulary, with([](auto& o) { o.tokenCandidates = 0; })), "");
    EXPECT_EQ(ctcBeamSearch(platform::MLMultiArray({2, 3}, platform::MLMultiArrayDataType::float32), vocabulary,
                            options),
              "");
    // Weights without a model change nothing.
    EXPECT_EQ(ctcBeamSearch(twice, vocabulary, with([](auto& o) { o.lmWeight = -100; o.wordBonus = -100; })), "a");
}

TEST(CtcDecoding, BeamSearchMatchesGreedyOnClearFrames) {
    // With one dominant id per frame, both decoders agree, including repeats split by blanks.
    const CtcVocabulary vocabulary{{0, "\u2581x"}, {1, "y"}, {2, "\u2581z"}};
    const std::size_t dominant[] = {0, 0, 3, 1, 1, 3, 1, 2, 3, 3, 0};
    CtcLogProbs rows;
    for (const std::size_t id : dominant) rows.push_back(frame(4, id, 0.8f));
    const CtcBeamSearchOptions options{.beamWidth = 4, .blankId = 3, .tokenCandidates = 3};
    EXPECT_EQ(ctcGreedyDecode(rows, vocabulary, 3), "xyy z x");
    EXPECT_EQ(ctcBeamSearch(rows, vocabulary, options), "xyy z x");
}

class BeamSearchWithModel : public ::testing::Test {
protected:
    static ARPALanguageModel::Entry entry(float log10Prob) {
        return {log10Prob * ARPALanguageModel::log10ToNat, 0};
    }
    // The two last ids are equally likely in the last frame.
    static CtcLogProbs frames(std::initializer_list<std::size_t> certain, std::size_t width, std::size_t a,
                              std::size_t b) {
        CtcLogProbs rows;
        for (const std::size_t id : certain) rows.push_back(frame(width, id, 0.99f));
        std::vector<float> last(width, std::log(0.02f / static_cast<float>(width - 2)));
        last[a] = last[b] = std::log(0.49f);
        rows.push_back(last);
        return rows;
    }
};

TEST_F(BeamSearchWithModel, TheFinalWordIsScored) {
    // ids: 0 "▁a", 1 "▁cat", 2 "▁dog", 3 blank
    const CtcVocabulary vocabulary{{0, "\u2581a"}, {1, "\u2581cat"}, {2, "\u2581dog"}};
    const auto rows = frames({0}, 4, 1, 2);
    CtcBeamSearchOptions options{.beamWidth = 8, .lmWeight = 1, .wordBonus = 3, .blankId = 3, .tokenCandidates = 3};
    EXPECT_EQ(ctcBeamSearch(rows, vocabulary, options), "a cat");  // acoustic tie: the first met
    ARPALanguageModel lm;
    lm.unigrams = {{"a", entry(-1)}, {"cat", entry(-4)}, {"dog", entry(-2)}};
    options.lm = &lm;
    EXPECT_EQ(ctcBeamSearch(rows, vocabulary, options), "a dog");
    lm.bigrams["a"]["cat"] = entry(-0.5f);
    EXPECT_EQ(ctcBeamSearch(rows, vocabulary, options), "a cat");
    EXPECT_EQ(ctcBeamSearch(*arrayOf(rows), vocabulary, options), "a cat");
}

TEST_F(BeamSearchWithModel, ALoneBoundaryPieceEndsTheWord) {
    // ids: 0 "▁foo", 1 "▁", 2 "x", 3 "y", 4 blank. "x" and "y" after "▁" are words of
    // their own after "foo"; were "▁" part of the word, "fooy" would win.
    const CtcVocabulary vocabulary{{0, "\u2581foo"}, {1, "\u2581"}, {2, "x"}, {3, "y"}};
    ARPALanguageModel lm;
    lm.unigrams = {{"foo", entry(-1)}, {"x", entry(-5)}, {"y", entry(-1)}, {"fooy", entry(-0.1f)}};
    lm.bigrams["foo"]["x"] = entry(-0.1f);
    const CtcBeamSearchOptions options{
        .lm = &lm, .beamWidth = 8, .lmWeight = 1, .wordBonus = 0, .blankId = 4, .tokenCandidates = 4};
    EXPECT_EQ(ctcBeamSearch(frames({0, 1}, 5, 2, 3), vocabulary, options), "foo x");
}

}  // namespace
}  // namespace sonarith
