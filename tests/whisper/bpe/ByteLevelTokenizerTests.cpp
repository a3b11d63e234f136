#include "whisper/bpe/ByteLevelTokenizer.hpp"

#include <gtest/gtest.h>

#include "speech/bpe/ByteLevelBPE.hpp"
#include "tests/support/TempState.hpp"
#include "tools/whisper_test_models/WhisperTestModels.hpp"
#include "whisper/bpe/TokenizerFileError.hpp"

namespace {

using lyrebox::ByteLevelTokenizer;
using lyrebox::TokenizerFileError;
using Ids = std::vector<std::int64_t>;

class ByteLevelTokenizerReading : public ::testing::Test {
protected:
    static std::shared_ptr<const ByteLevelTokenizer> tokenizer() {
        static const auto shared = [] {
            const auto files = lyrebox::testing::makeWhisperTestTokenizer();
            return ByteLevelTokenizer::fromJSON(files.tokenizerJSON, files.configurationJSON);
        }();
        return shared;
    }
    static std::int64_t id(std::string_view token) { return tokenizer()->tokenToId(token).value(); }
    static std::int64_t byteId(unsigned char b) {
        return id(sonarith::ByteLevelAlphabet::encode(std::string(1, static_cast<char>(b))));
    }
};

TEST_F(ByteLevelTokenizerReading, EncodesAndDecodesMixedTextBackToItself) {
    const auto& t = *tokenizer();
    for (const std::string text : {"ASCII, é, 日本語 and 😀 in one text", "Hello wörld, café!", " hello world", "日本語のテキスト", "emoji 😀 and tabs\t\n",
                                   "  two  spaces ", "x<|endoftext|>y"}) {
        EXPECT_EQ(t.decode(t.encode(text)), text) << text;
    }
    EXPECT_EQ(t.encode(" hello world"), (Ids{id("Ġhello"), id("Ġworld")}));
    EXPECT_EQ(t.encode("hello"), (Ids{id("h"), id("ell"), id("o")}));
    // "é" is two bytes without a merge: two ids.
    EXPECT_EQ(t.encode("é"), (Ids{byteId(0xC3), byteId(0xA9)}));
}

TEST_F(ByteLevelTokenizerReading, AddedTokensAreFoundInsideText) {
    const auto& t = *tokenizer();
    EXPECT_EQ(t.encode("<|startoftranscript|><|en|><|0.00|> hello<|endoftext|>"),
              (Ids{50258, 50259, 50364, id("Ġhello"), 50257}));
    EXPECT_EQ(t.encode("a<|30.00|>b"), (Ids{id("a"), 51864, id("b")}));
    // Not an added token: the characters go through the merges.
    EXPECT_EQ(t.encode("<|x|>").size(), 5U);
    EXPECT_EQ(t.decode({50258, 50364, id("Ġhello"), 50257}), "<|startoftranscript|><|0.00|> hello<|endoftext|>");
}

TEST_F(ByteLevelTokenizerReading, SplitCharacterDecodesToOneReplacementCharacter) {
    const auto& t = *tokenizer();
    const Ids euro = t.encode("€");
    ASSERT_EQ(euro, (Ids{id(sonarith::ByteLevelAlphabet::encode("\xE2\x82")), byteId(0xAC)}));
    EXPECT_EQ(t.decode({euro[0]}), "\xEF\xBF\xBD");
    EXPECT_EQ(t.decode(euro), "€");
    EXPECT_EQ(t.decode({euro[1]}), "\xEF\xBF\xBD");
    // Unknown ids are skipped.
    EXPECT_EQ(t.decode({euro[0], 999999, euro[1], -4}), "€");
}

TEST_F(ByteLevelTokenizerReading, LookupsAreExact) {
    const auto& t = *tokenizer();
    EXPECT_EQ(t.tokenToId(" "), std::nullopt);
    EXPECT_EQ(t.tokenToId("Ġ"), 220);
    EXPECT_EQ(t.tokenToId("<|notimestamps|>"), 50363);
    EXPECT_EQ(t.tokenToId("<|NOTIMESTAMPS|>"), std::nullopt);
    EXPECT_EQ(t.idToToken(50362), "<|nospeech|>");
    EXPECT_EQ(t.idToToken(id("Ġworld")), "Ġworld");
    EXPECT_EQ(t.idToToken(60000), std::nullopt);
    EXPECT_EQ(t.tokenizerClass(), "WhisperTokenizer");
}

TEST_F(ByteLevelTokenizerReading, ReadsAFolder) {
    tolvane::testing::TempState state;
    lyrebox::testing::writeWhisperTestTokenizer(state.root() / "tok",
                                                {.noSpeechToken = "<|nocaptions|>"});
    const auto t = ByteLevelTokenizer::fromFolder(state.root() / "tok");
    EXPECT_EQ(t->tokenToId("<|nocaptions|>"), 50362);
    try {
        (void)ByteLevelTokenizer::fromFolder(state.root() / "missing");
        ADD_FAILURE();
    } catch (const TokenizerFileError& error) {
        EXPECT_EQ(error.errorCase(), TokenizerFileError::Case::unreadable);
    }
}

std::string tokenizerFile(const std::string& vocab, const std::string& merges, const std::string& extra = "",
                          const std::string& modelType = "BPE") {
    return R"({"model": {"type": ")" + modelType + R"(", "vocab": )" + vocab + R"(, "merges": )" + merges +
           R"(}, "decoder": {"type": "ByteLevel"})" + extra + "}";
}

TEST(ByteLevelTokenizerFiles, EachDamageFailsWithItsOwnError) {
    using Case = TokenizerFileError::Case;
    const std::string good = R"({"a": 0, "b": 1, "ab": 2})";
    struct Damage {
        std::string name;
        std::string tokenizer;
        std::optional<std::string> configuration;
        Case expected;
    };
    const std::vector<Damage> cases = {
        {"not JSON", "{\"model\": ", std::nullopt, Case::unreadable},
        {"no model", R"({"decoder": {"type": "ByteLevel"}})", std::nullopt, Case::missingKey},
        {"no merges", R"({"model": {"type": "BPE", "vocab": {}}, "decoder": {"type": "ByteLevel"}})", std::nullopt,
         Case::missingKey},
        {"negative id", tokenizerFile(R"({"a": -1})", "[]"), std::nullopt, Case::idOutOfRange},
        {"id past 2^31-1", tokenizerFile(R"({"a": 2147483648})", "[]"), std::nullopt, Case::idOutOfRange},
        {"huge id", tokenizerFile(R"({"a": 18446744073709551615})", "[]"), std::nullopt, Case::idOutOfRange},
        {"duplicate id", tokenizerFile(R"({"a": 0, "b": 0})", "[]"), std::nullopt, Case::duplicateId},
        {"added token on a taken id",
         tokenizerFile(good, "[]", R"(, "added_tokens": [{"id": 1, "content": "<x>"}])"), std::nullopt,
         Case::duplicateId},
        {"unknown merge piece", tokenizerFile(good, R"(["a c"])"), std::nullopt, Case::unknownMergePiece},
        {"merge result missing", tokenizerFile(R"({"a": 0, "b": 1})", R"(["a b"])"), std::nullopt,
         Case::unknownMergePiece},
        {"id not a number", tokenizerFile(R"({"a": "0"})", "[]"), std::nullopt, Case::invalidValue},
        {"merge not text", tokenizerFile(good, "[5]"), std::nullopt, Case::invalidValue},
        {"merge of three", tokenizerFile(good, R"(["a b ab"])"), std::nullopt, Case::invalidValue},
        {"added content not text", tokenizerFile(good, "[]", R"(, "added_tokens": [{"id": 9, "content": 7}])"),
         std::nullopt, Case::invalidValue},
        {"WordPiece model", tokenizerFile(good, "[]", "", "WordPiece"), std::nullopt, Case::unsupportedModel},
        {"WordPiece decoder", R"({"model": {"vocab": {}, "merges": []}, "decoder": {"type": "WordPiece"}})",
         std::nullopt, Case::unsupportedDecoder},
        {"no decoder", R"({"model": {"vocab": {}, "merges": []}})", std::nullopt, Case::unsupportedDecoder},
        {"BERT class", tokenizerFile(good, "[]"), R"({"tokenizer_class": "BertTokenizer"})",
         Case::unsupportedTokenizerClass},
        {"configuration not JSON", tokenizerFile(good, "[]"), "nope", Case::unreadable},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        try {
            (void)ByteLevelTokenizer::fromJSON(damage.tokenizer, damage.configuration);
            ADD_FAILURE() << "read";
        } catch (const TokenizerFileError& error) {
            EXPECT_EQ(error.errorCase(), damage.expected) << error.description();
        }
    }
}

TEST(ByteLevelTokenizerFiles, LenientReadingAcceptsOtherModelsAndDecodersAndPairMerges) {
    const std::string file =
        R"({"model": {"type": "Unigram", "vocab": {"a": 0, "b": 1, "ab": 2}, "merges": [["a", "b"]]},
            "decoder": {"type": "Sequence", "decoders": [{"type": "Strip"}]},
            "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "ByteLevel", "add_prefix_space": false}]}})";
    EXPECT_THROW((void)ByteLevelTokenizer::fromJSON(file, R"({"tokenizer_class": "GPT2TokenizerFast"})"),
                 TokenizerFileError);
    const auto t = ByteLevelTokenizer::fromJSON(file, R"({"tokenizer_class": "Other"})",
                                                ByteLevelTokenizer::Reading::lenient);
    EXPECT_EQ(t->encode("abba"), (Ids{2, 1, 0}));
    EXPECT_EQ(t->decode({2, 1, 0}), "abba");
}

}  // namespace
