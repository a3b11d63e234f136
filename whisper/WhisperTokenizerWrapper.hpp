#pragma once
// The Whisper tokenizer over a byte-level BPE tokenizer: the pass-through
// operations, the special and language token ids found in its vocabulary
// (each special token falling back to its usual id when missing), and the
// split of ids into words.
//
// Word split: the text of the ids below `specialTokenBegin` decides the
// method. Text in Chinese, Japanese, Thai, Lao, Burmese or Cantonese is cut
// wherever the ids decode to whole characters (the Unicode split); other
// text joins those pieces into space-separated words (the space split), a
// piece starting a new word when it begins with a space, is a special or
// timestamp token, or is a single punctuation mark.

#include <filesystem>
#include <memory>
#include <optional>

#include "whisper/WhisperTokenizer.hpp"

namespace lyrebox {

class ByteLevelTokenizer;

class WhisperTokenizerWrapper : public WhisperTokenizer {
public:
    WhisperTokenizerWrapper(std::shared_ptr<const ByteLevelTokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder);

    [[nodiscard]] std::vector<std::int64_t> encode(std::string_view text) const override;
    [[nodiscard]] std::string decode(const std::vector<std::int64_t>& tokens) const override;
    [[nodiscard]] std::optional<std::int64_t> convertTokenToId(std::string_view token) const override;
    [[nodiscard]] std::optional<std::string> convertIdToToken(std::int64_t id) const override;
    [[nodiscard]] const SpecialTokens& specialTokens() const override { return specialTokens_; }
    [[nodiscard]] const std::unordered_set<std::int64_t>& allLanguageTokens() const override {
        return allLanguageTokens_;
    }
    [[nodiscard]] WordTokenSplit splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override;

    [[nodiscard]] const std::shared_ptr<const ByteLevelTokenizer>& tokenizer() const { return tokenizer_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

    // Cut wherever the accumulated ids decode to whole characters; ids of an
    // incomplete character at the end are dropped.
    [[nodiscard]] WordTokenSplit splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const;
    // The Unicode pieces joined into space-separated words.
    [[nodiscard]] WordTokenSplit splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const;

private:
    std::shared_ptr<const ByteLevelTokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::unordered_set<std::int64_t> allLanguageTokens_;
};

}  // namespace lyrebox
