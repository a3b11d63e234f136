#pragma once
// The portable backup of a user's vocabulary: "tolvane.vocabulary" version 1,
// one JSON object holding the manual custom words and every text snippet.
// Record identifiers, the word source, `updatedAt` and the snippet use count
// are not part of the format.
//
// JSON: keys are the field names. The writer (`encoded`) pretty-prints with
// sorted keys, leaves "/" unescaped, writes dates as ISO-8601 UTC with whole
// seconds ("2025-04-18T18:13:20Z") and leaves absent optionals out (never
// null). The reader (`decode`) requires every required key with its JSON
// type ("isEnabled" has no default), reads a null optional as absent, needs
// whole-second ISO-8601 dates (a fraction makes the document undecodable),
// accepts only "return" as an action and ignores unknown keys. Decoding
// checks the shape only; `validatedBundle` checks schema, version and entries.

#include "base/Date.hpp"
#include "core/text/KeyAction.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class JSONEncoder;

struct VocabularyBundle {
    static constexpr std::string_view schemaIdentifier = "tolvane.vocabulary";
    static constexpr std::int64_t currentVersion = 1;

    struct ExportedCustomWord {
        std::string word;
        std::optional<std::string> replacement{};
        bool isEnabled = true;
        std::optional<Date> createdAt{};

        bool operator==(const ExportedCustomWord&) const = default;
    };

    struct ExportedTextSnippet {
        std::string trigger;
        std::string expansion;
        bool isEnabled = true;
        std::optional<KeyAction> action{};
        std::optional<Date> createdAt{};

        bool operator==(const ExportedTextSnippet&) const = default;
    };

    // A new bundle always carries the current schema identifier and version.
    VocabularyBundle(Date exportedAt, std::optional<std::string> appVersion, std::vector<ExportedCustomWord> customWords,
                     std::vector<ExportedTextSnippet> textSnippets);

    std::string schema{schemaIdentifier};
    std::int64_t version = currentVersion;
    Date exportedAt;
    std::optional<std::string> appVersion;
    std::vector<ExportedCustomWord> customWords;
    std::vector<ExportedTextSnippet> textSnippets;

    bool operator==(const VocabularyBundle&) const = default;

    // The shared writer of bundles (created once, on first use).
    [[nodiscard]] static const JSONEncoder& encoder();

    [[nodiscard]] nlohmann::json toJSON() const;
    // The bundle's JSON text as written by `encoder()`. Throws JSONEncodingError.
    [[nodiscard]] std::string encoded() const;

    // Reads a whole JSON document; throws VocabularyDecodingError with a
    // one-line description when it is not a bundle of the right shape.
    [[nodiscard]] static VocabularyBundle decode(std::string_view data);
    [[nodiscard]] static VocabularyBundle fromJSON(const nlohmann::json& value);
};

// The acceptance of a bundle that was read: the schema identifier must match
// exactly (else `VocabularyImportError::invalidSchema`), a version above the
// current one is refused (`unsupportedVersion`), and every entry is trimmed
// and checked, words first, in file order (`invalidEntry` with
// "customWords[3].word must not be empty." and the like). A blank replacement
// becomes absent; an expansion keeps its line breaks and has every
// backslash-n turned into a line feed. Returns the normalised bundle with the
// current schema and version.
[[nodiscard]] VocabularyBundle validatedBundle(const VocabularyBundle& bundle);

}  // namespace tolvane
