#pragma once
// Why a tokenizer file could not be read. Tokenizer files come from the model
// hub, so every kind of damage has its own case and nothing is trusted.

#include <cstdint>
#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace lyrebox {

class TokenizerFileError final : public tolvane::Error {
public:
    enum class Case {
        // The file could not be read, or is not JSON.
        unreadable,
        // A required key is missing.
        missingKey,
        // A value has the wrong JSON type (a token that is not a string, a
        // merge that is neither "a b" nor a pair).
        invalidValue,
        // An id outside 0…2^31−1.
        idOutOfRange,
        // Two tokens with one id.
        duplicateId,
        // A merge names a piece the vocabulary lacks.
        unknownMergePiece,
        // Strict reading: a model other than BPE.
        unsupportedModel,
        // Strict reading: a decoder other than ByteLevel.
        unsupportedDecoder,
        // Strict reading: a tokenizer class other than Whisper or GPT-2.
        unsupportedTokenizerClass,
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({{unreadable, "unreadable"},
                                             {missingKey, "missingKey"},
                                             {invalidValue, "invalidValue"},
                                             {idOutOfRange, "idOutOfRange"},
                                             {duplicateId, "duplicateId"},
                                             {unknownMergePiece, "unknownMergePiece"},
                                             {unsupportedModel, "unsupportedModel"},
                                             {unsupportedDecoder, "unsupportedDecoder"},
                                             {unsupportedTokenizerClass, "unsupportedTokenizerClass"}});
    }

    // `detail` is the complete sentence shown to the user.
    TokenizerFileError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] std::string description() const override { return detail_; }
    [[nodiscard]] std::string typeName() const override { return "TokenizerFileError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::string detail_;
};

}  // namespace lyrebox
