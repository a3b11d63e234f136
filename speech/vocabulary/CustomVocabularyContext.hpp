#pragma once
// A loaded custom vocabulary with the thresholds of its rescoring, and the
// loaders of vocabulary files: JSON, or one term per line
// ("Term: alias, alias"), told apart by the first byte that is not a blank.

#include "speech/vocabulary/CtcModels.hpp"
#include "speech/vocabulary/CustomVocabularyTerm.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonarith {

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;  // in file order
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    std::int64_t minTermLength;  // shortest term text, in characters, that rescoring considers

    bool operator==(const CustomVocabularyContext&) const = default;

    // Thresholds a file leaves out.
    static constexpr std::int64_t defaultMinTermLength = 3;
    // Weight of every term of a one-term-per-line file.
    static constexpr float simpleFormatWeight = 10.0f;

    // A JSON vocabulary. Terms and aliases are cleaned; a term with warnings is
    // logged (category "CustomVocabulary"), one that comes out empty is logged
    // and dropped. Throws the file's read error or VocabularyFileError.
    [[nodiscard]] static CustomVocabularyContext load(const std::filesystem::path& from);
    // A one-term-per-line vocabulary; logs nothing. Throws the read error or
    // VocabularyFileError (not UTF-8).
    [[nodiscard]] static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
    // JSON when the first byte after a UTF-8 byte-order mark and blanks (space,
    // tab, LF, CR) is "{", otherwise one term per line.
    [[nodiscard]] static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& at);

    struct WithCtcTokens;
    // Fetches and loads the CTC models of `ctcVariant` (default folder),
    // reads the vocabulary file and gives every term the CTC token ids of
    // its text with a leading word boundary: terms come back without
    // `tokenIds`, and a term the tokenizer turns into nothing is dropped.
    // Every failure is thrown as it came.
    [[nodiscard]] static WithCtcTokens loadWithCtcTokens(const std::filesystem::path& from,
                                                         CtcModelVariant ctcVariant = CtcModelVariant::ctc110m);
};

struct CustomVocabularyContext::WithCtcTokens {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace sonarith
