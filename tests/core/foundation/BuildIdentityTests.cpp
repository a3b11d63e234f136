#include "core/foundation/BuildIdentity.hpp"
#include "core/foundation/SystemInfo.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

TEST(BuildIdentityTest, BundleValuesWinAndBlankOnesFallBack) {
    const BundleInfo info = {{"CFBundleShortVersionString", std::string("5.1.0")},
                             {"CFBundleVersion", std::string("   ")},
                             {"TolvaneBuildDateUTC", 20250301.0},
                             {"TolvaneBuildSource", std::string(" ci-release ")}};
    const Environment environment = {{"TOLVANE_GIT_COMMIT", " abc123\n"},
                                     {"TOLVANE_BUILD_DATE_UTC", "2025-03-01"},
                                     {"TOLVANE_BUILD_SOURCE", "ignored"}};
    const auto identity = BuildIdentity::make(info, environment, {"/usr/bin/tolvane-cli"}, "/usr/bin");
    EXPECT_EQ(identity.version, "5.1.0");
    EXPECT_EQ(identity.buildNumber, "dev");
    EXPECT_EQ(identity.gitCommit, "abc123");
    EXPECT_EQ(identity.buildDateUTC, "2025-03-01");  // a numeric value counts as absent
    EXPECT_EQ(identity.buildSource, "ci-release");
    EXPECT_EQ(identity.executablePath, "/usr/bin/tolvane-cli");

    const auto bare = BuildIdentity::make({}, {{"TOLVANE_GIT_COMMIT", "  "}}, {}, "/usr/local/bin");
    EXPECT_EQ(bare.version, "dev");
    EXPECT_EQ(bare.gitCommit, "unknown");
    EXPECT_EQ(bare.buildDateUTC, "unknown");
    EXPECT_EQ(bare.executablePath, "unknown");
    EXPECT_EQ(bare.buildSource, "unknown");
}

TEST(BuildIdentityTest, DerivedSource) {
    struct Case {
        const char* executable;
        const char* bundle;
        const char* expected;
    };
    const Case cases[] = {
        {"/src/.build/debug/tolvane-cli", "/Applications/Tolvane.app", "package-build"},
        {"x", "/Applications/X.app", "applications-bundle"},
        {"x", "/Users/a/dist/X.app", "dist-bundle"},
        {"x", "/Users/a/X.app", "app-bundle"},
        {"x", "/usr/local/bin", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildIdentity::derivedSource(c.executable, c.bundle), c.expected) << c.bundle;
}

TEST(BuildIdentityTest, CurrentUsesTheGeneratedVersionAndTheEnvironment) {
    testing::TempState state;
    state.setEnv("TOLVANE_GIT_COMMIT", std::string("feedface1"));
    const auto identity = BuildIdentity::current();
    EXPECT_EQ(identity.version, "5.1.0");
    EXPECT_EQ(identity.gitCommit, "feedface1");
    EXPECT_NE(identity.executablePath, "unknown");
    EXPECT_FALSE(identity.bundlePath.empty());
}

TEST(SystemInfoTest, ChipAndOperatingSystemVersion) {
    EXPECT_EQ(SystemInfo::chipTypeFromCPUInfo("processor\t: 0\nmodel name\t: AMD EPYC 7B13\nflags\t: fpu\n"),
              "AMD EPYC 7B13");
    EXPECT_EQ(SystemInfo::chipTypeFromCPUInfo("processor\t: 0\n"), "Unknown");
    EXPECT_EQ(SystemInfo::chipTypeFromCPUInfo("model name\t:\n"), "");
    EXPECT_EQ(SystemInfo::operatingSystemVersion("NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64"), "12.0.0");
    EXPECT_EQ(SystemInfo::operatingSystemVersion("VERSION_ID=22.04\n", ""), "22.4.0");
    EXPECT_EQ(SystemInfo::operatingSystemVersion("NAME=Arch\n", "6.8.2-arch1-1"), "6.8.2");
    EXPECT_FALSE(SystemInfo::current().chipType.empty());
}

TEST(SystemInfoTest, SummaryAndJSONRoundTrip) {
    const SystemInfo info{"5.1.0", "42", "abc1234", "dist-bundle", "12.0.0", "AMD EPYC"};
    EXPECT_EQ(info.displaySummary(),
              "App Version: 5.1.0 (42)\nGit Commit:  abc1234\nBuild Source: dist-bundle\nmacOS:       12.0.0\n"
              "Chip:        AMD EPYC");
    nlohmann::json value = info.toJSON();
    EXPECT_EQ(value.size(), 6u);
    value["extra"] = 1;
    EXPECT_EQ(SystemInfo::fromJSON(value), info);
    value.erase("chipType");
    EXPECT_THROW((void)SystemInfo::fromJSON(value), SystemInfoDecodingError);
    value["chipType"] = 7;
    EXPECT_THROW((void)SystemInfo::fromJSON(value), SystemInfoDecodingError);
}

}  // namespace
}  // namespace tolvane
