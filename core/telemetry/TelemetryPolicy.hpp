#pragma once
// Whether telemetry may leave the machine: environment overrides, detection
// of continuous-integration machines and the development-build rule. Pure
// rules over their arguments; the `current…` functions read the process
// environment, the build identity and the shared preference afresh each call.

#include <map>
#include <string>
#include <string_view>

namespace tolvane {

namespace TelemetryPolicy {

enum class EnvOverride { forceOn, forceOff, ciAutoDisable, none };

using Environment = std::map<std::string, std::string>;

// TOLVANE_TELEMETRY ("0/false/no/off" or "1/true/yes/on", trimmed and
// lower-cased) over DO_NOT_TRACK (trimmed, exactly "1") over the
// continuous-integration variables (any value but empty, "false", "0", "no"
// and "off").
[[nodiscard]] EnvOverride decideOverride(const Environment& env);
[[nodiscard]] bool isCIEnvironment(const Environment& env);
[[nodiscard]] bool guiTransportEligible(const Environment& env, bool isDebug, std::string_view buildSource,
                                        std::string_view version);
[[nodiscard]] bool guiEnabled(bool preferenceEnabled, const Environment& env, bool isDebug,
                              std::string_view buildSource, std::string_view version);

// The user's choice in the preferences domain shared by the command line and
// the desktop application: true unless "telemetryEnabled" holds false.
[[nodiscard]] bool sharedPreferenceEnabled();

// True in builds compiled without NDEBUG.
[[nodiscard]] bool isDebugBuild();
[[nodiscard]] bool currentGUITransportEligible();
[[nodiscard]] bool currentGUIEnabled();

}  // namespace TelemetryPolicy

}  // namespace tolvane
