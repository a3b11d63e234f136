#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs/FileError.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using Config = NemotronMultilingualStreamingConfig;

class NemotronMultilingualMetadataTests : public ::testing::Test {
protected:
    Config read(const std::string& text) {
        const fs::path file = state_.root() / "metadata.json";
        testing::writeText(file, text);
        return Config::load(file);
    }

    // The description of the ASRError reading `text` throws ("" when it reads).
    std::string failureOf(const std::string& text) {
        try {
            (void)read(text);
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            return error.description();
        }
        return "";
    }

    tolvane::testing::TempState state_;
};

TEST_F(NemotronMultilingualMetadataTests, MissingKeysDeriveFromTheChunkAndTheVocabulary) {
    Config expected;
    expected.chunkMelFrames = 56;
    expected.chunkMs = 560;
    expected.totalMelFrames = 65;
    const Config config = read(R"({"chunk_mel_frames": 56})");
    EXPECT_EQ(config, expected);
    EXPECT_EQ(config.vocabSize, 13087);
    EXPECT_EQ(config.blankIdx, 13087);
    EXPECT_EQ(config.chunkSamples(), 8960);
    EXPECT_EQ(config.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_EQ(Config{}.chunkSamples(), 17920);
    EXPECT_EQ(read("{}"), Config{});

    EXPECT_EQ(read(R"({"vocab_size": 4097})").blankIdx, 4097);
    EXPECT_EQ(read(R"({"vocab_size": 4097, "blank_idx": "0"})").blankIdx, 4097);
    EXPECT_EQ(read(R"({"vocab_size": 4097, "blank_idx": 12})").blankIdx, 12);
    // The fallback adds 9 whatever the carried frames are.
    EXPECT_EQ(read(R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})").totalMelFrames, 65);
    // A value of the wrong kind counts as missing, also for the derived keys.
    EXPECT_EQ(read(R"({"chunk_mel_frames": 56, "chunk_ms": "fast", "total_mel_frames": 70.5})").chunkMs, 560);
    EXPECT_EQ(read(R"({"chunk_mel_frames": 56, "chunk_ms": "fast", "total_mel_frames": 70.5})").totalMelFrames, 65);
}

TEST_F(NemotronMultilingualMetadataTests, TheMultilingualKeysAreTakenOnlyWhenEveryValueFits) {
    const Config config = read(R"({"num_prompts": 64, "default_prompt_id": 3, "sample_rate": "16000",
        "prompt_dictionary": {"auto": 3, "en": 0, "pt-BR": 7.0}, "lang_tag_token_ids": [12, 10, 12],
        "cache_channel_shape": [1, 24, 70, 1024], "language": "xx"})");
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.numPrompts, 64);
    EXPECT_EQ(config.defaultPromptId, 3);
    EXPECT_EQ(config.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 3}, {"en", 0}, {"pt-BR", 7}}));
    EXPECT_EQ(config.langTagTokenIds, (std::set<std::int64_t>{10, 12}));
    EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));

    const Config wrongKinds = read(R"({"prompt_dictionary": {"en": 0, "de": "1"}, "lang_tag_token_ids": [1, "2"],
        "cache_time_shape": [1, 24, 1024, 8.5], "num_prompts": null})");
    EXPECT_EQ(wrongKinds, Config{});
    EXPECT_EQ(read(R"({"prompt_dictionary": [0, 1]})").promptDictionary, Config{}.promptDictionary);
}

TEST_F(NemotronMultilingualMetadataTests, AFileThatIsNoObjectIsRefused) {
    EXPECT_EQ(failureOf("[1, 2, 3]"), "ASR processing failed: Invalid multilingual metadata.json format");
    try {
        (void)read("{not json");
        ADD_FAILURE() << "expected a parse error";
    } catch (const tolvane::Error& error) {
        EXPECT_EQ(error.typeName(), "NSCocoaErrorDomain");
    }
    EXPECT_THROW((void)Config::load(state_.root() / "missing.json"), platform::FileError);
}

TEST_F(NemotronMultilingualMetadataTests, ValuesNoModelCanRunWithAreRefusedByName) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"chunk_mel_frames": -1})", "chunk_mel_frames"},
        {R"({"chunk_mel_frames": 0})", "chunk_mel_frames"},
        // The derived chunk_ms and total_mel_frames must not overflow on the way.
        {R"({"chunk_mel_frames": 9223372036854775807})", "chunk_mel_frames"},
        {R"({"chunk_mel_frames": -9223372036854775807})", "chunk_mel_frames"},
        {R"({"mel_features": 0})", "mel_features"},
        {R"({"pre_encode_cache": 122})", "pre_encode_cache"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache"},
        {R"({"cache_channel_shape": [1, 24, 0, 1024]})", "cache_channel_shape"},
        {R"({"cache_time_shape": [4294967296, 4294967296, 4294967296]})", "cache_time_shape"},
        {R"({"decoder_layers": 0})", "decoder_layers"},
        {R"({"decoder_hidden": 0})", "decoder_hidden"},
        {R"({"vocab_size": 0})", "vocab_size"},
        {R"({"vocab_size": 16777217, "blank_idx": 0})", "vocab_size"},
        {R"({"vocab_size": 3000000000})", "vocab_size"},
        {R"({"blank_idx": -1})", "blank_idx"},
        {R"({"num_prompts": 2147483648})", "num_prompts"},
        {R"({"default_prompt_id": -2147483649})", "default_prompt_id"},
        {R"({"prompt_dictionary": {"auto": 101, "en": 4294967296}})", "prompt_dictionary"},
    };
    for (const auto& [text, key] : cases) {
        EXPECT_EQ(failureOf(text), "ASR processing failed: Invalid multilingual metadata.json value for " + key)
            << text;
    }
    // The edges that still describe runnable models.
    EXPECT_EQ(failureOf(R"({"vocab_size": 16777216, "blank_idx": 2147483647, "pre_encode_cache": 121})"), "");
    EXPECT_EQ(failureOf(R"({"default_prompt_id": -2147483648, "prompt_dictionary": {}, "lang_tag_token_ids": [-5]})"),
              "");
}

TEST(NemotronMultilingualPromptId, CodesFindTheirPromptThroughSeparatorsAndCase) {
    Config config;
    config.promptDictionary = {{"auto", 101}, {"en", 0}, {"pt", 6}, {"pt-BR", 7}};
    config.defaultPromptId = 101;
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {"en", 0},      {"EN", 0},     {"en_US", 0},   {"pt_br", 7}, {"PT-br", 7},    {"pt-PT", 6},
        {"fr", 101},    {"", 101},     {std::nullopt, 101},
        {"-pt-br", 7},  {"--", 101},   {"pt-", 6},     {"pt--br", 6}, {"auto", 101},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(config.promptId(code), expected) << code.value_or("(none)");
    }
    // The dictionary's own keys are never normalised, and casing is Unicode's.
    config.promptDictionary = {{"EN", 1}, {"de-STRASSE", 2}};
    EXPECT_EQ(config.promptId("EN"), 1);
    EXPECT_EQ(config.promptId("en"), 101);
    EXPECT_EQ(config.promptId("de_straße"), 2);
}

}  // namespace
}  // namespace sonarith
