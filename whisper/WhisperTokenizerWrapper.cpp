#include "whisper/WhisperTokenizerWrapper.hpp"

#include <algorithm>
#include <array>

#include "platform/text/LanguageIdentification.hpp"
#include "platform/text/Text.hpp"
#include "whisper/Constants.hpp"
#include "whisper/bpe/ByteLevelTokenizer.hpp"

namespace lyrebox {

namespace {

constexpr std::string_view tokenizerReplacementCharacter = "\xEF\xBF\xBD";
// Languages written without spaces between words.
constexpr std::array<std::string_view, 6> unicodeSplitLanguages = {"zh", "ja", "th", "lo", "my", "yue"};

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const ByteLevelTokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(tokenizerFolder)) {
    const auto idOf = [&](std::string_view token, std::int64_t fallback) {
        return tokenizer_->tokenToId(token).value_or(fallback);
    };
    specialTokens_ = SpecialTokens{
        .endToken = idOf("<|endoftext|>", 50257),
        .englishToken = idOf("<|en|>", 50259),
        .noSpeechToken = idOf("<|nospeech|>", 50362),
        .noTimestampsToken = idOf("<|notimestamps|>", 50363),
        .specialTokenBegin = idOf("<|endoftext|>", 50257),
        .startOfPreviousToken = idOf("<|startofprev|>", 50361),
        .startOfTranscriptToken = idOf("<|startoftranscript|>", 50258),
        .timeTokenBegin = idOf("<|0.00|>", 50364),
        .transcribeToken = idOf("<|transcribe|>", 50359),
        .translateToken = idOf("<|translate|>", 50358),
        .whitespaceToken = idOf(" ", 220),
    };
    for (const auto& [name, code] : Constants::languages()) {
        const auto id = tokenizer_->tokenToId("<|" + code + "|>");
        if (id && *id > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*id);
    }
}

std::vector<std::int64_t> WhisperTokenizerWrapper::encode(std::string_view text) const {
    return tokenizer_->encode(text);
}

std::string WhisperTokenizerWrapper::decode(const std::vector<std::int64_t>& tokens) const {
    return tokenizer_->decode(tokens);
}

std::optional<std::int64_t> WhisperTokenizerWrapper::convertTokenToId(std::string_view token) const {
    return tokenizer_->tokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(std::int64_t id) const {
    return tokenizer_->idToToken(id);
}

WordTokenSplit WhisperTokenizerWrapper::splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const {
    std::vector<std::int64_t> textTokens;
    for (const std::int64_t id : tokenIds) {
        if (id < specialTokens_.specialTokenBegin) textTokens.push_back(id);
    }
    const auto language = platform::dominantLanguageCode(decode(textTokens));
    const bool unicode = language && std::find(unicodeSplitLanguages.begin(), unicodeSplitLanguages.end(),
                                               *language) != unicodeSplitLanguages.end();
    return unicode ? splitTokensOnUnicode(tokenIds) : splitTokensOnSpaces(tokenIds);
}

WordTokenSplit WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const {
    WordTokenSplit split;
    if (tokens.empty()) return split;
    // Character positions count user-perceived characters.
    const std::vector<std::string> fullText = platform::graphemes(decode(tokens));
    std::vector<std::int64_t> current;
    std::size_t offset = 0;
    for (const std::int64_t id : tokens) {
        current.push_back(id);
        const std::string decoded = decode(current);
        bool complete = true;
        if (decoded.find(tokenizerReplacementCharacter) != std::string::npos) {
            const std::vector<std::string> characters = platform::graphemes(decoded);
            std::size_t position = 0;
            while (position < characters.size() &&
                   characters[position].find(tokenizerReplacementCharacter) == std::string::npos) {
                ++position;
            }
            // A replacement character that the whole text also has at that
            // place is part of the text, not a cut-off character.
            complete = offset + position < fullText.size() &&
                       fullText[offset + position] == tokenizerReplacementCharacter;
        }
        if (!complete) continue;
        offset += platform::graphemeCount(decoded);
        split.words.push_back(decoded);
        split.wordTokens.push_back(std::move(current));
        current.clear();
    }
    return split;
}

WordTokenSplit WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const {
    const WordTokenSplit pieces = splitTokensOnUnicode(tokens);
    WordTokenSplit words;
    for (std::size_t i = 0; i < pieces.words.size(); ++i) {
        const std::string& text = pieces.words[i];
        const std::vector<std::int64_t>& ids = pieces.wordTokens[i];
        const bool special = !ids.empty() && ids.front() >= specialTokens_.specialTokenBegin;
        const bool withSpace = !text.empty() && text.front() == ' ';
        const std::u32string trimmed = platform::toUTF32(platform::trimmed(text, platform::TrimSet::whitespaces));
        const bool punctuation = trimmed.size() == 1 && platform::isPunctuation(trimmed.front());
        if (special || withSpace || punctuation || words.words.empty()) {
            words.words.push_back(text);
            words.wordTokens.push_back(ids);
        } else {
            words.words.back() += text;
            words.wordTokens.back().insert(words.wordTokens.back().end(), ids.begin(), ids.end());
        }
    }
    return words;
}

}  // namespace lyrebox
