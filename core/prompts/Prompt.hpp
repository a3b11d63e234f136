#pragma once
// A prompt of the prompt library: a row of `prompts` joined with its active
// `prompt_versions` row, which holds the text, settings and model override.
//
// Row form: `fromRow` decodes the columns of the joined read
// (`Prompt::joinedSelectSQL`): p.id ... p.deletedAt, v.content,
// v.inferenceSettings, v.modelOverride. Ids are 16-byte BLOBs, dates UTC text,
// the category its raw text ("summary" or "transform"), `appliesToSources` a
// JSON array of source-type raw texts (absent means every source), the
// inference settings their JSON text.
//
// The built-in definitions the build ships are `builtInResultPrompts`,
// `builtInTransformPrompts` and `classicSummaryPrompt`; their ids, names,
// canonical keys and revisions are part of the stored data and never change
// meaning once shipped (a new text gets a higher revision).

#include "base/EnumTable.hpp"
#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/prompts/KeyboardShortcut.hpp"
#include "core/records/PromptInferenceSettings.hpp"
#include "core/database/Row.hpp"
#include "core/records/TranscriptionSourceType.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct Prompt {
    enum class Category { result, transform };
    friend constexpr auto enumTable(Category) {
        using enum Category;
        return enumRawValues<Category>({{result, "summary"}, {transform, "transform"}});
    }

    UUID id;
    std::string name;
    std::string content;
    Category category = Category::result;
    bool isBuiltIn = false;
    bool isVisible = true;
    bool isAutoRun = false;
    std::int64_t sortOrder = 0;
    Date createdAt;
    Date updatedAt;
    // The JSON text of a KeyboardShortcut, as stored.
    std::optional<std::string> keyboardShortcut;
    std::optional<std::string> runningLabel;
    std::optional<std::set<TranscriptionSourceType>> appliesToSources;
    std::optional<PromptInferenceSettings> inferenceSettings;
    bool includeMeetingNotes = false;
    std::optional<UUID> activeVersionId;
    std::optional<std::string> modelOverride;
    std::optional<std::string> canonicalKey;
    std::optional<std::int64_t> lastAppliedCanonicalRevision;
    std::optional<Date> userCustomizedAt;
    std::optional<Date> deletedAt;
    std::optional<UUID> collectionId;

    bool operator==(const Prompt&) const = default;

    // The read of a prompt with its active version; callers append their
    // WHERE / ORDER BY clauses.
    static constexpr std::string_view joinedSelectSQL =
        "SELECT p.id, p.name, p.category, p.isBuiltIn, p.isVisible,\n"
        "       p.isAutoRun, p.sortOrder, p.createdAt, p.updatedAt,\n"
        "       p.keyboardShortcut, p.runningLabel, p.appliesToSources,\n"
        "       p.includeMeetingNotes,\n"
        "       p.collectionId, p.activeVersionId, p.canonicalKey,\n"
        "       p.lastAppliedCanonicalRevision, p.userCustomizedAt, p.deletedAt,\n"
        "       v.content, v.inferenceSettings, v.modelOverride\n"
        "FROM prompts p\n"
        "JOIN prompt_versions v ON v.id = p.activeVersionId AND v.promptId = p.id";

    // Decodes a row of the joined read. Throws RowDecodingError (or a JSON
    // decoding error of the settings or the source scope).
    [[nodiscard]] static Prompt fromRow(const Row& row);

    // The keyboard shortcut decoded; none when absent or not decodable.
    [[nodiscard]] std::optional<KeyboardShortcut> shortcut() const;

    // JSON form with the field names as keys; absent optionals are left out,
    // dates take the encoder's date form, the category its raw text.
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    // The inverse of toJSON for dates written in `dateForm`. Throws
    // PromptDecodingError for a missing or mistyped key.
    [[nodiscard]] static Prompt fromJSON(const nlohmann::json& value, JSONDateForm dateForm);

    // The built-in definitions of this build, stamped with `now`.
    [[nodiscard]] static std::vector<Prompt> builtInResultPrompts(const Date& now);
    [[nodiscard]] static std::vector<Prompt> builtInTransformPrompts(const Date& now);
    // The result prompts followed by the transform prompts.
    [[nodiscard]] static std::vector<Prompt> builtInPrompts(const Date& now);
    // The first built-in (results, then transforms) named "Summary"; the first
    // of that list when none is.
    [[nodiscard]] static Prompt classicSummaryPrompt(const Date& now);
};

class PromptDecodingError final : public Error {
public:
    explicit PromptDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The prompt could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

// The JSON text of a source scope (a sorted array of raw texts).
[[nodiscard]] std::string sourceScopeJSONText(const std::set<TranscriptionSourceType>& sources);
// None when the text is not a JSON array of known source types.
[[nodiscard]] std::optional<std::set<TranscriptionSourceType>> sourceScopeFromJSONText(std::string_view text);

}  // namespace tolvane
