#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/asr/Language.hpp"
#include "speech/asr/TokenLanguageFilter.hpp"

namespace sonarith {
namespace {

using TokenLanguageFilter::Candidate;
using TokenLanguageFilter::filterTopK;
using TokenLanguageFilter::matches;

const std::string kMarker = "\xE2\x96\x81";

TEST(LanguageTests, CodesAndScripts) {
    EXPECT_EQ(fromRaw<Language>("en"), Language::english);
    EXPECT_EQ(fromRaw<Language>("EN"), std::nullopt);
    EXPECT_EQ(fromRaw<Language>("english"), std::nullopt);
    EXPECT_EQ(caseName(Language::greek), "greek");
    EXPECT_EQ(rawValue(Language::bosnian), "bs");
    EXPECT_EQ(rawValue(Language::greek), "el");
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::croatian), Script::latin);
    EXPECT_EQ(script(Language::greek), Script::greek);
}

TEST(TokenLanguageFilterTests, ScriptTest) {
    struct Case {
        std::string text;
        bool latin, cyrillic, greek;
    };
    for (const Case& c : std::vector<Case>{
             {"", true, true, true},
             {"0123 .,!?", true, true, true},
             {"caf\xC3\xA9", true, false, false},               // é
             {"\xD0\xB4\xD0\xB0", false, true, false},          // да
             {"\xCE\xBA\xCE\xB1\xCE\xB9", false, false, true},  // και
             {"a\t", false, false, false},                      // controls fit no script
             {"\x7F", true, true, true},
             {"\xE1\xBA\xA1", true, false, false},  // ạ (Latin Extended Additional)
             {"\xCC\x81", true, false, true},       // combining acute
         }) {
        EXPECT_EQ(matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(matches(c.text, Script::greek), c.greek) << c.text;
    }
}

TEST(TokenLanguageFilterTests, PicksTheBestFittingCandidate) {
    const TokenVocabulary vocabulary{
        {1, kMarker + "the"}, {2, kMarker + "\xD0\xB4\xD0\xB0"}, {3, "\xD0\xBD\xD0\xB5"}, {4, kMarker}, {5, "x"}};
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::vector<int> ids;
        std::vector<float> logits;
        Script script;
        std::optional<Candidate> expected;
    };
    const std::vector<Case> cases{
        {"second fits", {1, 2}, {2.0f, 0.0f}, Script::cyrillic, Candidate{2, 1.0f / (std::exp(2.0f) + 1.0f)}},
        {"empty lists", {}, {}, Script::latin, std::nullopt},
        {"only the shorter length counts", {1, 2, 3}, {2.0f}, Script::cyrillic, std::nullopt},
        {"nothing fits", {2, 3}, {1.0f, 2.0f}, Script::latin, std::nullopt},
        {"unknown ids are skipped", {99, 5}, {5.0f, 1.0f}, Script::latin, Candidate{5, 1.0f / (std::exp(4.0f) + 1.0f)}},
        {"earlier wins a tie", {2, 3}, {1.0f, 1.0f}, Script::cyrillic, Candidate{2, 0.5f}},
        {"a bare marker fits any script",
         {1, 4},
         {1.0f, 0.5f},
         Script::greek,
         Candidate{4, 1.0f / (std::exp(0.5f) + 1.0f)}},
        {"all minus infinity", {2, 3}, {-infinity, -infinity}, Script::cyrillic, Candidate{2, 0.0f}},
    };
    for (const Case& c : cases) {
        const auto answer = filterTopK(c.ids, c.logits, vocabulary, c.script);
        ASSERT_EQ(answer.has_value(), c.expected.has_value()) << c.name;
        if (!answer) continue;
        EXPECT_EQ(answer->tokenId, c.expected->tokenId) << c.name;
        EXPECT_FLOAT_EQ(answer->probability, c.expected->probability) << c.name;
    }
    EXPECT_NEAR(
        filterTopK(std::vector<int>{1, 2}, std::vector<float>{2.0f, 0.0f}, vocabulary, Script::cyrillic)->probability,
        0.11920292, 1e-7);
}

}  // namespace
}  // namespace sonarith
