#pragma once
// One custom vocabulary term, and the JSON form of a vocabulary file.

#include "base/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonarith {

// A vocabulary file that cannot be read as a vocabulary: JSON that does not
// decode, or a one-term-per-line file that is not UTF-8.
class VocabularyFileError final : public tolvane::Error {
public:
    enum class Case { invalidJSON, invalidText };

    static VocabularyFileError invalidJSON(std::string detail) {
        return VocabularyFileError(Case::invalidJSON, std::move(detail));
    }
    static VocabularyFileError invalidText(std::string path) {
        return VocabularyFileError(Case::invalidText, std::move(path));
    }
    // Lets the JSON field reader build the error from its detail.
    explicit VocabularyFileError(std::string detail) : VocabularyFileError(Case::invalidJSON, std::move(detail)) {}

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "VocabularyFileError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    VocabularyFileError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}
    Case case_;
    std::string detail_;
};

struct CustomVocabularyTerm {
    std::string text;                                 // as it is to appear in a transcript
    std::optional<float> weight;                      // never clamped
    std::optional<std::vector<std::string>> aliases;  // further written or spoken forms
    std::optional<std::vector<std::int64_t>> tokenIds;     // ids in some tokenizer
    std::optional<std::vector<std::int64_t>> ctcTokenIds;  // ids in the CTC model's tokenizer
    std::optional<float> minSimilarity;               // within [0, 1]
    std::string textLowercased;                       // `text`, lower-cased (root locale); not in JSON

    // Every term is made here: a present `minSimilarity` is clamped to [0, 1]
    // (NaN reads as 0) and `textLowercased` is derived from `text`.
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    bool operator==(const CustomVocabularyTerm&) const = default;

    // JSON object with "text" and the present optional keys; a null key is
    // absent and unknown keys are ignored. Throws VocabularyFileError.
    [[nodiscard]] static CustomVocabularyTerm decodeJSON(std::string_view json);
    [[nodiscard]] std::string encodedJSON() const;
};

// The JSON form of a vocabulary file: "terms" is required.
struct CustomVocabularyConfig {
    std::optional<float> alpha = std::nullopt;
    std::vector<CustomVocabularyTerm> terms = {};
    std::optional<float> minCtcScore = std::nullopt;
    std::optional<float> minSimilarity = std::nullopt;
    std::optional<float> minCombinedConfidence = std::nullopt;
    std::optional<std::int64_t> minTermLength = std::nullopt;

    bool operator==(const CustomVocabularyConfig&) const = default;

    // Throws VocabularyFileError.
    [[nodiscard]] static CustomVocabularyConfig decodeJSON(std::string_view json);
    [[nodiscard]] std::string encodedJSON() const;
};

}  // namespace sonarith
