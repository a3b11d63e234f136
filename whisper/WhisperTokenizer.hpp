#pragma once
// What the Whisper pipeline asks of a tokenizer: text to ids and back, token
// lookups, the ids of the special tokens that steer the decoder, the ids of
// the language tokens, and the split of decoded ids into words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lyrebox {

// Ids of the tokens that steer the decoder. Every id at or above
// `specialTokenBegin` (the end-of-text token) is a special or timestamp token.
struct SpecialTokens {
    std::int64_t endToken = 50257;
    std::int64_t englishToken = 50259;
    std::int64_t noSpeechToken = 50362;
    std::int64_t noTimestampsToken = 50363;
    std::int64_t specialTokenBegin = 50257;
    std::int64_t startOfPreviousToken = 50361;
    std::int64_t startOfTranscriptToken = 50258;
    // The timestamp token of 0.00 seconds.
    std::int64_t timeTokenBegin = 50364;
    std::int64_t transcribeToken = 50359;
    std::int64_t translateToken = 50358;
    std::int64_t whitespaceToken = 220;

    bool operator==(const SpecialTokens&) const = default;
};

// Words and, entry for entry, the ids each word decodes from.
struct WordTokenSplit {
    std::vector<std::string> words;
    std::vector<std::vector<std::int64_t>> wordTokens;

    bool operator==(const WordTokenSplit&) const = default;
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;

    [[nodiscard]] virtual std::vector<std::int64_t> encode(std::string_view text) const = 0;
    [[nodiscard]] virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> convertTokenToId(std::string_view token) const = 0;
    [[nodiscard]] virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
    [[nodiscard]] virtual const SpecialTokens& specialTokens() const = 0;
    [[nodiscard]] virtual const std::unordered_set<std::int64_t>& allLanguageTokens() const = 0;
    [[nodiscard]] virtual WordTokenSplit splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const = 0;
};

}  // namespace lyrebox
