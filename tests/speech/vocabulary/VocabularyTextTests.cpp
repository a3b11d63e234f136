#include "speech/vocabulary/VocabularyText.hpp"

#include "speech/vocabulary/VocabularyInternal.hpp"

#include <gtest/gtest.h>

namespace sonarith {
namespace {

using Strings = std::vector<std::string>;

TEST(VocabularyText, Normalization) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  Hello,   World!  ", "hello world"},
        {"...", ""},
        {" \t\n ", ""},
        {"a\r\nb", "a b"},
        {"a\u00A0b", "ab"},
        {"Rock\u2019n\u2019Roll", "rocknroll"},
        {"rock'n'roll", "rock'n'roll"},
        {"X-Ray 2", "x-ray 2"},
        {"foo.bar", "foobar"},
        {"Café", "café"},
        {"ÉCOLE Straße", "école straße"},
        {"Go 🚀 now", "go now"},
        {"٣ ١٢", "٣ ١٢"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeForSimilarity(c.in), c.out) << c.in;
}

TEST(VocabularyText, Similarity) {
    const struct {
        std::string a;
        std::string b;
        float similarity;
    } cases[] = {
        {"", "", 1.0f},
        {"abc", "", 0.0f},
        {"Kubernetes", "kubernetes", 1.0f},
        {"cat", "cut", 1.0f - 1.0f / 3.0f},
        {"hello,", "hello", 1.0f - 1.0f / 6.0f},
        {"cafe\u0301", "café", 1.0f},  // canonical equality, one character each
        {"ÉCOLE", "école", 1.0f},
        {"👍🏽x", "x", 0.5f},  // a character is a grapheme cluster
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringSimilarity(c.a, c.b), c.similarity) << c.a << " / " << c.b;
        EXPECT_EQ(stringSimilarity(c.b, c.a), c.similarity) << c.b << " / " << c.a;
    }
}

TEST(VocabularyText, NormalizedForms) {
    EXPECT_EQ(normalizedForms("PostgreSQL", {"postgresql", "Postgres Q L"}),
              (std::vector<NormalizedForm>{{"postgresql", 1, std::nullopt}, {"postgres q l", 3, "Postgres Q L"}}));
    EXPECT_TRUE(normalizedForms("?!", {}).empty());
    // Equal and hashed over all three fields.
    const std::unordered_set<NormalizedForm> distinct{{"a b", 2, std::nullopt}, {"a b", 2, "A B"}, {"a b", 2, "A B"}};
    EXPECT_EQ(distinct.size(), 2u);
    EXPECT_EQ(normalizedForms("?!", {"...", "Bang"}), (std::vector<NormalizedForm>{{"bang", 1, "Bang"}}));

    const CustomVocabularyContext vocabulary{
        .terms = {CustomVocabularyTerm("Kube", std::nullopt, Strings{"K8s"}),
                  CustomVocabularyTerm("Helm"),
                  CustomVocabularyTerm("KUBE", std::nullopt, Strings{"kubernetes", "k8s"})},
        .alpha = 0.5f, .minCtcScore = -12, .minSimilarity = 0.52f, .minCombinedConfidence = 0.54f, .minTermLength = 3};
    EXPECT_EQ(buildNormalizedForms(vocabulary, vocabulary.terms[0]),
              (std::vector<NormalizedForm>{{"kube", 1, std::nullopt}, {"k8s", 1, "K8s"}, {"kubernetes", 1, "kubernetes"}}));
    EXPECT_EQ(buildNormalizedForms(vocabulary, vocabulary.terms[1]),
              (std::vector<NormalizedForm>{{"helm", 1, std::nullopt}}));
    EXPECT_EQ(buildVocabularyNormalizedSet(vocabulary),
              (std::unordered_set<std::string>{"kube", "k8s", "helm", "kubernetes"}));
}

TEST(VocabularyText, CapitalizationAndBoundaries) {
    const struct {
        std::string original;
        std::string replacement;
        std::string out;
    } cases[] = {
        {"Hello", "world", "World"}, {"hello", "world", "world"}, {"Iphone", "iPhone", "IPhone"},
        {"", "x", "x"},              {"HELLO", "world", "World"}, {"Hello", "9lives", "9lives"},
        {"Émile", "élan", "Élan"},   {"Hello", "", ""},           {"Ärger", "ßx", "SSx"},
    };
    for (const auto& c : cases) EXPECT_EQ(preserveCapitalization(c.original, c.replacement), c.out) << c.original;

    EXPECT_TRUE(isWordBoundary("\u2581the"));
    EXPECT_TRUE(isWordBoundary(" the"));
    EXPECT_FALSE(isWordBoundary("the"));
    EXPECT_TRUE(isWordBoundary("\u2581"));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581"), "");
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581x"), "\u2581x");
    EXPECT_EQ(stripWordBoundaryPrefix(" the"), "the");
    EXPECT_EQ(stripWordBoundaryPrefix("the"), "the");
}

TEST(VocabularyText, CharacterSets) {
    EXPECT_EQ(detail::leadingQuotationWrappers(), (detail::CharacterSet{"\"", "“", "«", "‹", "「", "『"}));
    EXPECT_EQ(detail::trailingQuotationWrappers(), (detail::CharacterSet{"\"", "”", "»", "›", "」", "』"}));
    EXPECT_EQ(detail::trailingSentencePunctuation(), (detail::CharacterSet{".", ",", ";", "…", "。", "、", "；"}));
    EXPECT_EQ(detail::technicalPunctuation(),
              (detail::CharacterSet{"#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "’", "^"}));
}

}  // namespace
}  // namespace sonarith
