#pragma once
// Per-prompt generation settings, stored as JSON in
// `prompt_versions.inferenceSettings`: "temperature", "topP" (numbers),
// "topK", "maxTokens" (integers) and "reasoningEffort" each left out when
// unset; "thinkingMode" always present.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct PromptInferenceSettings {
    enum class ThinkingMode { providerDefault, enabled, disabled };
    friend constexpr auto enumTable(ThinkingMode) {
        using enum ThinkingMode;
        return enumRawValues<ThinkingMode>({
            {providerDefault, "providerDefault"},
            {enabled, "enabled"},
            {disabled, "disabled"},
        });
    }
    enum class ReasoningEffort { low, medium, high, xhigh };
    friend constexpr auto enumTable(ReasoningEffort) {
        using enum ReasoningEffort;
        return enumRawValues<ReasoningEffort>({{low, "low"}, {medium, "medium"}, {high, "high"}, {xhigh, "xhigh"}});
    }

    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<std::int64_t> topK;
    std::optional<std::int64_t> maxTokens;
    ThinkingMode thinkingMode = ThinkingMode::providerDefault;
    std::optional<ReasoningEffort> reasoningEffort;

    bool operator==(const PromptInferenceSettings&) const = default;

    // Settings with no number and thinking mode `providerDefault` become
    // absent; the reasoning effort is kept only when thinking is `enabled`.
    [[nodiscard]] std::optional<PromptInferenceSettings> normalized() const;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws PromptInferenceSettingsDecodingError for a malformed object.
    [[nodiscard]] static PromptInferenceSettings fromJSON(const nlohmann::json& value);
    // The stored text (compact, sorted keys).
    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static PromptInferenceSettings fromJSONText(std::string_view text);
};

// The normalised form of optional settings (absent stays absent).
[[nodiscard]] std::optional<PromptInferenceSettings> normalized(const std::optional<PromptInferenceSettings>& settings);

class PromptInferenceSettingsDecodingError final : public Error {
public:
    explicit PromptInferenceSettingsDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override {
        return "The prompt's inference settings could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

}  // namespace tolvane
