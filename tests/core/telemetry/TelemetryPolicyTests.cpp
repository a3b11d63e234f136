#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryPolicy.hpp"
#include "tests/support/CapturingTelemetry.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using TelemetryPolicy::EnvOverride;

TEST(TelemetryPolicy, EnvironmentDecision) {
    const std::vector<std::pair<TelemetryPolicy::Environment, EnvOverride>> cases = {
        {{}, EnvOverride::none},
        {{{"TOLVANE_TELEMETRY", "  oFF \n"}}, EnvOverride::forceOff},
        {{{"TOLVANE_TELEMETRY", "YES"}}, EnvOverride::forceOn},
        {{{"TOLVANE_TELEMETRY", "maybe"}}, EnvOverride::none},
        {{{"TOLVANE_TELEMETRY", ""}}, EnvOverride::none},
        {{{"TOLVANE_TELEMETRY", "1"}, {"DO_NOT_TRACK", "1"}, {"CI", "true"}}, EnvOverride::forceOn},
        {{{"TOLVANE_TELEMETRY", "maybe"}, {"DO_NOT_TRACK", "1"}}, EnvOverride::forceOff},
        {{{"DO_NOT_TRACK", "true"}}, EnvOverride::none},
        {{{"DO_NOT_TRACK", "yes"}}, EnvOverride::none},
        {{{"DO_NOT_TRACK", " 1"}}, EnvOverride::forceOff},
        {{{"CI", "false"}, {"GITHUB_ACTIONS", "true"}}, EnvOverride::ciAutoDisable},
        {{{"CI", "0"}}, EnvOverride::none},
        {{{"CI", "no"}}, EnvOverride::none},
        {{{"CI", "OFF"}}, EnvOverride::none},
        {{{"CI", ""}}, EnvOverride::none},
        {{{"CI", "yes"}}, EnvOverride::ciAutoDisable},
        {{{"JENKINS_URL", "http://jenkins.local/"}}, EnvOverride::ciAutoDisable},
        {{{"TEAMCITY_VERSION", "2024.1"}}, EnvOverride::ciAutoDisable},
    };
    for (const auto& [env, expected] : cases) {
        std::string label;
        for (const auto& [k, v] : env) label += k + "=" + v + " ";
        EXPECT_EQ(TelemetryPolicy::decideOverride(env), expected) << label;
    }
}

TEST(TelemetryPolicy, DevelopmentBuildsNeedForceOn) {
    const TelemetryPolicy::Environment none, on{{"TOLVANE_TELEMETRY", "on"}}, off{{"TOLVANE_TELEMETRY", "off"}};
    EXPECT_TRUE(TelemetryPolicy::guiTransportEligible(none, false, "package-build", "5.1.0"));
    EXPECT_FALSE(TelemetryPolicy::guiTransportEligible(none, false, "package-build", "0.0.0"));
    EXPECT_FALSE(TelemetryPolicy::guiTransportEligible(none, false, "dev-local", "5.1.0"));
    EXPECT_FALSE(TelemetryPolicy::guiTransportEligible(none, true, "package-build", "5.1.0"));
    EXPECT_TRUE(TelemetryPolicy::guiTransportEligible(on, false, "dev-local", "0.0.0"));
    EXPECT_FALSE(TelemetryPolicy::guiTransportEligible(off, false, "package-build", "5.1.0"));
    EXPECT_FALSE(TelemetryPolicy::guiEnabled(false, on, false, "package-build", "5.1.0"));
    EXPECT_TRUE(TelemetryPolicy::guiEnabled(true, none, false, "package-build", "5.1.0"));
}

using testing::CapturingTelemetry;

TEST(Telemetry, FacadeDropsUntilConfiguredThenReachesTheInstalledService) {
    Telemetry::configure(nullptr);
    Telemetry::send(TelemetryEventSpec::AppLaunched{});
    Telemetry::flush();
    auto first = std::make_shared<CapturingTelemetry>();
    auto second = std::make_shared<CapturingTelemetry>();
    Telemetry::configure(first);
    Telemetry::send(TelemetryEventSpec::AppLaunched{});
    Telemetry::configure(second);
    Telemetry::send(TelemetryEventSpec::AppLaunched{});
    Telemetry::flush();
    EXPECT_EQ(first->count(), 1U);
    EXPECT_EQ(first->flushCount(), 0);
    EXPECT_EQ(second->count(), 1U);
    EXPECT_EQ(second->flushCount(), 1);
    Telemetry::configure(nullptr);
    EXPECT_TRUE(NoOpTelemetryService().sendAndFlush(TelemetryEventSpec::AppLaunched{}));
}

}  // namespace
}  // namespace tolvane
