#include "tools/whisper_test_models/WhisperTestModels.hpp"

#include <cstdio>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "speech/bpe/ByteLevelBPE.hpp"
#include "whisper/Constants.hpp"

namespace lyrebox::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

std::string testByteToken(std::uint8_t byte) {
    return sonarith::ByteLevelAlphabet::encode(std::string(1, static_cast<char>(byte)));
}

// The merges of the fixture, in rank order, as byte-level texts.
std::vector<std::pair<std::string, std::string>> testTokenizerMerges() {
    const std::string space = testByteToken(' ');
    const std::string e2 = testByteToken(0xE2);
    const std::string x82 = testByteToken(0x82);
    return {
        {space, "h"},           {"l", "l"},          {"e", "ll"},         {space + "h", "ell"},
        {space + "hell", "o"},  {space, "w"},        {"o", "r"},          {space + "w", "or"},
        {"l", "d"},             {space + "wor", "ld"}, {space, "H"},      {space + "H", "ell"},
        {space + "Hell", "o"},  {"r", "e"},          {space, "re"},       {"w", "r"},
        {"i", "t"},             {"wr", "it"},        {"writ", "e"},       {e2, x82},
    };
}

void writeTestTokenizerFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

WhisperTestTokenizer makeWhisperTestTokenizer(const WhisperTestTokenizerOptions& options) {
    // The byte tokens in GPT-2 order: the printable bytes, then the others.
    std::vector<std::uint8_t> byteOrder;
    for (int b = 0; b < 256; ++b) {
        if (sonarith::ByteLevelAlphabet::character(static_cast<std::uint8_t>(b)) < 256) {
            byteOrder.push_back(static_cast<std::uint8_t>(b));
        }
    }
    for (int b = 0; b < 256; ++b) {
        if (sonarith::ByteLevelAlphabet::character(static_cast<std::uint8_t>(b)) >= 256) {
            byteOrder.push_back(static_cast<std::uint8_t>(b));
        }
    }
    OrderedJson vocabulary = OrderedJson::object();
    std::int64_t next = 0;
    for (const std::uint8_t byte : byteOrder) vocabulary[testByteToken(byte)] = next++;
    OrderedJson merges = OrderedJson::array();
    for (const auto& [left, right] : testTokenizerMerges()) {
        merges.push_back(left + " " + right);
        vocabulary[left + right] = next++;
    }
    std::vector<std::pair<std::int64_t, std::string>> added = {{50257, "<|endoftext|>"},
                                                               {50258, "<|startoftranscript|>"}};
    std::set<std::string> seen;
    std::int64_t languageId = 50259;
    for (const auto& [name, code] : Constants::languages()) {
        if (languageId > 50357) break;
        if (!seen.insert(code).second) continue;
        added.emplace_back(languageId++, "<|" + code + "|>");
    }
    added.insert(added.end(), {{50358, "<|translate|>"},
                               {50359, "<|transcribe|>"},
                               {50360, "<|startoflm|>"},
                               {50361, "<|startofprev|>"},
                               {50362, options.noSpeechToken},
                               {50363, "<|notimestamps|>"}});
    for (int step = 0; step <= 1500; ++step) {
        char text[16];
        std::snprintf(text, sizeof text, "<|%.2f|>", step * 0.02);
        added.emplace_back(50364 + step, text);
    }
    OrderedJson addedTokens = OrderedJson::array();
    for (const auto& [id, content] : added) {
        // Also in the vocabulary: readers that number added tokens after the
        // vocabulary then keep these ids.
        vocabulary[content] = id;
        OrderedJson token = OrderedJson::object();
        token["id"] = id;
        token["content"] = content;
        token["single_word"] = false;
        token["lstrip"] = false;
        token["rstrip"] = false;
        token["normalized"] = false;
        token["special"] = true;
        addedTokens.push_back(std::move(token));
    }

    OrderedJson byteLevel = OrderedJson::object();
    byteLevel["type"] = "ByteLevel";
    byteLevel["add_prefix_space"] = false;
    byteLevel["trim_offsets"] = true;
    byteLevel["use_regex"] = true;
    OrderedJson model = OrderedJson::object();
    model["type"] = "BPE";
    model["dropout"] = nullptr;
    model["unk_token"] = nullptr;
    model["continuing_subword_prefix"] = "";
    model["end_of_word_suffix"] = "";
    model["fuse_unk"] = false;
    model["byte_fallback"] = false;
    model["vocab"] = vocabulary;
    model["merges"] = std::move(merges);

    OrderedJson root = OrderedJson::object();
    root["version"] = "1.0";
    root["truncation"] = nullptr;
    root["padding"] = nullptr;
    root["added_tokens"] = std::move(addedTokens);
    root["normalizer"] = nullptr;
    root["pre_tokenizer"] = byteLevel;
    root["post_processor"] = nullptr;
    root["decoder"] = byteLevel;
    root["model"] = std::move(model);

    OrderedJson configuration = OrderedJson::object();
    configuration["tokenizer_class"] = "WhisperTokenizer";
    configuration["bos_token"] = "<|endoftext|>";
    configuration["eos_token"] = "<|endoftext|>";
    configuration["unk_token"] = "<|endoftext|>";

    tolvane::JSONEncoder::Options format;
    format.pretty = true;
    format.escapeSlashes = false;
    const tolvane::JSONEncoder encoder(format);
    return {encoder.encode(root), encoder.encode(configuration)};
}

void writeWhisperTestTokenizer(const std::filesystem::path& folder, const WhisperTestTokenizerOptions& options) {
    std::filesystem::create_directories(folder);
    const WhisperTestTokenizer tokenizer = makeWhisperTestTokenizer(options);
    writeTestTokenizerFile(folder / "tokenizer.json", tokenizer.tokenizerJSON);
    writeTestTokenizerFile(folder / "tokenizer_config.json", tokenizer.configurationJSON);
}

}  // namespace lyrebox::testing
