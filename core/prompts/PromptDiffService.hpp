#pragma once
// The difference between two prompt versions: a line diff of the text (a
// longest common subsequence of lines, with each removed line that is
// directly followed by added lines paired with them in order as `modified`
// and word segments within each line), the settings that changed (compared
// in normalised form, in the order temperature, topP, topK, maxTokens,
// thinking mode, reasoning effort), and the model override when it changed.
// Pure functions; nothing fails.

#include "base/EnumTable.hpp"
#include "core/prompts/PromptVersion.hpp"
#include "core/records/PromptInferenceSettings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

enum class PromptDiffLineKind { unchanged, added, removed, modified };
constexpr auto enumTable(PromptDiffLineKind) {
    using enum PromptDiffLineKind;
    return enumRawValues<PromptDiffLineKind>(
        {{unchanged, "unchanged"}, {added, "added"}, {removed, "removed"}, {modified, "modified"}});
}

// A run of words (with the spaces between them) of one side of a line.
struct PromptDiffWordSegment {
    enum class Kind { unchanged, added, removed };
    Kind kind = Kind::unchanged;
    std::string text;
    bool operator==(const PromptDiffWordSegment&) const = default;
};

struct PromptMarkdownLineDiff {
    PromptDiffLineKind kind = PromptDiffLineKind::unchanged;
    // 1-based; absent on the side the line does not exist on.
    std::optional<std::int64_t> oldLineNumber;
    std::optional<std::int64_t> newLineNumber;
    std::optional<std::string> oldText;
    std::optional<std::string> newText;
    // In reading order; a modified line gives the old words as `removed`
    // and the new ones as `added` around the words both share.
    std::vector<PromptDiffWordSegment> segments;
    bool operator==(const PromptMarkdownLineDiff&) const = default;
};

struct PromptMarkdownDiff {
    std::vector<PromptMarkdownLineDiff> lines;
    bool operator==(const PromptMarkdownDiff&) const = default;
};

// One setting's value; absent (in a change) when left to the provider.
using PromptInferenceSettingValue = std::variant<double, std::int64_t, PromptInferenceSettings::ThinkingMode,
                                                 PromptInferenceSettings::ReasoningEffort>;

struct PromptInferenceSettingChange {
    PromptInferenceSettings::Field field = PromptInferenceSettings::Field::temperature;
    std::optional<PromptInferenceSettingValue> oldValue;
    std::optional<PromptInferenceSettingValue> newValue;
    bool operator==(const PromptInferenceSettingChange&) const = default;
};

struct PromptDiffValueChange {
    std::optional<std::string> oldValue;
    std::optional<std::string> newValue;
    bool operator==(const PromptDiffValueChange&) const = default;
};

struct PromptVersionDiff {
    PromptMarkdownDiff markdown;
    std::vector<PromptInferenceSettingChange> inferenceSettings;
    std::optional<PromptDiffValueChange> modelOverride;

    [[nodiscard]] bool hasChanges() const;
    bool operator==(const PromptVersionDiff&) const = default;
};

class PromptDiffService {
public:
    PromptDiffService() = delete;

    [[nodiscard]] static PromptVersionDiff diff(const PromptVersion& from, const PromptVersion& to);
    [[nodiscard]] static PromptMarkdownDiff diffLines(const std::string& oldText, const std::string& newText);
    [[nodiscard]] static std::vector<PromptInferenceSettingChange> diffSettings(
        const std::optional<PromptInferenceSettings>& from, const std::optional<PromptInferenceSettings>& to);
};

}  // namespace tolvane
