#include "core/telemetry/TelemetryEvent.hpp"

#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

TelemetryEvent TelemetryEvent::make(const TelemetryEventSpec& spec, std::string appVer, std::string osVer,
                                    std::optional<std::string> locale, std::string chip, std::string session,
                                    std::string_view surface, const Date& ts,
                                    const std::optional<std::string>& gitCommit,
                                    const std::optional<std::string>& buildNumber) {
    TelemetryEvent event;
    event.eventId = UUID().uuidString();
    event.event = std::string(rawValue(spec.name()));
    TelemetryProps props = spec.props().value_or(TelemetryProps{});
    if (gitCommit) props["git_commit"] = *gitCommit;
    if (buildNumber) props["build_number"] = *buildNumber;
    if (!props.empty()) event.props = std::move(props);
    event.appVer = std::move(appVer);
    event.osVer = std::move(osVer);
    event.locale = std::move(locale);
    event.chip = std::move(chip);
    event.session = std::move(session);
    event.surface = wireSurface(surface);
    event.ts = ts.iso8601String();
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
