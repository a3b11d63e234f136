#include "whisper/quorvexcore/ProcessInfo.hpp"
#include "whisper/quorvexcore/Utilities.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/TempState.hpp"

namespace quorvexcore {
namespace {

// Tokens as words separated by spaces.
std::vector<int> utilitiesTestWords(std::string_view text) {
    std::istringstream words{std::string(text)};
    std::vector<int> tokens;
    for (std::string word; words >> word;) tokens.push_back(static_cast<int>(tokens.size()));
    return tokens;
}

TEST(Utilities, Rounding) {
    const struct {
        float value;
        int places;
        float expected;
    } cases[] = {{2.5f, 0, 3.0f}, {-2.5f, 0, -3.0f}, {0.125f, 2, 0.13f}, {-0.0004f, 3, -0.0f}, {1.23456f, 3, 1.235f}};
    for (const auto& testCase : cases) {
        EXPECT_EQ(rounded(testCase.value, testCase.places), testCase.expected) << testCase.value;
    }
}

TEST(Utilities, Lists) {
    const std::vector<int> numbers{1, 2, 3, 4, 5};
    EXPECT_EQ(batched(numbers, 2), (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(batched(numbers, 5), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
    EXPECT_EQ(batched(numbers, 16), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
    EXPECT_TRUE(batched(std::vector<int>{}, 2).empty());
    EXPECT_TRUE(batched(numbers, 0).empty());
    EXPECT_TRUE(batched(numbers, -1).empty());

    EXPECT_EQ(orderedSet(std::vector<std::string>{"a", "b", "a", "c", "b"}), (std::vector<std::string>{"a", "b", "c"}));

    const std::vector<std::string> names{"base", "large-v3", "openai_whisper-large-v2/", "a/b", ".hidden"};
    EXPECT_EQ(matching(names, "*large*"), (std::vector<std::string>{"large-v3", "openai_whisper-large-v2/"}));
    EXPECT_EQ(matching(names, "*"), names);  // "*" also matches "/" and a leading "."
    EXPECT_EQ(matching(names, "?/?"), (std::vector<std::string>{"a/b"}));
    EXPECT_TRUE(matching(names, "tiny*").empty());
}

TEST(Utilities, TrimmingFromTheEnd) {
    const struct {
        std::string text;
        std::string character;
        int upto;
        std::string expected;
    } cases[] = {
        {"models/", "/", 1, "models"},   {"models//", "/", 1, "models/"}, {"models//", "/", 5, "models"},
        {"models/", "/", 0, "models/"},  {"models/", "/", -1, "models/"}, {"", "/", 1, ""},
        {"///", "/", 9, ""},             {"models", "/", 1, "models"},
        // A character is what the reader sees: "e" plus a combining accent is not "e".
        {"cafe\u0301", "e", 1, "cafe\u0301"}, {"ab\u00e9\u00e9", "\u00e9", 1, "ab\u00e9"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(trimmingFromEnd(testCase.text, testCase.character, testCase.upto), testCase.expected)
            << testCase.text << " " << testCase.upto;
    }
}

TEST(Utilities, LastNaturalBoundary) {
    const std::string text = "Hello there. How are";
    const struct {
        std::string text;
        std::int64_t minTokenCount;
        std::optional<std::string> expected;
    } cases[] = {
        {text, 2, "Hello there."},
        {text, 3, "Hello there. How"},  // the strong break is too short, there is no weak one, the last space
        {text, 5, std::nullopt},
        {"One, two; three four", 2, "One, two;"},         // the last weak break
        {"One. Two, three four five", 2, "One. Two,"},    // a short strong break gives way to a weak one
        {"One! Two? Three", 2, "One! Two?"},              // only the last strong break is tried
        {"First line\nsecond", 2, "First line"},          // a line feed is a strong break, trimmed away
        {"Well \u2013 maybe so", 1, "Well \u2013"},       // the en dash is a weak break
        {"One, two; three four", 3, "One, two; three"},  // the weak break is too short: the last space
        {"word", 1, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(lastNaturalBoundary(testCase.text, testCase.minTokenCount, utilitiesTestWords), testCase.expected)
            << testCase.text << " / " << testCase.minTokenCount;
    }
}

TEST(Utilities, AbsolutePaths) {
    tolvane::testing::TempState state;
    const std::string home = state.home().native();
    const std::string current = std::filesystem::current_path().native();
    EXPECT_EQ(resolveAbsolutePath("~/a"), home + "/a");
    EXPECT_EQ(resolveAbsolutePath("~"), home);
    EXPECT_EQ(resolveAbsolutePath("/usr/share/models"), "/usr/share/models");
    EXPECT_EQ(resolveAbsolutePath("b"), current + "/b");
    EXPECT_EQ(resolveAbsolutePath("b/c/"), current + "/b/c");
    EXPECT_EQ(resolveAbsolutePath("~root/x"), "/root/x");
    EXPECT_EQ(resolveAbsolutePath("~no-such-user-here/x"), current + "/~no-such-user-here/x");
    state.setEnv("HOME", "/");
    EXPECT_EQ(resolveAbsolutePath("~/a"), "/a");
}

TEST(ProcessInfo, NamedSystemValuesFromASource) {
    const std::string cpuInfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Test CPU @ 2.00GHz\n"
        "cpu cores\t: 2\n\nprocessor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
        "model name\t: Test CPU @ 2.00GHz\ncpu cores\t: 2\n";
    const ProcessInfo::SystemValueSource source{
        .productName = [] { return std::optional<std::string>("Lab Machine 3"); },
        .cpuInfo = [&] { return std::optional<std::string>(cpuInfo); },
    };
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"hw.model", "Lab Machine 3"},
        {"machdep.cpu.brand_string", "Test CPU @ 2.00GHz"},
        {"machdep.cpu.vendor", "GenuineIntel"},
        {"machdep.cpu.family", "6"},
        {"machdep.cpu.core_count", "2"},
        {"machdep.cpu.thread_count", "2"},
        {"kern.no.such.value", ""},
        {"", ""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ProcessInfo::stringFromSysctl(testCase.name, source), testCase.expected) << testCase.name;
    }

    // Unreadable values, a NUL inside a value and ill-formed UTF-8.
    const ProcessInfo::SystemValueSource unreadable{.productName = [] { return std::optional<std::string>(); },
                                                    .cpuInfo = [] { return std::optional<std::string>(); }};
    EXPECT_EQ(ProcessInfo::stringFromSysctl("hw.model", unreadable), "");
    EXPECT_EQ(ProcessInfo::stringFromSysctl("machdep.cpu.thread_count", unreadable), "");
    const ProcessInfo::SystemValueSource odd{
        .productName = [] { return std::optional<std::string>(std::string("Model\0junk", 10)); },
        .cpuInfo = [] { return std::optional<std::string>("model name : A\xff" "B\n"); },
    };
    EXPECT_EQ(ProcessInfo::stringFromSysctl("hw.model", odd), "Model");
    EXPECT_EQ(ProcessInfo::stringFromSysctl("machdep.cpu.brand_string", odd), "A\uFFFDB");

    // This machine's values are read once and kept.
    EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel());
    EXPECT_EQ(ProcessInfo::hwModel(), ProcessInfo::stringFromSysctl("hw.model"));
    EXPECT_EQ(ProcessInfo::threads(), ProcessInfo::stringFromSysctl("machdep.cpu.thread_count"));
    EXPECT_FALSE(ProcessInfo::threads().empty());
}

}  // namespace
}  // namespace quorvexcore
