#pragma once
// One text snippet of the user's vocabulary (table `text_snippets`): a spoken
// trigger and the text that replaces it, or, with an `action`, a trigger that
// ends a dictation and asks for a key press after insertion.
//
// JSON keys and column names are the field names, written in declaration
// order; `action` is left out (NULL) when absent and coded as its raw value
// ("return"); any other action text fails to decode.

#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/database/Row.hpp"
#include "core/text/KeyAction.hpp"
#include "core/text/VocabularyDecodingError.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct TextSnippet {
    static constexpr std::string_view databaseTableName = "text_snippets";

    UUID id;
    std::string trigger;
    std::string expansion;
    bool isEnabled = true;
    std::int64_t useCount = 0;
    std::optional<KeyAction> action;
    Date createdAt;
    Date updatedAt;

    bool operator==(const TextSnippet&) const = default;

    // Throws RowDecodingError for a missing column and VocabularyDecodingError
    // for an unknown action.
    [[nodiscard]] static TextSnippet fromRow(const Row& row);
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    // Throws VocabularyDecodingError for a missing or mistyped key.
    [[nodiscard]] static TextSnippet fromJSON(const nlohmann::json& value, JSONDateForm dateForm);
};

}  // namespace tolvane
