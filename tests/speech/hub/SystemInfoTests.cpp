#include "speech/hub/ResourceBundle.hpp"
#include "speech/hub/StringUtils.hpp"
#include "speech/hub/SystemInfo.hpp"
#include "speech/hub/ZeroCopyFeatureProvider.hpp"

#include "platform/log/LogSinks.hpp"
#include "speech/core/AppLogger.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace sonarith {
namespace {

TEST(SystemInfoTest, summaryFromHostFacts) {
    SystemInfo::HostFacts facts;
    facts.osVersion = "6.1.0-18-amd64";
    facts.architecture = "x86_64";
    facts.chip = "AMD EPYC 7B13";
    facts.activeProcessors = 6;
    facts.processors = 8;
    facts.physicalMemoryBytes = 24ULL << 30;
    EXPECT_EQ(SystemInfo::summary(facts),
              "Linux 6.1.0-18-amd64, arch=x86_64, chip=AMD EPYC 7B13, cores=6/8, mem=24 GB, rosetta=false");
    facts.chip.reset();
    EXPECT_NE(SystemInfo::summary(facts).find(", chip=UnknownChip, "), std::string::npos);

    const std::string live = SystemInfo::summary();
    EXPECT_EQ(live.rfind("Linux ", 0), 0u) << live;
    EXPECT_NE(live.find(", arch="), std::string::npos);
    EXPECT_NE(live.find(", rosetta=false"), std::string::npos);
}

TEST(SystemInfoTest, chipNameFromCpuinfo) {
    EXPECT_EQ(SystemInfo::chipName("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) "
                                   "CPU @ 2.20GHz\n\nprocessor\t: 1\nmodel name\t: other\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(SystemInfo::chipName("processor : 0\nCPU part : 0xd0c\nHardware : BCM2835\n"), "BCM2835");
    EXPECT_EQ(SystemInfo::chipName("processor : 0\nCPU part : 0xd0c\n"), std::nullopt);
    EXPECT_EQ(SystemInfo::chipName(""), std::nullopt);
    EXPECT_EQ(SystemInfo::chipName("model name\t:   \n"), std::nullopt);
}

TEST(SystemInfoTest, memoryTextInUnitsOf1024) {
    struct Row {
        std::uint64_t bytes;
        std::string text;
    };
    for (const Row& row : std::vector<Row>{{0, "Zero KB"},
                                           {512, "512 bytes"},
                                           {12 * 1024, "12 KB"},
                                           {3 * 1024 * 1024 / 2, "1.5 MB"},
                                           {16ULL << 30, "16 GB"},
                                           {(31ULL << 30) / 2, "15.5 GB"}}) {
        EXPECT_EQ(SystemInfo::memoryByteCountText(row.bytes), row.text) << row.bytes;
    }
}

TEST(SystemInfoTest, residentMemoryIsReadFromTheKernel) {
    const auto current = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current.has_value());
    ASSERT_TRUE(peak.has_value());
    EXPECT_GT(*current, 0u);
    EXPECT_GE(*peak, *current / 2);  // peak is sampled separately; it is never far below
}

TEST(SystemInfoTest, concurrentFirstCallsLogOnce) {
    tolvane::testing::TempState state;
    state.setEnv("TOLVANE_LOG_PRIVATE", "1");
    platform::ScopedLogCapture capture;
    const AppLogger logger("SystemInfoTest");
    // A reporter of its own: the shared one may already have logged in this process.
    SystemInfoReporter reporter;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { reporter.logOnce(logger); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    reporter.logOnce(logger);
    const auto messages = capture.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Host environment: Linux ", 0) == 0; }),
              1);
}

TEST(StringUtilsTest, levenshteinDistance) {
    struct Row {
        std::string a;
        std::string b;
        int distance;
    };
    for (const Row& row : std::vector<Row>{{"", "abc", 3},
                                           {"abcd", "", 4},
                                           {"same", "same", 0},
                                           {"flaw", "lawn", 2},
                                           {"kitten", "sitting", 3},
                                           // One character with a combining accent, and its composed form.
                                           {"cafe\xCC\x81", "caf\xC3\xA9", 0},
                                           {"e\xCC\x81", "x", 1}}) {
        EXPECT_EQ(StringUtils::levenshteinDistance(row.a, row.b), row.distance) << row.a << " / " << row.b;
        EXPECT_EQ(StringUtils::levenshteinDistance(row.b, row.a), row.distance);
    }
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
}

TEST(ZeroCopyFeatureProviderTest, chainSharesTheValue) {
    auto array = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{2, 3},
                                                          platform::MLMultiArrayDataType::float32);
    const ZeroCopyFeatureProvider source({{"encoder", platform::MLFeatureValue::fromMultiArray(array)},
                                          {"length", platform::MLFeatureValue::fromInt64(3)}});
    EXPECT_EQ(ZeroCopyFeatureProvider::chain(source, "missing", "input"), nullptr);

    const auto chained = ZeroCopyFeatureProvider::chain(source, "encoder", "encoder_output");
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->featureNames(), std::set<std::string>{"encoder_output"});
    EXPECT_EQ(chained->featureValue("encoder_output")->multiArrayValue().get(), array.get());
    EXPECT_EQ(chained->featureValue("encoder"), std::nullopt);
}

TEST(ResourceBundleDeathTest, missingBundleStopsWithBothPaths) {
    EXPECT_DEATH((void)ResourceBundle::module(), "could not load resource bundle: from .*Sonarith_Sonarith\\.bundle or ");
}

}  // namespace
}  // namespace sonarith
