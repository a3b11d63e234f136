// The BK-tree of vocabulary terms: its shape, bounded searches with pruning,
// case and canonical equivalence.

#include "speech/vocabulary/BKTree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sonarith {
namespace {

std::vector<CustomVocabularyTerm> termsOf(std::initializer_list<const char*> texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const char* text : texts) terms.emplace_back(text);
    return terms;
}

std::vector<std::pair<std::string, std::int64_t>> found(const BKTree& tree, std::string_view query,
                                                        std::int64_t bound) {
    std::vector<std::pair<std::string, std::int64_t>> results;
    for (const auto& result : tree.search(query, bound)) results.emplace_back(result.term.text, result.distance);
    std::sort(results.begin(), results.end());
    return results;
}

using Found = std::vector<std::pair<std::string, std::int64_t>>;

TEST(BKTree, EmptyTreeFindsNothing) {
    const BKTree tree;
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0);
    EXPECT_TRUE(tree.search("", 10).empty());
    EXPECT_TRUE(tree.search("anything", 10).empty());
}

TEST(BKTree, ShapeFollowsInsertionOrderAndSearchPrunes) {
    const BKTree tree(termsOf({"candle", "handle", "cradle"}));
    ASSERT_NE(tree.root(), nullptr);
    EXPECT_EQ(tree.root()->normalizedText, "candle");
    ASSERT_EQ(tree.root()->children.size(), 2u);
    EXPECT_EQ(tree.root()->children.at(1)->normalizedText, "handle");
    EXPECT_EQ(tree.root()->children.at(2)->normalizedText, "cradle");
    EXPECT_EQ(found(tree, "hendle", 1), (Found{{"handle", 1}}));
    EXPECT_EQ(found(tree, "hendle", 3), (Found{{"candle", 2}, {"cradle", 3}, {"handle", 1}}));
    EXPECT_TRUE(tree.search("candle", -1).empty());
}

TEST(BKTree, CaseDuplicatesAndBoundZero) {
    const BKTree tree(termsOf({"Kubernetes", "kubernetes", "Kafka", "Kafka"}));
    EXPECT_EQ(tree.count(), 4);
    ASSERT_TRUE(tree.root()->children.contains(0));
    EXPECT_EQ(tree.root()->children.at(0)->term.text, "kubernetes");
    const Found both{{"Kubernetes", 0}, {"kubernetes", 0}};
    EXPECT_EQ(found(tree, "KUBERNETES", 0), both);
    EXPECT_EQ(found(tree, "kubernetes", 0), both);
    EXPECT_EQ(found(tree, "kafka", 0), (Found{{"Kafka", 0}, {"Kafka", 0}}));
}

TEST(BKTree, CharactersAreUserPerceivedAndCanonical) {
    // "café" with a combining acute accent against the precomposed form.
    const BKTree tree(termsOf({"caf\xC3\xA9", "ab", "abc", "abcd"}));
    const auto results = tree.search("cafe\xCC\x81", 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].distance, 0);
    // An empty query finds the terms of at most the bound's length.
    EXPECT_EQ(found(tree, "", 3), (Found{{"ab", 2}, {"abc", 3}}));
}

}  // namespace
}  // namespace sonarith
