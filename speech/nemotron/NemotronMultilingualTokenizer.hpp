#pragma once
// Token ids of a multilingual Nemotron model to text. The model emits
// language-tag tokens (a language code in angle brackets, "<de>") among the
// word pieces; decoding removes them, reports the first one as the detected
// language and joins the remaining pieces into words.
//
// Immutable once made, so one instance is read by every session of a shared
// model set at the same time without locking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "speech/asr/Tokenizer.hpp"

namespace sonarith {

struct NemotronMultilingualDecoded {
    std::string text;
    // The language code of the first language tag with a known piece.
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
public:
    // Reads the variant folder's "tokenizer.json" (token ids, an optional
    // sign allowed, to SentencePiece pieces) with `Tokenizer`, whose errors
    // pass unchanged. `langTagTokenIds` is normally the metadata's.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    // Language-tag ids are removed; the first one with a known piece sets the
    // detected language (its piece without angle brackets). The other known
    // pieces are joined in order (other bracketed pieces, "<unk>" say, stay),
    // each "▁" made a space, trimmed of space separators and tabs at both
    // ends, and every run of spaces made one. Unknown ids are skipped.
    [[nodiscard]] NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;

    // The piece as stored in the file ("▁" included); none for an unknown id.
    [[nodiscard]] std::optional<std::string> rawToken(std::int64_t forId) const { return base_.rawToken(forId); }

    // The language-tag id whose piece is exactly "<" + code + ">", the code
    // used as it is (case-sensitive); the smallest when several share it.
    [[nodiscard]] std::optional<std::int64_t> langTagTokenId(std::string_view forLanguage) const;

    // The text without its first and last character when it has at least two
    // and starts with "<" and ends with ">"; otherwise unchanged.
    [[nodiscard]] static std::string stripAngleBrackets(std::string_view text);

    [[nodiscard]] const Tokenizer& base() const { return base_; }
    [[nodiscard]] const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace sonarith
