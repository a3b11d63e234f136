#include "whisper/WhisperTokenizerWrapper.hpp"

#include <gtest/gtest.h>

#include "speech/bpe/ByteLevelBPE.hpp"
#include "tools/whisper_test_models/WhisperTestModels.hpp"
#include "whisper/bpe/ByteLevelTokenizer.hpp"

namespace {

using lyrebox::ByteLevelTokenizer;
using lyrebox::SpecialTokens;
using lyrebox::WhisperTokenizerWrapper;
using lyrebox::WordTokenSplit;
using Ids = std::vector<std::int64_t>;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class WhisperTokenizerWords : public ::testing::Test {
protected:
    static const WhisperTokenizerWrapper& wrapper() {
        static const WhisperTokenizerWrapper shared = [] {
            const auto files = lyrebox::testing::makeWhisperTestTokenizer();
            return WhisperTokenizerWrapper(ByteLevelTokenizer::fromJSON(files.tokenizerJSON, files.configurationJSON),
                                           std::nullopt);
        }();
        return shared;
    }
    static std::int64_t id(std::string_view token) { return wrapper().convertTokenToId(token).value(); }
    static std::int64_t byteId(unsigned char b) {
        return id(sonarith::ByteLevelAlphabet::encode(std::string(1, static_cast<char>(b))));
    }
};

TEST(WhisperTokenizerSpecialTokens, FoundInTheVocabularyWithFallbacksForMissingOnes) {
    // Ids away from the usual ones, so each lookup shows; no <|nospeech|>.
    const std::string file = R"({"model": {"type": "BPE", "merges": [], "vocab": {
        "<|endoftext|>": 300, "<|en|>": 301, "<|notimestamps|>": 302, "<|startofprev|>": 303,
        "<|startoftranscript|>": 304, "<|0.00|>": 305, "<|transcribe|>": 306, "<|translate|>": 307,
        "<|ro|>": 308, "<|de|>": 200, "<|nocaptions|>": 50362}}, "decoder": {"type": "ByteLevel"}})";
    const WhisperTokenizerWrapper wrapper(ByteLevelTokenizer::fromJSON(file, std::nullopt), "/tokenizers/x");

    EXPECT_EQ(wrapper.specialTokens(), (SpecialTokens{.endToken = 300,
                                                      .englishToken = 301,
                                                      .noSpeechToken = 50362,
                                                      .noTimestampsToken = 302,
                                                      .specialTokenBegin = 300,
                                                      .startOfPreviousToken = 303,
                                                      .startOfTranscriptToken = 304,
                                                      .timeTokenBegin = 305,
                                                      .transcribeToken = 306,
                                                      .translateToken = 307,
                                                      .whitespaceToken = 220}));
    // "ro" has three names but one id; "de" lies below specialTokenBegin.
    EXPECT_EQ(wrapper.allLanguageTokens(), (std::unordered_set<std::int64_t>{301, 308}));
    EXPECT_EQ(wrapper.tokenizerFolder(), std::filesystem::path("/tokenizers/x"));
}

TEST_F(WhisperTokenizerWords, GeneratedVocabularyHasTheUsualIds) {
    EXPECT_EQ(wrapper().specialTokens(), SpecialTokens{});
    EXPECT_EQ(wrapper().specialTokens().endToken, wrapper().specialTokens().specialTokenBegin);
    EXPECT_EQ(wrapper().allLanguageTokens().size(), 99U);
    for (const std::int64_t language : wrapper().allLanguageTokens()) {
        EXPECT_GT(language, wrapper().specialTokens().specialTokenBegin);
        EXPECT_LT(language, wrapper().specialTokens().translateToken);
    }
    EXPECT_EQ(wrapper().decode(wrapper().encode(" hello world")), " hello world");
    EXPECT_EQ(wrapper().convertIdToToken(50363), "<|notimestamps|>");
}

TEST_F(WhisperTokenizerWords, SpaceSplitJoinsPiecesIntoWords) {
    const std::int64_t timestamp = 50364;
    const std::int64_t end = 50257;
    struct Case {
        std::string name;
        Ids ids;
        WordTokenSplit expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"punctuation stands alone",
         {id("ĠHello"), id("Ġworld"), id(","), id("!")},
         {{" Hello", " world", ",", "!"}, {{id("ĠHello")}, {id("Ġworld")}, {id(",")}, {id("!")}}}},
        {"pieces without a space join",
         {id("Ġre"), id("write")},
         {{" rewrite"}, {{id("Ġre"), id("write")}}}},
        {"timestamp and end of text start words",
         {id("write"), timestamp, id("write"), id("Ġhello"), end, id("write")},
         {{"write", "<|0.00|>write", " hello", "<|endoftext|>write"},
          {{id("write")}, {timestamp, id("write")}, {id("Ġhello")}, {end, id("write")}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrapper().splitToWordTokens(c.ids), c.expected);
    }
}

TEST_F(WhisperTokenizerWords, UnicodeSplitCutsAtWholeCharacters) {
    const Ids euro = wrapper().encode("€");
    ASSERT_EQ(euro.size(), 2U);
    EXPECT_EQ(wrapper().splitTokensOnUnicode(euro), (WordTokenSplit{{"€"}, {euro}}));
    // The whole text ends in one replacement character for the two bytes of
    // the incomplete "€": the first byte is taken as that character, and the
    // id after it, still incomplete at the end, is dropped.
    EXPECT_EQ(wrapper().splitTokensOnUnicode({id("a"), byteId(0xE2), byteId(0x82)}),
              (WordTokenSplit{{"a", std::string(kReplacement)}, {{id("a")}, {byteId(0xE2)}}}));
    EXPECT_EQ(wrapper().splitTokensOnUnicode({}), WordTokenSplit{});

    // A replacement character the text really holds is emitted at once, on
    // its first byte.
    const Ids withReplacement = {id("a"), byteId(0xEF), byteId(0xBF), byteId(0xBD)};
    const WordTokenSplit split = wrapper().splitTokensOnUnicode(withReplacement);
    ASSERT_EQ(split.words.size(), 2U);
    EXPECT_EQ(split.words[1], kReplacement);
    EXPECT_EQ(split.wordTokens[1], (Ids{byteId(0xEF)}));
}

TEST_F(WhisperTokenizerWords, LanguageOfTheTextChoosesTheSplit) {
    // Japanese: one word per character, no spaces needed.
    const Ids japanese = wrapper().encode("日本語のテキスト");
    const WordTokenSplit words = wrapper().splitToWordTokens(japanese);
    EXPECT_EQ(words.words, (std::vector<std::string>{"日", "本", "語", "の", "テ", "キ", "ス", "ト"}));
    Ids joined;
    for (const Ids& ids : words.wordTokens) joined.insert(joined.end(), ids.begin(), ids.end());
    EXPECT_EQ(joined, japanese);

    // Latin text: the pieces " re" and "write" become one word.
    const Ids latin = {50364, id("Ġre"), id("write"), id("Ġworld")};
    EXPECT_EQ(wrapper().splitToWordTokens(latin).words, (std::vector<std::string>{"<|0.00|>", " rewrite", " world"}));
    EXPECT_EQ(wrapper().splitTokensOnUnicode(latin).words.size(), 4U);
}

}  // namespace
