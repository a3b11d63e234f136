#pragma once
// One telemetry event as it goes on the wire, and the body of one upload.
//
// The upload body is one compact JSON object {"events":[…]}; each event has
// the keys "event_id" (upper-case UUID), "event", "props" (only when it has
// entries; every value a string), "app_ver", "os_ver", "locale" (only when
// known), "chip", "session" (lower-case process id), "surface" ("cli" or
// "gui") and "ts" (UTC, whole seconds, "Z").

#include "base/Date.hpp"
#include "core/telemetry/TelemetryEventSpec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// What every event of a process carries besides its name and props: the
// application, the system and the session it was sent from, and when.
struct TelemetryEventOrigin {
    std::string appVer;
    std::string osVer;
    std::optional<std::string> locale;
    std::string chip;
    std::string session;
    // Sent as `TelemetryEvent::wireSurface` gives it.
    std::string surface;
    Date ts;
    // When given, they replace the entries "git_commit" and "build_number"
    // of the event's property map (`TelemetryEventSpec::props`).
    std::optional<std::string> gitCommit;
    std::optional<std::string> buildNumber;
};

struct TelemetryEvent {
    std::string eventId;
    std::string event;
    std::optional<TelemetryProps> props;
    std::string appVer;
    std::string osVer;
    std::optional<std::string> locale;
    std::string chip;
    std::string session;
    std::string surface;
    std::string ts;

    bool operator==(const TelemetryEvent&) const = default;

    // A record for `spec` sent from `origin`, with a new random id. A map
    // left without entries is absent.
    [[nodiscard]] static TelemetryEvent make(const TelemetryEventSpec& spec, TelemetryEventOrigin origin);

    // "cli" when the surface is exactly "cli", otherwise "gui".
    [[nodiscard]] static std::string wireSurface(std::string_view surface);
};

struct TelemetryPayload {
    std::vector<TelemetryEvent> events;

    // The compact JSON body of an upload. Throws `JSONEncodingError` when
    // the text cannot be encoded.
    [[nodiscard]] std::string encoded() const;
};

}  // namespace tolvane
