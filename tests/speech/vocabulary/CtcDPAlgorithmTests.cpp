#include "speech/vocabulary/CtcDPAlgorithm.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace sonarith {
namespace {

using Detection = CtcDPAlgorithm::Detection;
using Ids = std::vector<std::int64_t>;

// Rows of `width` entries at `fill`, with the given (frame, id, value) cells set.
struct Cell {
    std::size_t frame;
    std::size_t id;
    float value;
};
CtcLogProbs matrix(std::size_t frames, std::size_t width, float fill, std::initializer_list<Cell> cells) {
    CtcLogProbs rows(frames, std::vector<float>(width, fill));
    for (const auto& cell : cells) rows[cell.frame][cell.id] = cell.value;
    return rows;
}

std::vector<Detection> spot(const CtcLogProbs& rows, const Ids& keyword, std::int64_t blank, bool merge = true) {
    return CtcDPAlgorithm::ctcWordSpotMultiple(rows, keyword, -15.0f, merge, blank);
}

TEST(CtcDPAlgorithm, OneTokenKeywordPeaksAtItsFrame) {
    // Token 0 likely only at frame 5, the blank (id 1) likely everywhere else.
    auto rows = matrix(10, 2, 0, {});
    for (std::size_t t = 0; t < 10; ++t) rows[t] = t == 5 ? std::vector<float>{-0.1f, -5} : std::vector<float>{-5, -0.01f};
    EXPECT_EQ(spot(rows, {0}, 1), (std::vector<Detection>{{-0.1f, 5, 6}}));
}

TEST(CtcDPAlgorithm, RepeatedTokenNeedsABlankBetween) {
    // ids: 0 token, 1 blank
    const auto twoFrames = matrix(2, 2, -0.1f, {});
    EXPECT_TRUE(spot(twoFrames, {0, 0}, 1).empty());
    const auto threeFrames = matrix(3, 2, -5, {{0, 0, -0.1f}, {1, 1, -0.1f}, {2, 0, -0.1f}});
    const auto found = spot(threeFrames, {0, 0}, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0].score, -0.15f);
    EXPECT_EQ(found[0].startFrame, 0);
    EXPECT_EQ(found[0].endFrame, 3);
    // A blank id outside the rows costs nothing: the middle frame is free.
    const auto noBlank = matrix(3, 1, -7, {{0, 0, -0.1f}, {2, 0, -0.1f}});
    EXPECT_EQ(spot(noBlank, {0, 0}, 5), (std::vector<Detection>{{-0.1f, 0, 3}}));
}

TEST(CtcDPAlgorithm, WildcardsCostNothingAndDoNotCount) {
    // ids 0, 1, 2 tokens, 3 blank
    const auto middle = matrix(4, 4, -9, {{0, 0, -0.2f}, {3, 2, -0.4f}});
    const auto found = spot(middle, {0, -1, 2}, 3);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0].score, -0.3f);  // two tokens, not three
    EXPECT_EQ(found[0].startFrame, 0);
    EXPECT_EQ(found[0].endFrame, 4);
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(Ids{0, -1, 2, -7}), 3);

    // ids 0 token, 1 blank
    const auto leading = matrix(4, 2, 0, {});
    auto rows = leading;
    for (std::size_t t = 0; t < 4; ++t) rows[t] = t == 2 ? std::vector<float>{-0.1f, -5} : std::vector<float>{-5, -0.01f};
    EXPECT_EQ(spot(rows, {-1, 0}, 1), (std::vector<Detection>{{-0.1f, 0, 3}}));
    EXPECT_EQ(spot(matrix(4, 2, -5, {{1, 0, -0.1f}}), {0, -1}, 1), (std::vector<Detection>{{-0.1f, 1, 4}}));
}

TEST(CtcDPAlgorithm, EmptyInputsAndTooFewFramesFindNothing) {
    const auto rows = matrix(2, 3, -0.1f, {});
    EXPECT_TRUE(spot(rows, {0, 1, 0}, 2).empty());
    EXPECT_TRUE(spot(rows, {}, 2).empty());
    EXPECT_TRUE(spot({}, {0}, 2).empty());
    const auto tables = CtcDPAlgorithm::fillDPTable({}, Ids{0, 1}, 2);
    EXPECT_EQ(tables.dp, (std::vector<std::vector<float>>{{0, CtcDPAlgorithm::floor, CtcDPAlgorithm::floor}}));
    // Token ids outside the rows are never detected.
    EXPECT_TRUE(spot(rows, {7}, 2).empty());
}

TEST(CtcDPAlgorithm, OverlappingDetectionsMerge) {
    // Two occurrences of (0, 3) that touch at frame 3; ids 0, 1, 3 tokens, 2 blank.
    CtcLogProbs rows = {
        {-5, -9, -0.01f, -5}, {-0.1f, -9, -3, -5}, {-5, -9, -3, -0.1f},
        {-0.1f, -9, -3, -5},  {-5, -9, -3, -0.1f}, {-5, -9, -0.01f, -5},
    };
    EXPECT_EQ(spot(rows, {0, 3}, 2, false), (std::vector<Detection>{{-0.1f, 1, 3}, {-0.1f, 3, 5}}));
    EXPECT_EQ(spot(rows, {0, 3}, 2, true), (std::vector<Detection>{{-0.1f, 1, 5}}));  // equal scores: earlier start

    const struct {
        std::vector<Detection> in;
        std::vector<Detection> out;
    } cases[] = {
        {{{-2.0f, 10, 20}, {-1.5f, 15, 25}}, {{-1.5f, 15, 25}}},
        {{{-1.5f, 15, 25}, {-2.0f, 10, 20}}, {{-1.5f, 15, 25}}},
        {{{-1.0f, 10, 20}, {-1.5f, 20, 30}}, {{-1.0f, 10, 30}}},
        {{{-1.0f, 10, 20}, {-1.5f, 21, 30}}, {{-1.0f, 10, 20}, {-1.5f, 21, 30}}},
        {{{-3.0f, 0, 5}, {-2.0f, 4, 8}, {-1.0f, 8, 9}}, {{-1.0f, 8, 9}}},
    };
    for (const auto& c : cases) EXPECT_EQ(CtcDPAlgorithm::mergeOverlapping(c.in), c.out);
}

TEST(CtcDPAlgorithm, FinalColumnMatchesFullTables) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-12.0f, 0.0f);
    for (int round = 0; round < 60; ++round) {
        const std::size_t frames = random() % 40;
        const std::size_t width = 1 + random() % 6;
        CtcLogProbs rows(frames, std::vector<float>(width));
        for (auto& row : rows) {
            for (auto& x : row) x = value(random);
        }
        Ids keyword(1 + random() % 5);
        for (auto& id : keyword) id = static_cast<std::int64_t>(random() % (width + 2)) - 1;  // wildcards, out of range
        const std::int64_t blank = static_cast<std::int64_t>(random() % (width + 1));
        const auto tables = CtcDPAlgorithm::fillDPTable(rows, keyword, blank);
        const auto column = CtcDPAlgorithm::fillFinalColumn(rows, keyword, blank);
        ASSERT_EQ(column.dp.size(), frames + 1);
        for (std::size_t t = 0; t <= frames; ++t) {
            EXPECT_EQ(column.dp[t], tables.dp[t][keyword.size()]) << round << " " << t;
            EXPECT_EQ(column.backtrack[t], tables.backtrack[t][keyword.size()]) << round << " " << t;
            EXPECT_EQ(column.lastMatch[t], tables.lastMatch[t][keyword.size()]) << round << " " << t;
        }
    }
}

}  // namespace
}  // namespace sonarith
