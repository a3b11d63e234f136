#include <gtest/gtest.h>

#include <cctype>

#include "platform/log/LogSinks.hpp"
#include "speech/core/AppLogger.hpp"
#include "tests/speech/core/StderrCapture.hpp"
#include "tests/support/TempState.hpp"

using sonarith::AppLogger;
using Level = AppLogger::Level;

namespace {

class AppLoggerTests : public ::testing::Test {
protected:
    void SetUp() override { state.setEnv("TOLVANE_LOG_PRIVATE", "1"); }
    void TearDown() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setDefaultSubsystem("com.ketterby");
    }

    // Lines written on standard error while `body` runs.
    template <typename Body>
    std::vector<std::string> stderrLines(Body body) {
        tolvane::testing::StderrCapture capture(state.tmp() / "stderr.txt");
        body();
        const std::string text = capture.text();
        capture.restore();
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    tolvane::testing::TempState state;
};

// "[HH:mm:ss.SSS] " followed by the rest.
std::string withoutTime(const std::string& line) {
    const std::string pattern = "[dd:dd:dd.ddd] ";
    if (line.size() < pattern.size()) return "<short>" + line;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool ok = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == pattern[i];
        if (!ok) return "<bad time>" + line;
    }
    return line.substr(pattern.size());
}

}  // namespace

TEST_F(AppLoggerTests, DefaultsMirrorWarningsAndWorseAndMapSystemLogTypes) {
    platform::ScopedLogCapture log;
    AppLogger logger("ASR");
    const auto lines = stderrLines([&] {
        logger.debug("d");
        logger.info("i");
        logger.notice("n");
        logger.warning("w");
        logger.error("e");
        logger.fault("f");
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(withoutTime(lines[0]), "[WARN] [Sonarith.ASR] w");
    EXPECT_EQ(withoutTime(lines[1]), "[ERROR] [Sonarith.ASR] e");
    EXPECT_EQ(withoutTime(lines[2]), "[FAULT] [Sonarith.ASR] f");

    const auto records = log.records();
    ASSERT_EQ(records.size(), 6u);
    const std::vector<platform::LogLevel> types = {platform::LogLevel::debug,  platform::LogLevel::info,
                                                   platform::LogLevel::notice, platform::LogLevel::error,
                                                   platform::LogLevel::error,  platform::LogLevel::fault};
    const std::vector<std::string> messages = {"d", "i", "n", "w", "e", "f"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].level, types[i]);
        EXPECT_EQ(records[i].message, messages[i]);
        EXPECT_EQ(records[i].subsystem, "com.ketterby");
        EXPECT_EQ(records[i].category, "ASR");
    }
}

TEST_F(AppLoggerTests, MinimumLevelAndMirrorSwitch) {
    platform::ScopedLogCapture log;
    AppLogger logger("Diarizer");
    AppLogger::setMinimumLevel(Level::error);
    auto lines = stderrLines([&] {
        logger.warning("dropped");
        logger.error("kept");
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutTime(lines[0]), "[ERROR] [Sonarith.Diarizer] kept");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "kept");

    AppLogger::setMinimumLevel(Level::debug);
    AppLogger::setMirrorsToConsole(false);
    lines = stderrLines([&] {
        logger.warning("quiet");
        logger.fault("quiet");
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(log.records().size(), 3u);
}

TEST_F(AppLoggerTests, ControlCharactersAreEscapedAndCategoriesMayBeEmpty) {
    AppLogger empty("");
    // A listed name carrying an OSC 52 clipboard write, a C1 CSI and a line break.
    const auto lines = stderrLines([&] { empty.warning("file \x1b]52;c;aGk=\x07 \xc2\x9b" "2J first\nsecond"); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutTime(lines[0]), "[WARN] [Sonarith.] file \\x1b]52;c;aGk=\\x07 \\u009b2J first\\nsecond");
    EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
    EXPECT_EQ(sonarith::appLoggerMirrorLine("14:03:07.250", Level::warning, "ASR", "x"),
              "[14:03:07.250] [WARN] [Sonarith.ASR] x\n");
}

TEST_F(AppLoggerTests, SystemLogEntriesArePrivateUnlessShown) {
    state.setEnv("TOLVANE_LOG_PRIVATE", std::nullopt);
    platform::ScopedLogCapture log;
    AppLogger::setMirrorsToConsole(false);
    AppLogger("Hub").info("/Users/ada/secret.wav");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "<private>");
}

TEST_F(AppLoggerTests, LevelsAndSubsystems) {
    EXPECT_EQ(tolvane::fromRaw<Level>(3), Level::warning);
    EXPECT_FALSE(tolvane::fromRaw<Level>(6).has_value());
    EXPECT_FALSE(tolvane::fromRaw<Level>(-1).has_value());
    EXPECT_GT(Level::warning, Level::notice);
    EXPECT_EQ(Level::warning, Level::warning);

    AppLogger before("Cache");
    AppLogger::setDefaultSubsystem("com.example.host");
    AppLogger after("Cache");
    EXPECT_EQ(before.subsystem(), "com.ketterby");
    EXPECT_EQ(after.subsystem(), "com.example.host");
    EXPECT_EQ(AppLogger("com.sonarith.tts", "PocketTtsModelStore").subsystem(), "com.sonarith.tts");
    EXPECT_EQ((AppLogger::Configuration{Level::debug, true}), AppLogger::Configuration{});
}
