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
    enum class Field { temperature, topP, topK, maxTokens, thinkingMode, reasoningEffort };
    friend constexpr auto enumTable(Field) {
        using enum Field;
        return enumRawValues<Field>({
            {temperature, "temperature"},
            {topP, "topP"},
            {topK, "topK"},
            {maxTokens, "maxTokens"},
            {thinkingMode, "thinkingMode"},
            {reasoningEffort, "reasoningEffort"},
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

    // The bounds the numbers are checked against.
    static constexpr double temperatureRange[2] = {0, 2};
    static constexpr double topPRange[2] = {0, 1};
    static constexpr std::int64_t topKRange[2] = {0, 1000};
    static constexpr std::int64_t maxTokensRange[2] = {1, 131072};

    // Checks temperature, topP, topK and maxTokens in that order and throws
    // the first failure as PromptInferenceSettingsValidationError; answers
    // the normalised settings.
    [[nodiscard]] std::optional<PromptInferenceSettings> validated() const;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws PromptInferenceSettingsDecodingError for a malformed object.
    [[nodiscard]] static PromptInferenceSettings fromJSON(const nlohmann::json& value);
    // The stored text (compact, sorted keys).
    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static PromptInferenceSettings fromJSONText(std::string_view text);
};

// The normalised form of optional settings (absent stays absent).
[[nodiscard]] std::optional<PromptInferenceSettings> normalized(const std::optional<PromptInferenceSettings>& settings);

// Validation of optional settings: absent stays absent.
[[nodiscard]] std::optional<PromptInferenceSettings> validated(const std::optional<PromptInferenceSettings>& settings);

// A setting outside its range, a number that is not finite, or settings given
// to a prompt category that takes none. The description is the user-facing
// sentence ("temperature must be from 0 to 2."); `structuralText()` is the
// case with its labelled values
// ("outOfRange(field: TolvaneCore.PromptInferenceSettings.Field.temperature, minimum: 0.0, maximum: 2.0)").
class PromptInferenceSettingsValidationError final : public Error {
public:
    enum class Kind { outOfRange, nonFinite, unsupportedPromptCategory };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {outOfRange, "outOfRange"},
            {nonFinite, "nonFinite"},
            {unsupportedPromptCategory, "unsupportedPromptCategory"},
        });
    }
    using Field = PromptInferenceSettings::Field;

    static PromptInferenceSettingsValidationError outOfRange(Field field, double minimum, double maximum) {
        return {Kind::outOfRange, field, minimum, maximum};
    }
    static PromptInferenceSettingsValidationError nonFinite(Field field) { return {Kind::nonFinite, field, 0, 0}; }
    static PromptInferenceSettingsValidationError unsupportedPromptCategory() {
        return {Kind::unsupportedPromptCategory, Field::temperature, 0, 0};
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] Field field() const { return field_; }
    [[nodiscard]] double minimum() const { return minimum_; }
    [[nodiscard]] double maximum() const { return maximum_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string structuralText() const;
    [[nodiscard]] std::string typeName() const override { return "PromptInferenceSettings.ValidationError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    [[nodiscard]] bool isEqual(const Error& other) const override;

private:
    PromptInferenceSettingsValidationError(Kind kind, Field field, double minimum, double maximum)
        : kind_(kind), field_(field), minimum_(minimum), maximum_(maximum) {}

    Kind kind_;
    Field field_;
    double minimum_;
    double maximum_;
};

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
