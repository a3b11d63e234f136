#include "platform/text/LanguageIdentification.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DominantLanguageCode, NamesTheLanguagesTheirScriptGivesAway) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"日本語のテキスト", "ja"},         // Han with kana
        {"カタカナ", "ja"},                 // kana alone
        {"中文文本", "zh"},                 // Han without kana
        {"ภาษาไทย", "th"},
        {"ພາສາລາວ", "lo"},
        {"မြန်မာဘာသာ", "my"},
        {"한국어 텍스트", "ko"},
        {"English text", std::nullopt},
        {"Mostly English with 日本", std::nullopt},  // most letters are Latin
        {"12345 !?", std::nullopt},                  // no letters
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(platform::dominantLanguageCode(text), expected) << text;
    }
}

}  // namespace
