#include "platform/log/LogSinks.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/Logger.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/LockHolder.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using platform::LogLevel;
using tolvane::testing::TempState;

namespace {

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

platform::LogRecord record(std::string message) {
    return {LogLevel::notice, "com.tolvane.core", "Test", std::move(message), std::chrono::system_clock::now()};
}

}  // namespace

TEST(Logger, FormatsEventAndFieldsAndRedactsPrivateValues) {
    TempState state;
    state.setEnv("TOLVANE_LOG_PRIVATE", std::nullopt);
    const std::string name = "parakeet";
    const fs::path path = "/models/secret name";
    const auto message = [&] {
        return platform::formatLogMessage(
            "model_loaded", {{"name", name},
                             {"path", platform::privateValue(path)},
                             {"count", 3},
                             {"offset", -7L},
                             {"bytes", std::uint64_t{18446744073709551615ULL}},
                             {"seconds", 2.0},
                             {"ratio", 0.9f},
                             {"tiny", 1e-05},
                             {"ok", true},
                             {"token", platform::privateValue(std::string("abc"))},
                             {"attempt", platform::privateValue(4)}});
    };
    EXPECT_EQ(message(),
              "model_loaded name=parakeet path=<private> count=3 offset=-7 bytes=18446744073709551615 seconds=2.0 "
              "ratio=0.9 tiny=1e-05 ok=true token=<private> attempt=<private>");

    for (const char* notOn : {"0", "true", ""}) {
        state.setEnv("TOLVANE_LOG_PRIVATE", std::string(notOn));
        EXPECT_NE(message().find("path=<private>"), std::string::npos) << notOn;
    }
    state.setEnv("TOLVANE_LOG_PRIVATE", std::string("1"));
    EXPECT_EQ(message(),
              "model_loaded name=parakeet path=/models/secret name count=3 offset=-7 bytes=18446744073709551615 "
              "seconds=2.0 ratio=0.9 tiny=1e-05 ok=true token=abc attempt=4");
    EXPECT_EQ(platform::formatLogMessage("bare_event", {}), "bare_event");
}

TEST(Logger, LevelsFilterAndRecordsCarryIdentity) {
    TempState state;
    platform::ScopedLogCapture capture(LogLevel::info);
    const platform::Logger logger("com.tolvane.core", "STTRuntime");
    EXPECT_FALSE(logger.isEnabled(LogLevel::debug));
    EXPECT_TRUE(logger.isEnabled(LogLevel::info));
    logger.debug("hidden");
    logger.info("a");
    logger.notice("b");
    logger.warning("c");
    logger.error("d");
    logger.fault("e", {{"key", "value"}});

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 5u);
    const std::vector<LogLevel> levels{LogLevel::info, LogLevel::notice, LogLevel::warning, LogLevel::error,
                                       LogLevel::fault};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].level, levels[i]);
        EXPECT_EQ(records[i].subsystem, "com.tolvane.core");
        EXPECT_EQ(records[i].category, "STTRuntime");
    }
    EXPECT_EQ(records.back().message, "e key=value");
}

TEST(Logger, DefaultSinkWritesTheInstalledLogFileAndNeverStdout) {
    TempState state;
    const platform::Logger logger("com.tolvane", "ThumbnailCache");
    // Without a provider there is no log file.
    platform::setLogFilePathProvider({});
    EXPECT_EQ(platform::defaultLogFilePath(), std::nullopt);

    const fs::path expected = state.root() / "somewhere" / "tolvane.log";
    platform::setLogFilePathProvider([expected] { return std::optional<fs::path>(expected); });
    ::testing::internal::CaptureStdout();
    logger.notice("cache_cleared", {{"entries", 12}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    platform::setLogFilePathProvider({});

    const auto lines = linesOf(expected);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("notice com.tolvane/ThumbnailCache: cache_cleared entries=12"), std::string::npos)
        << lines[0];
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLogSink, RotatesOnceWhenTheCapIsReached) {
    TempState state;
    const fs::path path = state.root() / "logs" / "app.log";
    platform::FileLogSink sink(path, 400);
    const std::size_t lineLength = platform::FileLogSink::formatLine(record("line 000")).size();
    for (int i = 0; i < 30; ++i) {
        char message[32];
        std::snprintf(message, sizeof message, "line %03d", i);
        sink.write(record(message));
    }
    const auto current = linesOf(path);
    const auto rotated = linesOf(path.string() + ".1");
    EXPECT_LE(fs::file_size(path), 400u);
    EXPECT_LE(fs::file_size(path.string() + ".1"), 400u);
    EXPECT_FALSE(fs::exists(path.string() + ".2"));
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(rotated.empty());
    // The newest lines are in the file, the ones before them in ".1", in order.
    EXPECT_NE(current.back().find("line 029"), std::string::npos);
    const std::size_t perFile = 400 / lineLength;
    EXPECT_EQ(rotated.size(), perFile);
    const int firstInCurrent = 30 - static_cast<int>(current.size());
    char expected[32];
    std::snprintf(expected, sizeof expected, "line %03d", firstInCurrent - 1);
    EXPECT_NE(rotated.back().find(expected), std::string::npos) << rotated.back();
}

TEST(FileLogSink, RotationGivesUpOnALockHeldElsewhereAndKeepsAppending) {
    TempState state;
    const fs::path path = state.root() / "logs" / "app.log";
    platform::FileLogSink sink(path, 400);
    sink.write(record("first"));

    platform::ChildProcess holder(tolvane::testing::lockHolderProcess(path.string() + ".lock"));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !platform::LockFile(path.string() + ".lock").tryLock(); }));

    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) sink.write(record("more " + std::to_string(i)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "one bounded wait, not one per record";
    EXPECT_FALSE(fs::exists(path.string() + ".1"));
    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 32u);
    const auto skipped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("error com.tolvane.platform/Log: log_rotation_skipped reason=timedOut errno=") !=
               std::string::npos;
    });
    EXPECT_EQ(skipped, 1);
    EXPECT_NE(lines.back().find("more 29"), std::string::npos);
}

TEST(FileLogSink, EscapesControlCharactersSoEachRecordIsOneLine) {
    TempState state;
    const fs::path path = state.root() / "app.log";
    platform::FileLogSink sink(path);
    sink.write(record("two\nlines\tand\x01 bell, \xc2\x9b csi, \xc3\xa9 stays"));
    EXPECT_EQ(linesOf(path).size(), 1u);
    EXPECT_NE(fileText(path).find("two\\nlines\\tand\\x01 bell, \\u009b csi, \xc3\xa9 stays\n"), std::string::npos)
        << fileText(path);
}

TEST(FileLogSink, SharedByThreadsAndProcessesWithoutTornLines) {
    TempState state;
    const fs::path path = state.root() / "shared.log";
    const auto writeMany = [&](const std::string& tag) {
        platform::FileLogSink sink(path);
        for (int i = 0; i < 200; ++i) sink.write(record(tag + " " + std::string(100, 'x') + " " + std::to_string(i)));
    };
    const pid_t child = ::fork();
    if (child == 0) {
        writeMany("child");
        ::_exit(0);
    }
    std::thread a(writeMany, "threadA");
    std::thread b(writeMany, "threadB");
    a.join();
    b.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));

    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 600u);
    std::map<std::string, int> perTag;
    for (const auto& line : lines) {
        const auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string message = line.substr(colon + 2);
        const std::string tag = message.substr(0, message.find(' '));
        EXPECT_EQ(message.find(std::string(100, 'x')), tag.size() + 1) << line;
        ++perTag[tag];
    }
    EXPECT_EQ(perTag, (std::map<std::string, int>{{"child", 200}, {"threadA", 200}, {"threadB", 200}}));
}
