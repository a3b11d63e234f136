#include "core/records/PromptInferenceSettings.hpp"

#include "base/NumberText.hpp"
#include "core/database/DatabaseJSON.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tolvane {
namespace {

template <typename E>
E parseCase(const nlohmann::json& value, const char* key) {
    if (!value.is_string()) throw PromptInferenceSettingsDecodingError(std::string("\"") + key + "\" is not a text");
    if (const auto parsed = fromRaw<E>(value.get_ref<const std::string&>())) return *parsed;
    throw PromptInferenceSettingsDecodingError(std::string("unknown ") + key + " \"" + value.get<std::string>() + "\"");
}

}  // namespace

std::optional<PromptInferenceSettings> PromptInferenceSettings::normalized() const {
    PromptInferenceSettings copy = *this;
    if (copy.thinkingMode != ThinkingMode::enabled) copy.reasoningEffort.reset();
    if (!copy.temperature && !copy.topP && !copy.topK && !copy.maxTokens &&
        copy.thinkingMode == ThinkingMode::providerDefault) {
        return std::nullopt;
    }
    return copy;
}

std::optional<PromptInferenceSettings> PromptInferenceSettings::validated() const {
    using Error = PromptInferenceSettingsValidationError;
    const auto checkReal = [](const std::optional<double>& value, Field field, const double (&range)[2]) {
        if (!value) return;
        if (!std::isfinite(*value)) throw Error::nonFinite(field);
        if (*value < range[0] || *value > range[1]) throw Error::outOfRange(field, range[0], range[1]);
    };
    const auto checkInteger = [](const std::optional<std::int64_t>& value, Field field,
                                 const std::int64_t (&range)[2]) {
        if (value && (*value < range[0] || *value > range[1])) {
            throw Error::outOfRange(field, static_cast<double>(range[0]), static_cast<double>(range[1]));
        }
    };
    checkReal(temperature, Field::temperature, temperatureRange);
    checkReal(topP, Field::topP, topPRange);
    checkInteger(topK, Field::topK, topKRange);
    checkInteger(maxTokens, Field::maxTokens, maxTokensRange);
    return normalized();
}

std::optional<PromptInferenceSettings> validated(const std::optional<PromptInferenceSettings>& settings) {
    if (!settings) return std::nullopt;
    return settings->validated();
}

std::string PromptInferenceSettingsValidationError::description() const {
    const std::string field(rawValue(field_));
    switch (kind_) {
        case Kind::outOfRange:
            return field + " must be from " + shortestNumberText(minimum_) + " to " + shortestNumberText(maximum_) + ".";
        case Kind::nonFinite:
            return field + " must be a finite number.";
        case Kind::unsupportedPromptCategory:
            break;
    }
    return "Inference settings are not supported for this prompt category.";
}

std::string PromptInferenceSettingsValidationError::structuralText() const {
    const std::string field = "TolvaneCore.PromptInferenceSettings.Field." + std::string(rawValue(field_));
    switch (kind_) {
        case Kind::outOfRange:
            return "outOfRange(field: " + field + ", minimum: " + numberText(minimum_) +
                   ", maximum: " + numberText(maximum_) + ")";
        case Kind::nonFinite:
            return "nonFinite(field: " + field + ")";
        case Kind::unsupportedPromptCategory:
            break;
    }
    return "unsupportedPromptCategory";
}

bool PromptInferenceSettingsValidationError::isEqual(const tolvane::Error& other) const {
    const auto* same = dynamic_cast<const PromptInferenceSettingsValidationError*>(&other);
    return same && same->kind_ == kind_ && same->field_ == field_ && same->minimum_ == minimum_ &&
           same->maximum_ == maximum_;
}

std::optional<PromptInferenceSettings> normalized(const std::optional<PromptInferenceSettings>& settings) {
    if (!settings) return std::nullopt;
    return settings->normalized();
}

nlohmann::json PromptInferenceSettings::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    if (temperature) object["temperature"] = *temperature;
    if (topP) object["topP"] = *topP;
    if (topK) object["topK"] = *topK;
    if (maxTokens) object["maxTokens"] = *maxTokens;
    object["thinkingMode"] = std::string(rawValue(thinkingMode));
    if (reasoningEffort) object["reasoningEffort"] = std::string(rawValue(*reasoningEffort));
    return object;
}

PromptInferenceSettings PromptInferenceSettings::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw PromptInferenceSettingsDecodingError("the settings are not an object");
    PromptInferenceSettings settings;
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) return std::nullopt;
        if (!it->is_number()) throw PromptInferenceSettingsDecodingError(std::string("\"") + key + "\" is not a number");
        return it->get<double>();
    };
    const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) return std::nullopt;
        if (!it->is_number_integer()) {
            throw PromptInferenceSettingsDecodingError(std::string("\"") + key + "\" is not an integer");
        }
        return it->get<std::int64_t>();
    };
    settings.temperature = number("temperature");
    settings.topP = number("topP");
    settings.topK = integer("topK");
    settings.maxTokens = integer("maxTokens");
    const auto mode = value.find("thinkingMode");
    if (mode == value.end()) throw PromptInferenceSettingsDecodingError("\"thinkingMode\" is missing");
    settings.thinkingMode = parseCase<ThinkingMode>(*mode, "thinkingMode");
    const auto effort = value.find("reasoningEffort");
    if (effort != value.end() && !effort->is_null()) {
        settings.reasoningEffort = parseCase<ReasoningEffort>(*effort, "reasoningEffort");
    }
    return settings;
}

std::string PromptInferenceSettings::jsonText() const { return databaseJSONText(toJSON()); }

PromptInferenceSettings PromptInferenceSettings::fromJSONText(std::string_view text) {
    const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) throw PromptInferenceSettingsDecodingError("the text is not valid JSON");
    return fromJSON(value);
}

}  // namespace tolvane
