#include "speech/vocabulary/CustomVocabularyContext.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/text/Text.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/vocabulary/VocabularyInternal.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace sonarith {
namespace {

using Strings = std::vector<std::string>;

class CustomVocabularyTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", std::string("1"));
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    std::filesystem::path write(const std::string& bytes, const std::string& name = "vocabulary.txt") {
        const auto path = state_.root() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static Strings logged(const platform::ScopedLogCapture& log) {
        Strings found;
        for (const auto& record : log.records()) {
            if (record.category == "CustomVocabulary") found.push_back(record.message);
        }
        return found;
    }

    static Strings texts(const CustomVocabularyContext& context) {
        Strings out;
        for (const auto& term : context.terms) out.push_back(term.text);
        return out;
    }

    tolvane::testing::TempState state_;
};

TEST_F(CustomVocabularyTests, JSONFilesLoadWithDefaultsAndClamps) {
    const auto empty = CustomVocabularyContext::load(write(R"({"terms": []})"));
    EXPECT_EQ(empty, (CustomVocabularyContext{{}, 0.5f, -12.0f, 0.52f, 0.54f, 3}));

    platform::ScopedLogCapture log;
    const auto context = CustomVocabularyContext::load(write(R"({
        "alpha": 0.7, "minTermLength": 2, "unknown": true, "minCtcScore": null,
        "terms": [
            {"text": "Kubernetes", "minSimilarity": 1.7, "weight": 25, "tokenIds": [4, 5], "extra": 1},
            {"text": "ÉCOLE", "minSimilarity": -0.2, "aliases": ["\t", "ecole"], "ctcTokenIds": [9]},
            {"text": "Straße", "aliases": ["\n"], "weight": null}
        ]})"));
    EXPECT_EQ(context.alpha, 0.7f);
    EXPECT_EQ(context.minCtcScore, -12.0f);
    EXPECT_EQ(context.minTermLength, 2);
    ASSERT_EQ(context.terms.size(), 3u);
    EXPECT_EQ(context.terms[0], CustomVocabularyTerm("Kubernetes", 25.0f, std::nullopt, std::vector<std::int64_t>{4, 5},
                                                     std::nullopt, 1.0f));
    EXPECT_EQ(context.terms[1].minSimilarity, 0.0f);
    EXPECT_EQ(context.terms[1].aliases, Strings{"ecole"});
    EXPECT_EQ(context.terms[1].ctcTokenIds, (std::vector<std::int64_t>{9}));
    EXPECT_EQ(context.terms[2].aliases, std::nullopt);
    EXPECT_EQ(context.terms[2].weight, std::nullopt);
    for (const auto& term : context.terms) EXPECT_EQ(term.textLowercased, platform::lowercased(term.text));
    EXPECT_EQ(context.terms[1].textLowercased, "école");
    EXPECT_EQ(logged(log), Strings{"Term 'ÉCOLE': contains diacritics - consider adding ASCII alias"});
}

TEST_F(CustomVocabularyTests, JSONFilesThatDoNotDecodeFail) {
    for (const char* bad : {R"({"alpha": 1})", R"({"terms": [{"weight": 1}]})", R"({"terms": [{"text": 3}]})",
                            R"({"terms": {}})", R"({"terms": [], "minTermLength": "3"})", "{", "[]"}) {
        EXPECT_THROW(static_cast<void>(CustomVocabularyContext::load(write(bad))), VocabularyFileError) << bad;
    }
    EXPECT_THROW(static_cast<void>(CustomVocabularyContext::load(state_.root() / "missing.json")), platform::FileError);

    platform::ScopedLogCapture log;
    const auto context = CustomVocabularyContext::load(write("{\"terms\": [{\"text\": \"\\t\"}, {\"text\": \"\\r\\n\"}]}"));
    EXPECT_TRUE(context.terms.empty());
    EXPECT_EQ(logged(log), (Strings{"Term '\t': contains control characters",
                                    "Term '\t' is empty after sanitization, skipping",
                                    "Term '\r\n': contains control characters",
                                    "Term '\r\n' is empty after sanitization, skipping"}));
}

TEST_F(CustomVocabularyTests, TermsRoundTripThroughJSON) {
    const CustomVocabularyTerm term("Ångström", 0.9f, Strings{"angstrom"}, std::nullopt, std::vector<std::int64_t>{1, 2},
                                    std::nanf(""));
    EXPECT_EQ(term.minSimilarity, 0.0f);
    EXPECT_EQ(term.weight, 0.9f);
    EXPECT_EQ(term.encodedJSON(),
              R"({"aliases":["angstrom"],"ctcTokenIds":[1,2],"minSimilarity":0,"text":"Ångström","weight":0.9})");
    EXPECT_EQ(CustomVocabularyTerm::decodeJSON(term.encodedJSON()), term);
    EXPECT_EQ(CustomVocabularyTerm("x").encodedJSON(), R"({"text":"x"})");
    const CustomVocabularyConfig config{.terms = {term}, .minTermLength = 4};
    EXPECT_EQ(CustomVocabularyConfig{}.encodedJSON(), R"({"terms":[]})");
    EXPECT_EQ(CustomVocabularyConfig::decodeJSON(config.encodedJSON()), config);
}

TEST_F(CustomVocabularyTests, SanitizerWarnsInOrder) {
    using detail::sanitizeVocabularyTerm;
    using detail::SanitizedTerm;
    const std::string nbsp = "a\u00A0b";
    const struct {
        std::string in;
        SanitizedTerm out;
    } cases[] = {
        {"Café", {"Café", {"contains diacritics - consider adding ASCII alias"}}},
        {"K8s", {"K8s", {"contains numbers", "contains unusual characters"}}},
        {"Rock'n-Roll", {"Rock'n-Roll", {}}},
        {"New York", {"New York", {}}},
        {"Data\tDog", {"DataDog", {"contains control characters"}}},
        {"\t", {"", {"contains control characters"}}},
        {nbsp, {nbsp, {}}},
        {"a\u00A0b\t", {"ab", {"contains control characters"}}},
        {"zero\u200Bwidth x", {"zero\u200Bwidth x", {"contains control characters", "contains unusual characters"}}},
        {"한국어", {"한국어", {}}},
        {"C++", {"C++", {"contains unusual characters"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeVocabularyTerm(c.in), c.out) << c.in;

    platform::ScopedLogCapture log;
    static_cast<void>(CustomVocabularyContext::load(write(R"({"terms": [{"text": "K8s"}, {"text": "Rock'n-Roll"}]})")));
    EXPECT_EQ(logged(log), Strings{"Term 'K8s': contains numbers, contains unusual characters"});
}

TEST_F(CustomVocabularyTests, SimpleFormat) {
    platform::ScopedLogCapture log;
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(
        write("Kubernetes: k8s, kube ,, \n# note\n\n   \n  #also\na:b:c\r\nData\tDog\u2028Post gres \u2029 x\u000By\fz\u0085w\rK8s\n:orphan\n"));
    EXPECT_EQ(texts(context), (Strings{"Kubernetes", "a", "DataDog", "Post gres", "x", "y", "z", "w", "K8s"}));
    EXPECT_EQ(context.terms[0], CustomVocabularyTerm("Kubernetes", 10.0f, Strings{"k8s", "kube"}));
    EXPECT_EQ(context.terms[1].aliases, Strings{"b:c"});
    EXPECT_EQ(context.terms[2].aliases, std::nullopt);
    for (const auto& term : context.terms) EXPECT_EQ(term.weight, 10.0f);
    EXPECT_EQ(context.minSimilarity, 0.52f);
    EXPECT_EQ(context.minTermLength, 3);
    EXPECT_TRUE(logged(log).empty());
    EXPECT_THROW(static_cast<void>(CustomVocabularyContext::loadFromSimpleFormat(write("ok\n\xff\n"))),
                 VocabularyFileError);
}

TEST_F(CustomVocabularyTests, FormatDetection) {
    const auto json = CustomVocabularyContext::loadVocabularyFile(write("\n  \t{\"terms\":[{\"text\":\"Kubernetes\"}]}"));
    EXPECT_EQ(texts(json), Strings{"Kubernetes"});
    EXPECT_EQ(json.terms[0].weight, std::nullopt);  // the JSON loader, not the simple one
    EXPECT_EQ(texts(CustomVocabularyContext::loadVocabularyFile(write("x"))), Strings{"x"});
    EXPECT_TRUE(CustomVocabularyContext::loadVocabularyFile(write("")).terms.empty());
    EXPECT_TRUE(CustomVocabularyContext::loadVocabularyFile(write(" \r\n")).terms.empty());
    // A leading byte-order mark is skipped in detection and in both readers.
    const auto bom = CustomVocabularyContext::loadVocabularyFile(write("\xEF\xBB\xBF{\"terms\":[{\"text\":\"Kubernetes\"}]}"));
    EXPECT_EQ(texts(bom), Strings{"Kubernetes"});
    EXPECT_EQ(bom.terms[0].weight, std::nullopt);
    const auto simple = CustomVocabularyContext::loadVocabularyFile(write("\xEF\xBB\xBFKubernetes\nHelm"));
    EXPECT_EQ(texts(simple), (Strings{"Kubernetes", "Helm"}));
    EXPECT_EQ(simple.terms[0].textLowercased, "kubernetes");
    EXPECT_THROW(static_cast<void>(CustomVocabularyContext::loadVocabularyFile(state_.root() / "missing")),
                 platform::FileError);
}

}  // namespace
}  // namespace sonarith
