#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs/FileError.hpp"
#include "speech/nemotron/NemotronMultilingualTokenizer.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

class NemotronMultilingualTokenizerTests : public ::testing::Test {
protected:
    // Tag ids: "<de>" 1, "<en>" 2, and 99, which has no piece.
    NemotronMultilingualTokenizerTests() {
        const nlohmann::json pieces{
            {"0", "<unk>"},  {"1", "<de>"}, {"2", "<en>"},       {"3", "\u2581Hallo"}, {"4", "\u2581Welt"},
            {"5", "\u2581"}, {"6", "a"},    {"7", "a\u2581\u2581\u2581b"}, {"8", "\t\u2581x\u2581\n"},
            {"+9", "<en>"},  {"-3", "\u2581neg"},
        };
        vocabulary_ = state_.root() / "tokenizer.json";
        testing::writeText(vocabulary_, pieces.dump());
    }

    [[nodiscard]] NemotronMultilingualTokenizer make(std::set<std::int64_t> tags = {1, 2, 99}) const {
        return NemotronMultilingualTokenizer(vocabulary_, std::move(tags));
    }

    tolvane::testing::TempState state_;
    fs::path vocabulary_;
};

TEST_F(NemotronMultilingualTokenizerTests, LanguageTagsLeaveTheTextAndTheFirstNamesTheLanguage) {
    const NemotronMultilingualTokenizer tokenizer = make();
    EXPECT_EQ(tokenizer.decode(Ids{1, 3, 4, 2}), (NemotronMultilingualDecoded{"Hallo Welt", "de"}));
    // A tag without a piece sets nothing, so a later one still can.
    EXPECT_EQ(tokenizer.decode(Ids{99, 3, 2, 1}), (NemotronMultilingualDecoded{"Hallo", "en"}));
    EXPECT_EQ(tokenizer.decode(Ids{3, 4}), (NemotronMultilingualDecoded{"Hallo Welt", std::nullopt}));
    // Bracketed pieces that are no tags stay; unknown ids are skipped.
    EXPECT_EQ(tokenizer.decode(Ids{0, 1234, 3}).text, "<unk> Hallo");
    EXPECT_EQ(tokenizer.decode(Ids{}), (NemotronMultilingualDecoded{"", std::nullopt}));
    // Without tag ids a tag piece is ordinary text.
    EXPECT_EQ(make({}).decode(Ids{1, 3}), (NemotronMultilingualDecoded{"<de> Hallo", std::nullopt}));
}

TEST_F(NemotronMultilingualTokenizerTests, WordMarkersBecomeSingleSpacesInsideTrimmedText) {
    const NemotronMultilingualTokenizer tokenizer = make();
    const std::vector<std::pair<Ids, std::string>> cases{
        {{5, 5, 6}, "a"},
        {{7}, "a b"},
        {{6, 5, 5, 5, 6}, "a a"},
        // Tabs and spaces are trimmed, line breaks are not.
        {{8}, "x \n"},
        {{5, 8, 5}, "x \n"},
    };
    for (const auto& [ids, text] : cases) EXPECT_EQ(tokenizer.decode(ids).text, text) << text;
}

TEST_F(NemotronMultilingualTokenizerTests, PiecesAndTagIdsAreLookedUpExactly) {
    const NemotronMultilingualTokenizer tokenizer = make({1, 2, 9});
    EXPECT_EQ(tokenizer.rawToken(3), "\u2581Hallo");
    EXPECT_EQ(tokenizer.rawToken(-3), "\u2581neg");
    EXPECT_EQ(tokenizer.rawToken(1234), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId("de"), 1);
    // Ids 2 and 9 share "<en>": the smaller wins.
    EXPECT_EQ(tokenizer.langTagTokenId("en"), 2);
    EXPECT_EQ(tokenizer.langTagTokenId("EN"), std::nullopt);
    // "<unk>" is a piece but not a tag.
    EXPECT_EQ(tokenizer.langTagTokenId("unk"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenIds(), (std::set<std::int64_t>{1, 2, 9}));
}

TEST(NemotronMultilingualTokenizer, StripAngleBracketsNeedsBothBrackets) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<>", ""}, {"<x", "<x"}, {"x>", "x>"}, {"<en>", "en"}, {"<", "<"}, {">", ">"}, {"", ""}, {"<<a>>", "<a>"},
    };
    for (const auto& [text, stripped] : cases) {
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(text), stripped) << text;
    }
}

TEST_F(NemotronMultilingualTokenizerTests, VocabularyFileErrorsPassUnchanged) {
    EXPECT_THROW((void)NemotronMultilingualTokenizer(state_.root() / "missing.json", {}), platform::FileError);
    testing::writeText(vocabulary_, R"({"0": 5})");
    EXPECT_THROW((void)make(), TokenizerError);
}

}  // namespace
}  // namespace sonarith
