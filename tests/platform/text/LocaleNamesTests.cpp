#include "platform/text/LocaleNames.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(LocaleNamesTest, CurrentLocaleFromEnvironmentInOrder) {
    struct Case {
        std::optional<std::string> lcAll, lcMessages, lang;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX"},
        {std::nullopt, std::nullopt, "C.UTF-8", "en_US_POSIX"},
        {std::nullopt, std::nullopt, "POSIX", "en_US_POSIX"},
        {std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE"},
        {std::nullopt, "fr_CA.UTF-8", "de_DE.UTF-8", "fr_CA"},
        {"", "fr_CA", "de_DE", "fr_CA"},  // empty values are skipped
        {"sv_SE@euro", "fr_CA", "de_DE", "sv_SE"},
    };
    for (const auto& c : cases) {
        tolvane::testing::TempState state;
        state.setEnv("LC_ALL", c.lcAll);
        state.setEnv("LC_MESSAGES", c.lcMessages);
        state.setEnv("LANG", c.lang);
        EXPECT_EQ(currentLocaleIdentifier(), c.expected) << c.expected;
    }
}

TEST(LocaleNamesTest, LanguageNamesAfterCanonicalisation) {
    struct Case {
        std::string code;
        std::string canonical;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {"en", "en", "English"},
        {"eng", "en", "English"},
        {"ger", "de", "German"},
        {"deu", "de", "German"},
        {"fre", "fr", "French"},
        {"jpn", "ja", "Japanese"},
        {"chi", "zh", "Chinese"},
        {"EN-us", "en", "English"},
        {"yue", "yue", "Cantonese"},
        {"haw", "haw", "Hawaiian"},
        {"qaa", "qaa", std::nullopt},
        {"zzz", "zzz", std::nullopt},
        {"", "", std::nullopt},
        {"e n", "", std::nullopt},
        {"../x", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalLanguageCode(c.code), c.canonical) << c.code;
        EXPECT_EQ(languageDisplayName(c.code), c.name) << c.code;
    }
    EXPECT_EQ(languageDisplayName("de", "de"), "Deutsch");
}

}  // namespace
}  // namespace platform
