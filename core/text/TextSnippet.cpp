#include "core/text/TextSnippet.hpp"

#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

std::optional<KeyAction> decodedAction(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    const auto action = fromRaw<KeyAction>(*raw);
    if (!action) throw VocabularyDecodingError("\"" + *raw + "\" is not a key action");
    return action;
}

}  // namespace

TextSnippet TextSnippet::fromRow(const Row& row) {
    TextSnippet s;
    s.id = row.uuid("id");
    s.trigger = row.text("trigger");
    s.expansion = row.text("expansion");
    s.isEnabled = row.boolean("isEnabled");
    s.useCount = row.integer("useCount");
    // Rows written before the action column existed have no action.
    s.action = decodedAction(row.optionalText("action"));
    s.createdAt = row.date("createdAt");
    s.updatedAt = row.date("updatedAt");
    return s;
}

nlohmann::json TextSnippet::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["trigger"] = trigger;
    o["expansion"] = expansion;
    o["isEnabled"] = isEnabled;
    o["useCount"] = useCount;
    if (action) o["action"] = std::string(rawValue(*action));
    o["createdAt"] = encoder.dateValue(createdAt);
    o["updatedAt"] = encoder.dateValue(updatedAt);
    return o;
}

TextSnippet TextSnippet::fromJSON(const nlohmann::json& value, JSONDateForm dateForm) {
    const detail::JSONFieldReader<VocabularyDecodingError> reader(value, "text snippet");
    TextSnippet s;
    s.id = reader.uuid("id");
    s.trigger = reader.text("trigger");
    s.expansion = reader.text("expansion");
    s.isEnabled = reader.boolean("isEnabled");
    s.useCount = reader.integer("useCount");
    s.action = decodedAction(reader.optionalText("action"));
    s.createdAt = reader.date("createdAt", dateForm);
    s.updatedAt = reader.date("updatedAt", dateForm);
    return s;
}

}  // namespace tolvane
