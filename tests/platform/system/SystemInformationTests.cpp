#include "platform/system/SystemInformation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(SystemInformation, OSReleaseValues) {
    const std::string text =
        "NAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\nBUILD_ID=  \"2024.1\"  \nVERSION_ID=\"99\"\n"
        "EMPTY=\nHALF=\"x\nID_LIKE_SUFFIX=no\nPRETTY_NAME=\"A = B\"";
    struct Row {
        std::string key;
        std::optional<std::string> value;
    };
    for (const Row& row : std::vector<Row>{
             {"NAME", "Debian GNU/Linux"},
             {"VERSION_ID", "12"},  // the first line wins
             {"ID", "debian"},      // not ID_LIKE_SUFFIX
             {"BUILD_ID", "2024.1"},
             {"EMPTY", ""},
             {"HALF", "\"x"},  // quotes only in matching pairs
             {"PRETTY_NAME", "A = B"},  // the last line has no line feed
             {"VERSION", std::nullopt},
             {"MISSING", std::nullopt},
         }) {
        EXPECT_EQ(osReleaseValue(text, row.key), row.value) << row.key;
    }
    EXPECT_EQ(osReleaseValue("", "ID"), std::nullopt);
}

TEST(SystemInformation, CPUInfoValues) {
    const std::string text =
        "processor\t: 0\nmodel name\t: AMD EPYC 7B13\nflags\t\t: fpu vme\n\nprocessor\t: 1\nmodel name\t:\n"
        "Hardware : BCM2835\nno colon here\n model name : padded ";
    EXPECT_EQ(cpuInfoValues(text, "model name"), (std::vector<std::string>{"AMD EPYC 7B13", "", "padded"}));
    EXPECT_EQ(cpuInfoValues(text, "Hardware"), (std::vector<std::string>{"BCM2835"}));
    EXPECT_EQ(cpuInfoValues(text, "processor"), (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(cpuInfoValues(text, "model").empty());
    EXPECT_TRUE(cpuInfoValues("", "model name").empty());
}

TEST(SystemInformation, LiveFactsOfThisMachineAndProcess) {
    const auto kernel = kernelIdentity();
    ASSERT_TRUE(kernel.has_value());
    EXPECT_FALSE(kernel->release.empty());
    EXPECT_FALSE(kernel->machine.empty());
    EXPECT_TRUE(readCPUInfo().has_value());

    const auto counts = processorCounts();
    EXPECT_GE(counts.online, 1);
    EXPECT_GE(counts.configured, counts.online);
    EXPECT_GT(physicalMemoryBytes(), 0u);

    const auto current = residentMemoryBytes();
    const auto peak = peakResidentMemoryBytes();
    ASSERT_TRUE(current.has_value());
    ASSERT_TRUE(peak.has_value());
    EXPECT_GT(*current, 0u);
    EXPECT_LT(*current, physicalMemoryBytes());
    EXPECT_GE(*peak, *current / 2);  // sampled separately, never far below
}

}  // namespace
}  // namespace platform
