#pragma once
// One custom word of the user's vocabulary (table `custom_words`): a term to
// enforce in recognised text, or a rule that rewrites it.
//
// The kind is derived, never stored: a `replacement` that is present and not
// blank (spaces, tabs and line breaks ignored) makes a replacement rule;
// otherwise the word is a vocabulary anchor, whose spelling clean-up
// enforces and which recognition-time boosting may use. `word` is kept
// exactly as written.
//
// JSON keys and column names are the field names, written in declaration
// order; `replacement` is left out (NULL) when absent. `source` is coded as
// its raw value, and any other text fails to decode.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/database/Row.hpp"
#include "core/text/VocabularyDecodingError.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct CustomWord {
    enum class Source { manual, learned };
    friend constexpr auto enumTable(Source) {
        using enum Source;
        return enumRawValues<Source>({{manual, "manual"}, {learned, "learned"}});
    }

    static constexpr std::string_view databaseTableName = "custom_words";

    UUID id;
    std::string word;
    std::optional<std::string> replacement;
    Source source = Source::manual;
    bool isEnabled = true;
    Date createdAt;
    Date updatedAt;

    bool operator==(const CustomWord&) const = default;

    // True for a vocabulary anchor: no replacement, or a blank one.
    [[nodiscard]] bool isVocabularyAnchor() const;

    // Throws RowDecodingError for a missing column and VocabularyDecodingError
    // for an unknown source.
    [[nodiscard]] static CustomWord fromRow(const Row& row);
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    // Throws VocabularyDecodingError for a missing or mistyped key.
    [[nodiscard]] static CustomWord fromJSON(const nlohmann::json& value, JSONDateForm dateForm);
};

}  // namespace tolvane
