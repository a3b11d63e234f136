#include "speech/diarization/common/ClusterAssignment.hpp"
#include "speech/diarization/common/DiarizationDER.hpp"
#include "speech/ml/DiarizerError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace sonarith {
namespace {

TEST(AssignmentTests, Hungarian) {
    EXPECT_EQ(HungarianAssignment::solve({5}, 1), std::vector<int>{0});
    EXPECT_EQ(HungarianAssignment::solve({4, 1, 2, 3}, 2), std::vector<int>({1, 0}));
    EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {0.8, 0.7}}), std::vector<int>({0, 1}));
    EXPECT_TRUE(HungarianAssignment::maxScoreAssignment({}).empty());
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{}, {}}), std::vector<int>({-1, -1}));
    const auto tall = HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {0.8, 0.7}, {0.5, 0.6}});
    EXPECT_EQ(std::count(tall.begin(), tall.end(), -1), 1);
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{0.2, 0.3, 0.9}}), std::vector<int>{2});
    // A NaN score loses to every finite pair, even a negative one.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{std::nan(""), -5}, {-5, -6}}), std::vector<int>({1, 0}));

    std::mt19937 random(3);
    std::vector<int> permutation(6);
    for (int round = 0; round < 30; ++round) {
        std::vector<std::int64_t> costs(36);
        for (auto& c : costs) c = static_cast<std::int64_t>(random() % 100) - 20;
        const auto solved = HungarianAssignment::solve(costs, 6);
        std::int64_t total = 0;
        for (int r = 0; r < 6; ++r) total += costs[std::size_t(r * 6 + solved[std::size_t(r)])];
        std::iota(permutation.begin(), permutation.end(), 0);
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        do {
            std::int64_t sum = 0;
            for (int r = 0; r < 6; ++r) sum += costs[std::size_t(r * 6 + permutation[std::size_t(r)])];
            best = std::min(best, sum);
        } while (std::next_permutation(permutation.begin(), permutation.end()));
        EXPECT_EQ(total, best) << "round " << round;
        auto columns = solved;
        std::sort(columns.begin(), columns.end());
        EXPECT_EQ(columns, std::vector<int>({0, 1, 2, 3, 4, 5}));
    }
}

TEST(AssignmentTests, ConstrainedByWindow) {
    const std::vector<std::vector<double>> scores = {{0.9, 0.8, 0.1}, {0.95, 0.2, 0.3}};
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, {7, 7}), std::vector<int>({1, 0}));
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, {1, 2}), std::vector<int>({0, 0}));
    const auto crowded = ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.8, 0.7}, {0.2, 0.3}}, {4, 4, 4});
    EXPECT_EQ(crowded, std::vector<int>({0, 1, -2}));
    EXPECT_TRUE(ConstrainedClusterAssignment::assign({}, {}).empty());
}

TEST(DiarizationDERTests, Cases) {
    EXPECT_EQ(DiarizationDER::compute({}, {}, 0.01, 0), DERResult{});

    const std::vector<DERSpeakerSegment> ref = {{"A", 0, 2}, {"B", 2, 4}, {"A", 4, 5}};
    const auto missed = DiarizationDER::compute(ref, {}, 0.5, 0);
    EXPECT_EQ(missed.der, 1);
    EXPECT_EQ(missed.miss, 5);
    EXPECT_TRUE(missed.mapping.empty());

    const auto alarm = DiarizationDER::compute({}, ref, 0.5, 0);
    EXPECT_EQ(alarm.der, 0);
    EXPECT_EQ(alarm.totalRefSpeech, 0);
    EXPECT_EQ(alarm.falseAlarm, 5);

    const std::vector<DERSpeakerSegment> renamed = {{"x", 0, 2}, {"y", 2, 4}, {"x", 4, 5}, {"z", 7, 7}};
    const auto twin = DiarizationDER::compute(ref, renamed, 0.25, 0);
    EXPECT_EQ(twin.der, 0);
    EXPECT_EQ(twin.mapping, (std::map<std::string, std::string>{{"x", "A"}, {"y", "B"}}));

    // A hypothesis label that never meets reference speech stays unmapped.
    const auto stray = DiarizationDER::compute({{"A", 0, 1}}, {{"h", 0, 1}, {"q", 3, 4}}, 0.5, 0);
    EXPECT_EQ(stray.mapping, (std::map<std::string, std::string>{{"h", "A"}}));
    EXPECT_EQ(stray.falseAlarm, 1);

    // Overlapping reference speakers with one hypothesis speaker: 1 s of miss.
    const auto overlap = DiarizationDER::compute({{"A", 0, 3}, {"B", 2, 3}}, {{"h", 0, 3}}, 0.5, 0);
    EXPECT_EQ(overlap.miss, 1);
    EXPECT_EQ(overlap.totalRefSpeech, 4);

    const auto mask = DiarizationDER::collarMask({{"A", 10.0, 12.0}, {"B", 5, 5}}, 60, 0.25, 0.5);
    std::vector<std::size_t> unscored;
    for (std::size_t t = 0; t < mask.size(); ++t) {
        if (!mask[t]) unscored.push_back(t);
    }
    EXPECT_EQ(unscored, std::vector<std::size_t>({39, 40, 47, 48}));

    // Half-frame starts go down: 1.25 s is frame 2 at a 0.5 s step, 1.3 s frame 3.
    EXPECT_EQ(DiarizationDER::compute({{"A", 0, 3}}, {{"h", 1.25, 3}}, 0.5, 0).miss, 1.0);
    EXPECT_EQ(DiarizationDER::compute({{"A", 0, 3}}, {{"h", 1.3, 3}}, 0.5, 0).miss, 1.5);

    for (const auto& [step, collar, message] :
         std::vector<std::tuple<double, double, std::string>>{{0, 0, "frameStep must be greater than 0"},
                                                              {std::nan(""), 0, "frameStep must be greater than 0"},
                                                              {0.1, -1, "collar must be at least 0"},
                                                              {0.1, std::nan(""), "collar must be at least 0"}}) {
        try {
            (void)DiarizationDER::compute(ref, ref, step, collar);
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.description(), "Processing failed: " + message);
        }
    }
}

}  // namespace
}  // namespace sonarith
