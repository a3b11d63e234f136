#include "core/telemetry/TelemetryPolicy.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppPreferences.hpp"
#include "core/foundation/BuildIdentity.hpp"

#include "platform/text/Text.hpp"

#include <array>

namespace tolvane::TelemetryPolicy {

namespace {

constexpr std::array<std::string_view, 9> ciVariables = {"CI",       "GITHUB_ACTIONS", "GITLAB_CI",
                                                         "BUILDKITE", "CIRCLECI",       "TRAVIS",
                                                         "JENKINS_URL", "TF_BUILD",     "TEAMCITY_VERSION"};

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        if (value == word) return true;
    }
    return false;
}

std::string normalizedPolicyValue(const std::string& value) { return platform::lowercased(platform::trimmed(value)); }

}  // namespace

bool isCIEnvironment(const Environment& env) {
    for (auto name : ciVariables) {
        const auto found = env.find(std::string(name));
        if (found == env.end()) continue;
        const std::string value = normalizedPolicyValue(found->second);
        if (!value.empty() && !isOneOf(value, {"false", "0", "no", "off"})) return true;
    }
    return false;
}

EnvOverride decideOverride(const Environment& env) {
    if (const auto found = env.find("TOLVANE_TELEMETRY"); found != env.end()) {
        const std::string value = normalizedPolicyValue(found->second);
        if (isOneOf(value, {"0", "false", "no", "off"})) return EnvOverride::forceOff;
        if (isOneOf(value, {"1", "true", "yes", "on"})) return EnvOverride::forceOn;
    }
    if (const auto found = env.find("DO_NOT_TRACK"); found != env.end()) {
        if (platform::trimmed(found->second) == "1") return EnvOverride::forceOff;
    }
    if (isCIEnvironment(env)) return EnvOverride::ciAutoDisable;
    return EnvOverride::none;
}

bool guiTransportEligible(const Environment& env, bool isDebug, std::string_view buildSource,
                          std::string_view version) {
    const EnvOverride decision = decideOverride(env);
    if (decision == EnvOverride::forceOff || decision == EnvOverride::ciAutoDisable) return false;
    const bool developmentBuild = isDebug || buildSource.starts_with("dev-") || buildSource.starts_with("swiftpm-") ||
                                  version == "0.0.0" || version == "dev";
    return !developmentBuild || decision == EnvOverride::forceOn;
}

bool guiEnabled(bool preferenceEnabled, const Environment& env, bool isDebug, std::string_view buildSource,
                std::string_view version) {
    return preferenceEnabled && guiTransportEligible(env, isDebug, buildSource, version);
}

bool sharedPreferenceEnabled() { return AppPreferences::isTelemetryEnabled(AppPaths::appDefaults(std::nullopt)); }

bool isDebugBuild() {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

bool currentGUITransportEligible() {
    const BuildIdentity identity = BuildIdentity::current();
    return guiTransportEligible(processEnvironment(), isDebugBuild(), identity.buildSource, identity.version);
}

bool currentGUIEnabled() {
    if (!AppPreferences::isTelemetryEnabled(AppPaths::sharedAppDefaults())) return false;
    return currentGUITransportEligible();
}

}  // namespace tolvane::TelemetryPolicy
