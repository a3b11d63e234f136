#pragma once
// Writing a text in the CTC model's token ids: the byte-pair-encoding
// tokenizer of the model folder's "tokenizer.json", and the front that finds
// and loads it and offers the encodings with and without a leading word
// boundary.

#include "base/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonarith {

class BpeTokenizerError final : public tolvane::Error {
public:
    enum class Case { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

    // "tokenizer.json not found at <path>"
    [[nodiscard]] static BpeTokenizerError fileNotFound(const std::filesystem::path& file);
    // "Invalid JSON: <message>"
    [[nodiscard]] static BpeTokenizerError invalidJSON(std::string message);
    // "Missing required field: <field path>"
    [[nodiscard]] static BpeTokenizerError missingField(std::string field);
    // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
    [[nodiscard]] static BpeTokenizerError unsupportedTokenizerType(std::string type);

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "BpeTokenizer.Error"; }
    [[nodiscard]] std::string caseName() const override;

private:
    BpeTokenizerError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}
    Case case_;
    std::string detail_;
};

class CtcTokenizerError final : public tolvane::Error {
public:
    enum class Case { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

    // "tokenizer.json not found at <path>"
    [[nodiscard]] static CtcTokenizerError tokenizerNotFound(const std::filesystem::path& file);
    // "Missing required file '<name>' in <path>"
    [[nodiscard]] static CtcTokenizerError missingFile(std::string name, const std::filesystem::path& folder);
    // "Failed to initialize HuggingFace tokenizer: <the error's description>"
    [[nodiscard]] static CtcTokenizerError initializationFailed(std::string underlyingDescription);
    // "Application Support directory not found"
    [[nodiscard]] static CtcTokenizerError applicationSupportNotFound();

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CtcTokenizer.Error"; }
    [[nodiscard]] std::string caseName() const override;

private:
    CtcTokenizerError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}
    Case case_;
    std::string detail_;
};

// Immutable after loading; pieces are kept in composed form so that texts
// match them up to canonical equivalence.
class BpeTokenizer {
public:
    using Error = BpeTokenizerError;

    // The folder's "tokenizer.json". Throws BpeTokenizerError, or the read or
    // JSON parse error as it came.
    [[nodiscard]] static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

    // Lower-cased (root locale), NFKC, spaces as "▁", optionally a leading
    // "▁", grapheme clusters merged by the rules; one id per piece.
    // `addSpecialTokens` adds nothing. Never fails.
    [[nodiscard]] std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens,
                                                   bool prependWordBoundary) const;

    [[nodiscard]] const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& merges() const noexcept { return merges_; }
    [[nodiscard]] const std::unordered_map<std::string, std::int64_t>& addedTokens() const noexcept {
        return addedTokens_;
    }

    BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                 std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, std::int64_t> addedTokens);

private:
    [[nodiscard]] std::int64_t idOf(const std::string& symbol) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // left + '\0' + right -> position of the pair's first rule.
    std::unordered_map<std::string, std::size_t> ranks_;
};

class CtcTokenizer {
public:
    using Error = CtcTokenizerError;

    // Throws CtcTokenizerError: tokenizerNotFound, or initializationFailed
    // around any failure of the BPE loader.
    [[nodiscard]] static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
    // The 110M model's default folder, whatever model is in use; also
    // applicationSupportNotFound when no models folder can be formed.
    [[nodiscard]] static std::shared_ptr<const CtcTokenizer> load();
    [[nodiscard]] static std::filesystem::path getCtcModelDirectory();

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer) : bpe_(std::move(bpeTokenizer)) {}
    // Virtual so that tests can script the encodings of the rescorer.
    virtual ~CtcTokenizer() = default;
    CtcTokenizer(const CtcTokenizer&) = delete;
    CtcTokenizer& operator=(const CtcTokenizer&) = delete;

    [[nodiscard]] const BpeTokenizer& bpeTokenizer() const noexcept { return *bpe_; }
    // With the leading word boundary.
    [[nodiscard]] virtual std::vector<std::int64_t> encode(std::string_view text) const;
    [[nodiscard]] virtual std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // [with boundary], or [with, without] when the two differ.
    [[nodiscard]] std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

private:
    std::shared_ptr<const BpeTokenizer> bpe_;
};

}  // namespace sonarith
