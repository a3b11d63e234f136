#include "core/capture/AudioCaptureDiagnostics.hpp"

#include "core/capture/AudioProcessorError.hpp"
#include "core/capture/SystemMediaControllerBuilder.hpp"
#include "core/foundation/AppPaths.hpp"
#include "platform/capture/ScriptedAudioCaptureBackend.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/net/SystemError.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolvane {
namespace {

using testing::TempState;
namespace diagnostics = AudioCaptureDiagnostics;

constexpr const char* kDiagnosticsChildVariable = "TOLVANE_TEST_DIAGNOSTICS_CHILD_LINES";

std::size_t diagnosticsLineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

bool diagnosticsLogged(const platform::ScopedLogCapture& capture, const std::string& text) {
    const auto messages = capture.messages();
    return std::ranges::any_of(messages, [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

class AudioCaptureDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = state_.root() / "diag" / "audio.log";
        state_.setEnv(std::string(diagnostics::logPathVariable), log_.string());
    }
    void TearDown() override { diagnostics::waitForPendingAppends(); }

    TempState state_;
    std::filesystem::path log_;
};

TEST_F(AudioCaptureDiagnosticsTest, LineLayoutWithAndWithoutCorrelation) {
    const Date at = *Date::fromISO8601("2024-05-06T07:08:09.123Z");
    const std::string workflow = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const std::string message = "a\r\nb\nc\rd /home/u/x.wav";
    const std::string expectedPrefix = "2024-05-06T07:08:09.123Z a b c d ";
    const std::string line =
        diagnostics::encodedLogLine(message, at, 42, ObservabilityCaptureCorrelation{workflow, ObservabilityCaptureConsumer::dictation});
    EXPECT_EQ(line, expectedPrefix + "<path> process_id=" + std::to_string(::getpid()) +
                        " process_session=" + Observability::processSessionID() + " uptime_ns=42 workflow_id=" + workflow +
                        " consumer=dictation\n");
    // A workflow that is not a UUID adds neither field; one in lower case stays so.
    const std::string plain =
        diagnostics::encodedLogLine("x", at, 1, ObservabilityCaptureCorrelation{"abc", ObservabilityCaptureConsumer::meeting});
    EXPECT_TRUE(plain.ends_with(" uptime_ns=1\n")) << plain;
    const std::string lower = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    EXPECT_NE(diagnostics::encodedLogLine("x", at, 1, ObservabilityCaptureCorrelation{lower, ObservabilityCaptureConsumer::meeting})
                  .find(" workflow_id=" + lower + " consumer=meeting\n"),
              std::string::npos);
    // Messages are cut to 16,384 characters.
    const std::string longLine = diagnostics::encodedLogLine(std::string(20'000, 'x'), at, 1, std::nullopt);
    EXPECT_EQ(longLine.find(std::string(16'384, 'x') + " process_id="), 24u + 1u);
}

TEST_F(AudioCaptureDiagnosticsTest, FileLocationFollowsTheVariableAtEveryWrite) {
    EXPECT_EQ(diagnostics::diagnosticLogURL(), log_);
    state_.setEnv(std::string(diagnostics::logPathVariable), " \t\n");
    EXPECT_EQ(diagnostics::diagnosticLogURL(), std::filesystem::path(AppPaths::logsDir()) / "dictation-audio.log");
    const std::string leading = " " + (state_.root() / "x.log").string();
    state_.setEnv(std::string(diagnostics::logPathVariable), leading);
    EXPECT_EQ(diagnostics::diagnosticLogURL(), std::filesystem::path(leading));

    state_.setEnv(std::string(diagnostics::logPathVariable), log_.string());
    diagnostics::append("first_line");  // the folder and the file are created
    diagnostics::append("second_line");
    const std::string text = platform::readFile(log_);
    EXPECT_EQ(diagnosticsLineCount(text), 2u);
    EXPECT_NE(text.find(" first_line process_id="), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((log_.string() + ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AudioCaptureDiagnosticsTest, AppendsUpToTheCapThenRotatesOffTheMainThreadAndDefersOnIt) {
    const Date at = *Date::fromISO8601("2024-05-06T07:08:09.123Z");
    const std::string line = diagnostics::encodedLogLine("fill", at, 1, std::nullopt);
    // A file one line short of exactly 5,000,000 bytes: the line is appended
    // on the main thread.
    std::filesystem::create_directories(log_.parent_path());
    const std::size_t filler = diagnostics::diagnosticLogMaxBytes - line.size();
    platform::replaceItem(log_, std::string(filler - 1, 'o') + "\n");
    platform::ScopedLogCapture capture;
    diagnostics::appendEncodedLogLine(line, log_);
    EXPECT_EQ(std::filesystem::file_size(log_), diagnostics::diagnosticLogMaxBytes);
    EXPECT_FALSE(diagnosticsLogged(capture, "audio_diagnostic_write_deferred"));

    // One byte more: on the main thread the line is deferred, then rotated on the queue.
    const std::string next = diagnostics::encodedLogLine("x", at, 2, std::nullopt);
    diagnostics::appendEncodedLogLine(next, log_);
    EXPECT_TRUE(diagnosticsLogged(capture, "audio_diagnostic_write_deferred reason=rotation"));
    diagnostics::waitForPendingAppends();
    const std::string rotated = platform::readFile(log_);
    EXPECT_EQ(rotated, line + next);  // the filler line began before the retained half

    // Off the main thread a rotation happens in place.
    capture.clear();
    platform::replaceItem(log_, std::string(diagnostics::diagnosticLogMaxBytes, 'o'));  // no line feed at all
    std::thread([] { diagnostics::append("worker_line"); }).join();
    EXPECT_FALSE(diagnosticsLogged(capture, "audio_diagnostic_write_deferred"));
    const std::string only = platform::readFile(log_);
    EXPECT_EQ(diagnosticsLineCount(only), 1u);
    EXPECT_NE(only.find(" worker_line process_id="), std::string::npos);
}

TEST(AudioCaptureDiagnosticsSuffixTest, KeepsTheNewestWholeLines) {
    EXPECT_EQ(diagnostics::retainedLogSuffix("abc\n", 0), "");
    EXPECT_EQ(diagnostics::retainedLogSuffix("abc\n", 10), "abc\n");
    EXPECT_EQ(diagnostics::retainedLogSuffix("aa\nbb\ncc\n", 6), "bb\ncc\n");  // starts on a line boundary
    EXPECT_EQ(diagnostics::retainedLogSuffix("aa\nbb\ncc\n", 7), "bb\ncc\n");  // partial line dropped
    EXPECT_EQ(diagnostics::retainedLogSuffix("aaaaaaaa", 4), "");              // no line feed at all
}

TEST_F(AudioCaptureDiagnosticsTest, AMainThreadLineDefersWhileAnotherHolderHasTheFileLock) {
    std::filesystem::create_directories(log_.parent_path());
    platform::LockFile holder(log_.string() + ".lock");
    ASSERT_TRUE(holder.tryLock());
    platform::ScopedLogCapture capture;
    const std::string before = Date().iso8601MillisecondsString();
    diagnostics::append("while_locked");
    EXPECT_TRUE(diagnosticsLogged(capture, "audio_diagnostic_write_deferred reason=lock_contended"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(std::filesystem::exists(log_));  // still waiting for the lock
    holder.unlock();
    diagnostics::waitForPendingAppends();
    const std::string text = platform::readFile(log_);
    ASSERT_NE(text.find(" while_locked process_id="), std::string::npos) << text;
    // It keeps the time of the call, not of the write.
    EXPECT_LE(text.substr(0, 24), Date().iso8601MillisecondsString());
    EXPECT_GE(text.substr(0, 24), before);
}

TEST_F(AudioCaptureDiagnosticsTest, AsyncLinesAreWrittenOnTheQueueWithTheirCorrelation) {
    const std::string workflow = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    diagnostics::appendAsync("async_line", ObservabilityCaptureCorrelation{workflow, ObservabilityCaptureConsumer::meeting});
    diagnostics::waitForPendingAppends();
    EXPECT_NE(platform::readFile(log_).find(" async_line process_id="), std::string::npos);
    EXPECT_NE(platform::readFile(log_).find("workflow_id=" + workflow + " consumer=meeting\n"), std::string::npos);
}

// Run as a child by the test below: appends the given number of lines.
TEST(AudioCaptureDiagnosticsChild, AppendLines) {
    const char* count = std::getenv(kDiagnosticsChildVariable);
    if (!count) GTEST_SKIP() << "runs only as the child of TwoProcessesLeaveWholeLines";
    for (int i = 0; i < std::atoi(count); ++i) diagnostics::append("child_line index=" + std::to_string(i));
    diagnostics::waitForPendingAppends();
}

TEST_F(AudioCaptureDiagnosticsTest, TwoProcessesLeaveWholeLines) {
    const auto child = [&] {
        platform::ProcessConfiguration configuration;
        configuration.executable = std::filesystem::read_symlink("/proc/self/exe");
        configuration.arguments = {"--gtest_filter=AudioCaptureDiagnosticsChild.AppendLines"};
        configuration.environmentOverrides[kDiagnosticsChildVariable] = "500";
        configuration.standardOutput = platform::ProcessOutput::capture();
        return platform::ChildProcess(configuration);
    };
    auto first = child();
    auto second = child();
    first.wait();
    second.wait();
    const std::string text = platform::readFile(log_);
    EXPECT_EQ(diagnosticsLineCount(text), 1'000u);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view one(text.data() + start, end - start);
        EXPECT_TRUE(one.find(" child_line index=") == 24 && one.find(" process_session=") != std::string::npos) << one;
        start = end + 1;
    }
}

TEST(AudioCaptureDiagnosticsFieldsTest, ErrorFieldsCarryTheClassifiedTypeAndTheBridgedCode) {
    EXPECT_TRUE(diagnostics::errorFields(platform::SystemError::posix(2)).ends_with(" bridged_error_code=2"));
    EXPECT_TRUE(diagnostics::errorFields(platform::SystemError::posix(2)).starts_with("error_type="));
    EXPECT_TRUE(diagnostics::errorFields(std::runtime_error("x")).ends_with(" bridged_error_code=1"));
    EXPECT_TRUE(diagnostics::errorFields(std::make_exception_ptr(std::runtime_error("x"))).ends_with(" bridged_error_code=1"));
    // An enumeration error gives its case index, the cases with a payload first.
    EXPECT_TRUE(diagnostics::errorFields(AudioProcessorError::microphoneNotAvailable()).ends_with(" bridged_error_code=6"));
    EXPECT_TRUE(diagnostics::errorFields(AudioProcessorError::conversionFailed("x")).ends_with(" bridged_error_code=1"));
}

TEST_F(AudioCaptureDiagnosticsTest, TheMediaControllerWritesToTheSameLog) {
    // A helper that cannot reach a player: the pause is skipped and logged.
    state_.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (state_.root() / "no-bus").string());
    const auto controller = makeSystemMediaController(std::chrono::seconds(10));
    EXPECT_FALSE(controller->pauseIfPlaying());
    diagnostics::waitForPendingAppends();
    EXPECT_NE(platform::readFile(log_).find(" media_pause_skipped reason=snapshot_unavailable snapshot_ms="),
              std::string::npos);
}

}  // namespace
}  // namespace tolvane
