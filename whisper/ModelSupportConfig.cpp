#include "whisper/ModelSupportConfig.hpp"

#include <algorithm>
#include <set>

#include "whisper/Constants.hpp"
#include "whisper/RecordJSON.hpp"
#include "whisper/quorvexcore/Logging.hpp"
#include "whisper/quorvexcore/Utilities.hpp"

namespace lyrebox {

using recordjson::Json;
using recordjson::OrderedJson;

namespace {

constexpr std::string_view supportDefaultModel = "openai_whisper-base";

bool supportsModel(const ModelSupport& models, const std::string& name) {
    return std::find(models.supported.begin(), models.supported.end(), name) != models.supported.end();
}

std::string quotedIdentifierList(const std::vector<std::string>& identifiers) {
    std::string text = "[";
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + identifiers[i] + "\"";
    }
    return text + "]";
}

std::vector<std::string> supportTextList(const recordjson::Reader& reader, std::string_view key) {
    std::vector<std::string> texts;
    for (const Json& element : reader.array(key)) texts.push_back(recordjson::Reader::asText(element, key));
    return texts;
}

DeviceSupport deviceSupportFromJSON(const Json& value) {
    const recordjson::Reader reader(value, "DeviceSupport");
    const recordjson::Reader models(reader.required("models"), "ModelSupport");
    return DeviceSupport{
        .chips = reader.optionalText("chips"),
        .identifiers = supportTextList(reader, "identifiers"),
        .models = {.defaultModel = models.text("default"), .supported = supportTextList(models, "supported"),
                   .disabled = {}},
    };
}

}  // namespace

std::string_view description(ModelVariant variant) { return rawValue(variant); }

bool isMultilingual(ModelVariant variant) {
    switch (variant) {
        case ModelVariant::tinyEn:
        case ModelVariant::baseEn:
        case ModelVariant::smallEn:
        case ModelVariant::mediumEn: return false;
        default: return true;
    }
}

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports, bool includeFallback)
    : repoName(std::move(repoName)), repoVersion(std::move(repoVersion)) {
    // The built-in table is built without merging, so this reads it only
    // once it exists.
    if (includeFallback) {
        const ModelSupportConfig& fallback = Constants::fallbackModelSupportConfig();
        if (fallback.repoName.find(this->repoName) != std::string::npos) {
            deviceSupports = mergeDeviceSupport(deviceSupports, fallback.deviceSupports);
        }
    }
    this->deviceSupports = std::move(deviceSupports);
    std::vector<std::string> all;
    for (const DeviceSupport& device : this->deviceSupports) {
        all.insert(all.end(), device.models.supported.begin(), device.models.supported.end());
    }
    knownModels = quorvexcore::orderedSet(all);
    defaultSupport = DeviceSupport{
        .chips = std::nullopt,
        .identifiers = {},
        .models = {.defaultModel = std::string(supportDefaultModel), .supported = knownModels, .disabled = {}},
    };
    computeDisabledModels();
}

std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback) {
    std::set<std::string> remoteIdentifiers;
    for (const DeviceSupport& device : remote) {
        remoteIdentifiers.insert(device.identifiers.begin(), device.identifiers.end());
    }
    std::vector<DeviceSupport> merged;
    for (const DeviceSupport& device : remote) {
        const auto sharesIdentifier = [&](const DeviceSupport& candidate) {
            return std::any_of(candidate.identifiers.begin(), candidate.identifiers.end(), [&](const std::string& id) {
                return std::find(device.identifiers.begin(), device.identifiers.end(), id) != device.identifiers.end();
            });
        };
        const auto match = std::find_if(fallback.begin(), fallback.end(), sharesIdentifier);
        if (match == fallback.end()) {
            merged.push_back(device);
            continue;
        }
        std::vector<std::string> supported = device.models.supported;
        supported.insert(supported.end(), match->models.supported.begin(), match->models.supported.end());
        merged.push_back(DeviceSupport{
            .chips = device.chips,
            .identifiers = device.identifiers,
            .models = {.defaultModel = device.models.defaultModel,
                       .supported = quorvexcore::orderedSet(supported),
                       .disabled = {}},
        });
    }
    for (const DeviceSupport& device : fallback) {
        const bool replaced = std::any_of(device.identifiers.begin(), device.identifiers.end(),
                                          [&](const std::string& id) { return remoteIdentifiers.contains(id); });
        if (!replaced) merged.push_back(device);
    }
    return merged;
}

void ModelSupportConfig::computeDisabledModels() {
    for (DeviceSupport& device : deviceSupports) {
        device.models.disabled.clear();
        for (const std::string& model : knownModels) {
            if (!supportsModel(device.models, model)) device.models.disabled.push_back(model);
        }
    }
}

ModelSupport ModelSupportConfig::modelSupport(std::string_view deviceName) const {
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const DeviceSupport& device : deviceSupports) {
        for (const std::string& identifier : device.identifiers) {
            if (!deviceName.starts_with(identifier)) continue;
            // Identifiers are ASCII model names; bytes count as characters.
            if (best == nullptr || identifier.size() > bestLength) {
                best = &device;
                bestLength = identifier.size();
            }
        }
    }
    if (best != nullptr) {
        quorvexcore::Logging::debug("Matched " + std::string(deviceName) + " to devices: " +
                                    quotedIdentifierList(best->identifiers));
        return best->models;
    }
    quorvexcore::Logging::info("No device support found for " + std::string(deviceName) + ", using default");
    return defaultSupport.models;
}

ModelSupportConfig ModelSupportConfig::fromJSON(std::string_view text) {
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        throw RecordDecodingError(RecordDecodingError::Case::dataCorrupted, "The given data was not valid JSON.");
    }
    const recordjson::Reader reader(value, "ModelSupportConfig");
    std::vector<DeviceSupport> devices;
    for (const Json& element : reader.array("device_support")) devices.push_back(deviceSupportFromJSON(element));
    return ModelSupportConfig(reader.text("name"), reader.text("version"), std::move(devices), true);
}

std::string ModelSupportConfig::toJSON() const {
    OrderedJson devices = OrderedJson::array();
    for (const DeviceSupport& device : deviceSupports) {
        OrderedJson entry = OrderedJson::object();
        if (device.chips) entry["chips"] = *device.chips;
        entry["identifiers"] = device.identifiers;
        OrderedJson models = OrderedJson::object();
        models["default"] = device.models.defaultModel;
        models["supported"] = device.models.supported;
        entry["models"] = std::move(models);
        devices.push_back(std::move(entry));
    }
    OrderedJson value = OrderedJson::object();
    value["name"] = repoName;
    value["version"] = repoVersion;
    value["device_support"] = std::move(devices);
    return tolvane::JSONEncoder(tolvane::JSONEncoder::Options{}).encode(value);
}

}  // namespace lyrebox
