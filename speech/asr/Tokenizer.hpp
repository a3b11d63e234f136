#pragma once
// The id-to-piece table of a transducer model's vocabulary file
// ("vocab.json": a JSON object from decimal ids to SentencePiece pieces),
// and the text of a list of token ids.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "base/Error.hpp"

namespace sonarith {

// A vocabulary file whose content is not a JSON object of texts.
class TokenizerError final : public tolvane::Error {
public:
    enum class Case { invalidJSON, invalidVocabulary };
    TokenizerError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}
    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "TokenizerError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    Case case_;
    std::string detail_;
};

class Tokenizer {
public:
    // Reads the vocabulary file. Throws the file system's platform::FileError,
    // or TokenizerError for text that is not JSON or not an object whose
    // values are all texts. Entries whose key is not a decimal integer
    // ("+" or "-" allowed, nothing else) are dropped from the id table.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the known ids joined, each "▁" made a space, trimmed of
    // space separators and tabs (line breaks stay). Unknown ids add nothing.
    [[nodiscard]] std::string decode(std::span<const std::int64_t> ids) const;
    [[nodiscard]] std::string decode(std::span<const int> ids) const;
    [[nodiscard]] std::optional<std::string> piece(std::int64_t forId) const;
    [[nodiscard]] std::optional<std::string> rawToken(std::int64_t forId) const { return piece(forId); }

    // The file's entries as read, keyed by their text.
    [[nodiscard]] const std::map<std::string, std::string>& vocab() const { return vocab_; }
    // The entries keyed by integer id.
    [[nodiscard]] const std::unordered_map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }

private:
    template <typename Id>
    [[nodiscard]] std::string decodeIds(std::span<const Id> ids) const;

    std::map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace sonarith
