#include "core/llm/LLMConfigCoding.hpp"

#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tolvane {

namespace {

using nlohmann::json;

platform::PreferenceValue dataOf(const json& object) {
    const std::string text =
        JSONEncoder(JSONEncoder::Options{.pretty = false, .sortedKeys = true, .escapeSlashes = true}).encode(object);
    return platform::PreferenceData(text.begin(), text.end());
}

std::optional<json> objectOf(const platform::PreferenceValue& value) {
    std::string text;
    if (const auto* data = value.getIf<platform::PreferenceData>()) {
        text.assign(data->begin(), data->end());
    } else if (const auto* string = value.getIf<std::string>()) {
        text = *string;
    } else {
        return std::nullopt;
    }
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

const std::string* stringField(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

platform::PreferenceValue encodeStoredProviderConfig(const LLMProviderConfig& config) {
    json object = json::object();
    object["id"] = std::string(rawValue(config.id));
    object["baseURL"] = config.baseURL;
    object["modelName"] = config.modelName;
    object["isLocal"] = config.isLocal;
    return dataOf(object);
}

std::optional<LLMProviderConfig> decodeStoredProviderConfig(const platform::PreferenceValue& value) {
    const auto object = objectOf(value);
    if (!object) return std::nullopt;
    const auto* id = stringField(*object, "id");
    const auto* baseURL = stringField(*object, "baseURL");
    const auto* modelName = stringField(*object, "modelName");
    const auto isLocal = object->find("isLocal");
    if (id == nullptr || baseURL == nullptr || modelName == nullptr || isLocal == object->end() ||
        !isLocal->is_boolean()) {
        return std::nullopt;
    }
    const auto provider = fromRaw<LLMProviderID>(*id);
    if (!provider) return std::nullopt;
    return LLMProviderConfig{*provider, *baseURL, std::nullopt, *modelName, isLocal->get<bool>()};
}

platform::PreferenceValue encodeStoredLocalCLIConfig(const LocalCLIConfig& config) {
    json object = json::object();
    object["commandTemplate"] = config.commandTemplate;
    object["timeoutSeconds"] = config.timeoutSeconds;
    return dataOf(object);
}

std::optional<LocalCLIConfig> decodeStoredLocalCLIConfig(const platform::PreferenceValue& value) {
    const auto object = objectOf(value);
    if (!object) return std::nullopt;
    const auto* command = stringField(*object, "commandTemplate");
    const auto timeout = object->find("timeoutSeconds");
    if (command == nullptr || timeout == object->end() || !timeout->is_number()) return std::nullopt;
    const double seconds = timeout->get<double>();
    if (!std::isfinite(seconds)) return std::nullopt;
    return LocalCLIConfig{*command, seconds};
}

}  // namespace tolvane
