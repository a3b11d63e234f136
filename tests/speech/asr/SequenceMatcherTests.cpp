#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "speech/asr/SequenceMatcher.hpp"

namespace sonarith {
namespace {

const auto equal = [](int a, int b) { return a == b; };

TEST(SequenceMatcherTests, SuffixPrefixMatch) {
    const std::vector<int> previous{1, 2, 3, 4};
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<int>{3, 4, 5}, 10, equal),
              (SequenceMatch{2, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(std::vector<int>{1, 2, 3}, std::vector<int>{3, 9}, 10, equal),
              std::nullopt);
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<int>{2, 3, 4}, 10, equal),
              (SequenceMatch{1, 0, 3}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<int>{2, 3, 4}, 2, equal), std::nullopt);
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(std::vector<int>{}, std::vector<int>{1}, 10, equal), std::nullopt);
}

TEST(SequenceMatcherTests, BoundedSubstringMatch) {
    const std::vector<int> previous{5, 6, 7, 8, 9};
    const std::vector<int> current{0, 7, 8, 4};
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, current, 5, 20, equal), (SequenceMatch{2, 1, 2}));
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, current, 5, 1, equal), std::nullopt);
    // Only the last maxSearchLength previous elements are searched.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, std::vector<int>{5, 6, 1}, 3, 20, equal),
              std::nullopt);
    // The longest run wins over an earlier shorter one.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(std::vector<int>{1, 2, 3, 4},
                                                         std::vector<int>{1, 2, 9, 2, 3, 4}, 4, 20, equal),
              (SequenceMatch{1, 3, 3}));
}

struct TimedToken {
    int id;
    int timestamp;
};

TEST(SequenceMatcherTests, TimedTokenMatcherTolerance) {
    const auto within = [](int tolerance) {
        return [tolerance](const TimedToken& a, const TimedToken& b) {
            if (a.id != b.id) return false;
            return a.timestamp < 0 || b.timestamp < 0 || std::abs(a.timestamp - b.timestamp) <= tolerance;
        };
    };
    const std::vector<TimedToken> previous{{1, 3}, {7, 10}, {8, 11}};
    const std::vector<TimedToken> current{{7, 14}, {8, 15}};
    EXPECT_TRUE(SequenceMatcher::findSuffixPrefixMatch(previous, current, 10, within(4)));
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(previous, current, 10, within(3)));
    const std::vector<TimedToken> untimed{{7, -1}, {8, 900}};
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(previous, untimed, 10, within(3)));
    const std::vector<TimedToken> unknown{{7, -1}, {8, -1}};
    EXPECT_TRUE(SequenceMatcher::findSuffixPrefixMatch(previous, unknown, 10, within(3)));
}

TEST(SequenceMatcherTests, LongestCommonSubsequence) {
    const std::vector<char> left{'a', 'b', 'c'};
    const std::vector<std::string> right{"a", "c"};
    const auto sameLetter = [](char l, const std::string& r) { return r.size() == 1 && r[0] == l; };
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(left, right, sameLetter),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
    // On ties the walk back skips the right element first.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(std::vector<int>{1, 2}, std::vector<int>{2, 1}, equal),
              (std::vector<SequenceMatch>{{1, 0, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(std::vector<int>{1}, std::vector<int>{2}, equal).empty());
}

}  // namespace
}  // namespace sonarith
