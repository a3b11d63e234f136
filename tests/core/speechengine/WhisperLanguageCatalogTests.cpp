#include "core/speechengine/WhisperLanguageCatalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tolvane {
namespace {

namespace catalog = WhisperLanguageCatalog;

std::vector<std::string> codes(const std::vector<WhisperLanguage>& languages) {
    std::vector<std::string> result;
    for (const auto& language : languages) result.push_back(language.code);
    return result;
}

TEST(WhisperLanguageCatalog, EntriesAreUniqueSortedAndNamed) {
    const auto& all = catalog::all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), (WhisperLanguage{"af", "Afrikaans", "Afrikaans"}));
    EXPECT_EQ(all.back(), (WhisperLanguage{"yo", "Yoruba", "Yorùbá"}));
    std::set<std::string> seenCodes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(seenCodes.insert(all[i].code).second) << all[i].code;
        EXPECT_FALSE(all[i].nativeName.empty()) << all[i].code;
        if (i > 0) {
            EXPECT_LT(all[i - 1].englishName, all[i].englishName);
        }
    }
    EXPECT_EQ(catalog::autoLanguage(), (WhisperLanguage{"auto", "Auto-detect", ""}));
}

TEST(WhisperLanguageCatalog, CanonicalCodes) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"auto", std::nullopt},
        {"AUTO", std::nullopt},
        {" Auto-Detect ", std::nullopt},
        {"auto_detect", std::nullopt},
        {"EN_us", "en"},
        {"yue-HK", "yue"},
        {"zh-Hant", "zh"},
        {"Spanish", "es"},
        {" spanish ", "es"},
        {"Haitian Creole", "ht"},
        {"norwegian nynorsk", "nn"},
        {"nb", "nb"},
        {"Klingon", "klingon"},
        {"castilian", "castilian"},
        {"-en", "en"},
        {"xx-en", "xx-en"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(catalog::canonicalCode(input), expected) << input.value_or("<none>");
    }
}

TEST(WhisperLanguageCatalog, LanguageForCodeAndDisplayLabel) {
    EXPECT_EQ(catalog::language("pt_BR").value().englishName, "Portuguese");
    EXPECT_EQ(catalog::language("castilian"), std::nullopt);
    EXPECT_EQ(catalog::language("auto"), std::nullopt);

    EXPECT_EQ(catalog::displayLabel(""), "Auto-detect");
    EXPECT_EQ(catalog::displayLabel("Auto"), "Auto-detect");
    EXPECT_EQ(catalog::displayLabel("fr"), "French");
    EXPECT_EQ(catalog::displayLabel("xx"), "XX");
    EXPECT_EQ(catalog::displayLabel("auto-detect"), "AUTO-DETECT");
}

TEST(WhisperLanguageCatalog, SearchRanksAndOrders) {
    struct Case {
        const char* query;
        std::vector<std::string> expectedPrefix;
        std::size_t expectedCount;
    };
    const Case cases[] = {
        {"nor", {"no", "nn"}, 2},
        {"bahasa", {"id", "ms"}, 2},
        {"moldov", {"ro"}, 1},
        {"mandarin", {"zh"}, 1},
        {"ger", {"de"}, 1},
        {"de", {"de", "nl"}, 2},
        {"espanol", {"es"}, 1},
        {"FRANCAIS", {"fr"}, 1},
        {"en", {"en"}, 0},
        {"e", {"eu", "en", "et", "el", "es"}, 0},
        {"zzz", {}, 0},
    };
    for (const auto& c : cases) {
        const auto found = codes(catalog::search(c.query));
        ASSERT_GE(found.size(), c.expectedPrefix.size()) << c.query;
        EXPECT_EQ(std::vector(found.begin(), found.begin() + c.expectedPrefix.size()), c.expectedPrefix) << c.query;
        if (c.expectedCount > 0 || c.expectedPrefix.empty()) {
            EXPECT_EQ(found.size(), c.expectedCount) << c.query;
        }
    }

    const auto e = codes(catalog::search("e"));
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(std::vector(e.end() - 2, e.end()), (std::vector<std::string>{"ca", "si"}));
    EXPECT_EQ(catalog::search("   "), catalog::all());
}

}  // namespace
}  // namespace tolvane
