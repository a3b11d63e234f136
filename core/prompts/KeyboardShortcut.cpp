#include "core/prompts/KeyboardShortcut.hpp"

#include "core/database/DatabaseJSON.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace tolvane {

nlohmann::json KeyboardShortcut::toJSON() const {
    return nlohmann::json{{"modifiers", modifiers}, {"keyCode", keyCode}, {"keyLabel", keyLabel}};
}

std::string KeyboardShortcut::jsonText() const { return databaseJSONText(toJSON()); }

std::optional<KeyboardShortcut> KeyboardShortcut::fromJSONText(std::string_view text) {
    const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto modifiers = value.find("modifiers");
    const auto keyCode = value.find("keyCode");
    const auto keyLabel = value.find("keyLabel");
    if (modifiers == value.end() || keyCode == value.end() || keyLabel == value.end()) return std::nullopt;
    if (!modifiers->is_number_unsigned() && !(modifiers->is_number_integer() && modifiers->get<std::int64_t>() >= 0)) {
        return std::nullopt;
    }
    if (!(keyCode->is_number_integer() && keyCode->get<std::int64_t>() >= 0 &&
          keyCode->get<std::int64_t>() <= std::numeric_limits<std::uint16_t>::max())) {
        return std::nullopt;
    }
    if (!keyLabel->is_string()) return std::nullopt;
    return KeyboardShortcut{modifiers->get<std::uint64_t>(), static_cast<std::uint16_t>(keyCode->get<std::int64_t>()),
                            keyLabel->get<std::string>()};
}

}  // namespace tolvane
