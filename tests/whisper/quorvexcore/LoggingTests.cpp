#include "whisper/quorvexcore/Logging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

namespace quorvexcore {
namespace {

using Level = Logging::LogLevel;

// Puts the shared logger back the way the process starts with it.
class LoggingTests : public ::testing::Test {
protected:
    void TearDown() override {
        Logging::shared().setLogLevel(Level::none);
        Logging::shared().setLoggingCallback(nullptr);
    }

    // Installs a callback that keeps what it receives.
    void collectMessages() {
        Logging::shared().setLoggingCallback([this](const std::string& message) { messages.push_back(message); });
    }

    static void logOneOfEach() {
        Logging::debug("d");
        Logging::info("i");
        Logging::error("e");
    }

    tolvane::testing::TempState state;
    std::vector<std::string> messages;
};

TEST_F(LoggingTests, TheLevelDecidesWhichMessagesPass) {
    const struct {
        Level level;
        std::vector<std::string> passed;
    } cases[] = {
        {Level::none, {}},
        {Level::error, {"e"}},
        {Level::info, {"i", "e"}},
        {Level::debug, {"d", "i", "e"}},
    };
    collectMessages();
    EXPECT_EQ(Logging::shared().logLevel(), Level::none);  // the level a process starts with
    for (const auto& testCase : cases) {
        messages.clear();
        Logging::shared().setLogLevel(testCase.level);
        logOneOfEach();
        logCurrentMemoryUsage("After loadAudio function");
        auto expected = testCase.passed;
        if (testCase.level == Level::debug) {
            // "<label> - Memory usage: <MiB> MB"
            ASSERT_EQ(messages.size(), 4u);
            const std::string prefix = "After loadAudio function - Memory usage: ";
            const std::string line = messages.back();
            ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(" MB")) << line;
            const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 3);
            EXPECT_FALSE(number.empty());
            EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
            messages.pop_back();
        }
        EXPECT_EQ(messages, expected) << rawValue(testCase.level);
    }
}

TEST_F(LoggingTests, NothingIsRenderedOrWrittenBelowTheLevel) {
    platform::ScopedLogCapture log;
    bool called = false;
    Logging::shared().setLoggingCallback([&](const std::string&) { called = true; });
    logOneOfEach();
    Logging::info({"a", 1, 2.5});
    EXPECT_FALSE(called);
    Logging::shared().setLoggingCallback(nullptr);
    logOneOfEach();
    EXPECT_TRUE(log.records().empty());
}

TEST_F(LoggingTests, ItemsAreJoinedWithTheSeparatorAndTheTerminatorIsDropped) {
    collectMessages();
    Logging::shared().setLogLevel(Level::debug);
    Logging::debug({"a", "b"}, " ");
    Logging::info({"a", "b"}, ", ", "!\n");
    Logging::error({"Decoded", 12, "tokens in", 0.25, "s, fallback", false});
    Logging::debug({2.0f, std::uint64_t{7}, -3}, "|");
    EXPECT_EQ(messages, (std::vector<std::string>{"a b", "a, b", "Decoded 12 tokens in 0.25 s, fallback false",
                                                  "2.0|7|-3"}));
}

TEST_F(LoggingTests, WithoutACallbackMessagesGoToTheSystemLogAtTheirLevel) {
    platform::ScopedLogCapture log;
    Logging::shared().setLogLevel(Level::debug);
    Logging::debug("Early stopping");
    Logging::error({"Early stop flag not found for window:", "X"});
    Logging::shared().log({"fault", "line"}, "-", "\n", platform::LogLevel::fault);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "Early stopping");
    EXPECT_EQ(records[0].level, platform::LogLevel::debug);
    EXPECT_EQ(records[1].message, "Early stop flag not found for window: X");
    EXPECT_EQ(records[1].level, platform::LogLevel::error);
    EXPECT_EQ(records[2].message, "fault-line");  // log() itself makes no level check
    for (const auto& record : records) {
        EXPECT_EQ(record.subsystem, "com.quorvex.quorvexcore");
        EXPECT_EQ(record.category, "Quorvex");
    }
}

TEST_F(LoggingTests, TheCallbackIsCalledWithoutALockSoItMayReplaceItself) {
    Logging::shared().setLogLevel(Level::info);
    std::atomic<int> calls = 0;
    Logging::shared().setLoggingCallback([&](const std::string&) {
        ++calls;
        Logging::shared().setLoggingCallback([&](const std::string&) { calls += 100; });
    });
    Logging::info("first");
    Logging::info("second");
    EXPECT_EQ(calls.load(), 101);
    // Logging from several threads while the callback is swapped.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0 && i % 20 == 0) Logging::shared().setLoggingCallback([](const std::string&) {});
                Logging::info({"thread", t, i});
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

TEST_F(LoggingTests, LogLevelsFromRawValues) {
    const struct {
        int raw;
        std::optional<Level> level;
    } cases[] = {{0, std::nullopt}, {1, Level::debug},        {2, Level::info},         {3, Level::error},
                 {4, Level::none},  {5, std::nullopt},        {-1, std::nullopt}};
    for (const auto& testCase : cases) EXPECT_EQ(fromRaw<Level>(testCase.raw), testCase.level) << testCase.raw;
}

TEST_F(LoggingTests, TimingLines) {
    EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 3, 3000), " 1500.00 ms /      3 runs (  500.00 ms/run) 50.00%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 0, 3000), " 1500.00 ms /      0 runs (    0.00 ms/run) 50.00%");
    // A stage longer than every field width widens its field.
    EXPECT_EQ(Logging::formatTimeWithPercentage(123456.789, 1234567, 1000),
              "123456789.00 ms / 1234567 runs (  100.00 ms/run) 12345678.90%");
    // A pipeline of no duration divides by zero: the C library's texts, a NaN
    // without a sign.
    EXPECT_EQ(Logging::formatTimeWithPercentage(0, 1, 0), "    0.00 ms /      1 runs (    0.00 ms/run)   nan%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(1, 1, 0), " 1000.00 ms /      1 runs ( 1000.00 ms/run)   inf%");
}

TEST_F(LoggingTests, MemoryUsageIsTheResidentSizeInMiB) {
    const std::uint64_t mebibytes = getMemoryUsage();
    EXPECT_GT(mebibytes, 0u);  // a sanitized test program holds far more than one MiB
    EXPECT_LT(mebibytes, std::uint64_t{1} << 24);  // whole MiB, not bytes
}

TEST_F(LoggingTests, SignpostsOfTheLyreboxStagesAreOffUntilEnabled) {
    platform::ScopedLogCapture log;
    auto& signposter = Logging::TranscribeTask::signposter();
    EXPECT_EQ(signposter.subsystem(), "com.quorvex.lyrebox");
    EXPECT_EQ(signposter.category(), "TranscribeTask");
    EXPECT_EQ(Logging::AudioEncoding::signposter().category(), "AudioEncoding");
    EXPECT_EQ(Logging::FeatureExtractor::signposter().category(), "FeatureExtractor");

    const auto quiet = Logging::beginSignpost("TranscribeAudio", signposter);
    Logging::endSignpost("TranscribeAudio", quiet, signposter);
    EXPECT_TRUE(log.records().empty());

    signposter.setEnabled(true);
    const auto interval = Logging::beginSignpost("Decode", signposter);
    Logging::endSignpost("Decode", interval, signposter);
    Logging::endSignpost("Decode", interval, signposter);
    signposter.setEnabled(false);

    const std::string id = std::to_string(interval.id().rawValue);
    std::vector<std::string> messages;
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.subsystem, "com.quorvex.lyrebox");
        EXPECT_EQ(record.category, "TranscribeTask");
        messages.push_back(record.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "signpost_begin name=Decode id=" + id,
                            "signpost_end name=Decode id=" + id,
                            "signpost_end name=Decode id=" + id + " message=[Error] Interval already ended",
                        }));
    // Signposts do not depend on the logger's level, which is still none.
    EXPECT_EQ(Logging::shared().logLevel(), Level::none);
}

}  // namespace
}  // namespace quorvexcore
