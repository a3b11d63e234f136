#pragma once
// A quick prompt: a canned question offered in the Ask tab of a live meeting
// (table `quick_prompts`). Unpinned prompts are shown in labelled groups,
// pinned ones on the after-response strip. Fourteen built-ins ship with fixed
// ids; `telemetryIdentity` names an unedited built-in for usage reports.
//
// JSON form: the ten field names as keys, `groupLabel` left out when absent,
// the id as upper-case text, dates in the encoder's date form.

#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/database/Row.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvane {

struct QuickPromptTelemetryIdentity {
    std::string group;
    std::string label;

    bool operator==(const QuickPromptTelemetryIdentity&) const = default;

    [[nodiscard]] static QuickPromptTelemetryIdentity custom() { return {"custom", "custom"}; }
};

struct QuickPrompt {
    UUID id;
    std::string label;
    std::string prompt;
    std::optional<std::string> groupLabel;
    std::int64_t sortOrder = 0;
    bool isVisible = true;
    bool isPinned = false;
    bool isBuiltIn = false;
    Date createdAt;
    Date updatedAt;

    bool operator==(const QuickPrompt&) const = default;

    static constexpr std::string_view databaseTableName = "quick_prompts";

    [[nodiscard]] static QuickPrompt fromRow(const Row& row);

    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
    // Every key but `groupLabel` is required; unknown keys are ignored.
    // Throws QuickPromptDecodingError.
    [[nodiscard]] static QuickPrompt fromJSON(const nlohmann::json& value, JSONDateForm dateForm);

    // The fourteen built-ins: nine unpinned, then five pinned; all visible,
    // flagged built-in, both dates `now`.
    [[nodiscard]] static std::vector<QuickPrompt> builtInPrompts(const Date& now);
    [[nodiscard]] static std::optional<QuickPrompt> builtInPrompt(const UUID& id, const Date& now);
    [[nodiscard]] static const std::unordered_set<UUID>& builtInIDs();

    // The built-in's fixed identity while its label, text and (trimmed) group
    // label equal the default's; `custom` otherwise and for user prompts.
    [[nodiscard]] QuickPromptTelemetryIdentity telemetryIdentity() const;
};

class QuickPromptDecodingError final : public Error {
public:
    explicit QuickPromptDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The quick prompt could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

}  // namespace tolvane
