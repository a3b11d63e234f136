#include "core/telemetry/TelemetryEvent.hpp"

#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

TelemetryEvent TelemetryEvent::make(const TelemetryEventSpec& spec, TelemetryEventOrigin origin) {
    TelemetryEvent event;
    event.eventId = UUID().uuidString();
    event.event = std::string(rawValue(spec.name()));
    TelemetryProps props = spec.props().value_or(TelemetryProps{});
    if (origin.gitCommit) props["git_commit"] = std::move(*origin.gitCommit);
    if (origin.buildNumber) props["build_number"] = std::move(*origin.buildNumber);
    if (!props.empty()) event.props = std::move(props);
    event.appVer = std::move(origin.appVer);
    event.osVer = std::move(origin.osVer);
    event.locale = std::move(origin.locale);
    event.chip = std::move(origin.chip);
    event.session = std::move(origin.session);
    event.surface = wireSurface(origin.surface);
    event.ts = origin.ts.iso8601String();
    return event;
}

std::string TelemetryEvent::wireSurface(std::string_view surface) { return surface == "cli" ? "cli" : "gui"; }

std::string TelemetryPayload::encoded() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& event : events) {
        nlohmann::json object = nlohmann::json::object();
        object["event_id"] = event.eventId;
        object["event"] = event.event;
        if (event.props) {
            nlohmann::json props = nlohmann::json::object();
            for (const auto& [key, value] : *event.props) props[key] = value;
            object["props"] = std::move(props);
        }
        object["app_ver"] = event.appVer;
        object["os_ver"] = event.osVer;
        if (event.locale) object["locale"] = *event.locale;
        object["chip"] = event.chip;
        object["session"] = event.session;
        object["surface"] = event.surface;
        object["ts"] = event.ts;
        list.push_back(std::move(object));
    }
    nlohmann::json body = nlohmann::json::object();
    body["events"] = std::move(list);
    return JSONEncoder({.pretty = false, .sortedKeys = false, .escapeSlashes = true}).encode(body);
}

}  // namespace tolvane
