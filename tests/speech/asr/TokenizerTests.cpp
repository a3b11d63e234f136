#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/FileError.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

class TokenizerTests : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text) {
        const auto path = state.tmp() / ("vocab" + std::to_string(files++) + ".json");
        std::ofstream(path) << text;
        return path;
    }

    tolvane::testing::TempState state;
    int files = 0;
};

TEST_F(TokenizerTests, ReadsDecimalKeysAndDecodesPieces) {
    const Tokenizer tokenizer(
        write(R"({"1": "▁hel", "2": "lo", "3": "▁world", "4": "▁", "+5": "five", "-1": "minus",)"
              R"( "x": "dropped", "1.5": "dropped", " 6": "dropped", "": "dropped", "7": "\nend"})"));
    EXPECT_EQ(tokenizer.decode(std::vector<int>{1, 2, 3}), "hello world");
    EXPECT_EQ(tokenizer.decode(std::vector<int>{1, 2, 4}), "hello");
    EXPECT_EQ(tokenizer.decode(std::vector<int>{}), "");
    EXPECT_EQ(tokenizer.decode(std::vector<int>{99, 3}), "world");
    EXPECT_EQ(tokenizer.decode(std::vector<std::int64_t>{7, 1}), "\nend hel");
    EXPECT_EQ(tokenizer.piece(5), "five");
    EXPECT_EQ(tokenizer.piece(-1), "minus");
    EXPECT_EQ(tokenizer.rawToken(3), "▁world");
    EXPECT_EQ(tokenizer.piece(6), std::nullopt);
    EXPECT_EQ(tokenizer.vocabulary().size(), 7u);
    EXPECT_EQ(tokenizer.vocab().size(), 11u);
    EXPECT_EQ(tokenizer.vocab().at("x"), "dropped");

    // "+3" and "3" name one id; one of the two pieces is kept.
    const Tokenizer both(write(R"({"+3": "a", "3": "b"})"));
    EXPECT_EQ(both.vocabulary().size(), 1u);
    EXPECT_TRUE(both.piece(3) == "a" || both.piece(3) == "b");
}

TEST_F(TokenizerTests, RefusesFilesThatAreNoVocabulary) {
    EXPECT_THROW(Tokenizer(state.tmp() / "missing.json"), platform::FileError);
    for (const std::string text : {"{", "[\"a\"]", R"({"1": 2})", "\"text\""}) {
        EXPECT_THROW(Tokenizer(write(text)), TokenizerError) << text;
    }
}

}  // namespace
}  // namespace sonarith
