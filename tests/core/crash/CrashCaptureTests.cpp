#include "core/crash/CrashReporter.hpp"
#include "base/UUID.hpp"
#include "core/crash/TLVExceptionGuard.hpp"
#include "core/crash/TLVTaskPort.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/core/crash/CrashChildPath.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using tolvane::CrashReporter;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

class RecordingSink : public tolvane::CrashEventSink {
public:
    explicit RecordingSink(bool accept = true) : accept_(accept) {}
    bool sendAndFlush(const tolvane::CrashOccurredEvent& event) override {
        events.push_back(event);
        return accept_;
    }
    std::vector<tolvane::CrashOccurredEvent> events;

private:
    bool accept_;
};

class CrashCaptureTest : public ::testing::Test {
public:
    tolvane::testing::TempState state;
    fs::path support = state.stateDir() / "Application Support" / "Tolvane";

    platform::ProcessResult runChild(const std::string& mode) {
        platform::ProcessConfiguration configuration;
        configuration.executable = tolvane::testing::crashChildPath();
        configuration.arguments = {mode, support.string()};
        configuration.standardOutput = platform::ProcessOutput::capture();
        configuration.standardError = platform::ProcessOutput::capture();
        // The report comes from our handler, not the sanitizer's.
        configuration.environmentOverrides["ASAN_OPTIONS"] = "handle_abort=0:handle_segv=0:detect_leaks=0";
        platform::RunOptions options;
        options.timeLimit = std::chrono::seconds(60);
        return platform::runProcess(configuration, options);
    }

    // Slot folders that hold a report.
    std::vector<fs::path> reports() const {
        std::vector<fs::path> found;
        const fs::path root = support / CrashReporter::crashDirectoryName;
        if (!fs::exists(root)) {
            return found;
        }
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.is_directory() && fs::exists(entry.path() / "report.txt")) {
                found.push_back(entry.path() / "report.txt");
            }
        }
        return found;
    }

    std::size_t slotCount() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(support / CrashReporter::crashDirectoryName)) {
            count += tolvane::UUID::fromString(entry.path().filename().string()) ? 1 : 0;
        }
        return count;
    }

    tolvane::CrashReporterEnvironment environment() const {
        tolvane::CrashReporterEnvironment result;
        result.appSupportDir = support;
        result.processSessionID = "11111111-2222-4333-8444-555555555555";
        result.diagnosticLogURL = state.stateDir() / "Logs" / "audio-capture.log";
        return result;
    }
};

}  // namespace

TEST_F(CrashCaptureTest, RaisedSegvLeavesASignalReportThatADrainSendsAndRemoves) {
    const auto result = runChild("segv");
    ASSERT_EQ(result.terminatingSignal, SIGSEGV) << result.standardError;

    const auto found = reports();
    ASSERT_EQ(found.size(), 1U);
    const auto report = lines(readText(found[0]));
    ASSERT_GE(report.size(), 12U);
    EXPECT_EQ(report[0], "crash_type: signal");
    EXPECT_EQ(report[1], "signal: 11");
    EXPECT_EQ(report[2], "name: SIGSEGV");
    EXPECT_TRUE(report[3].starts_with("timestamp: "));
    EXPECT_EQ(report[4], "app_ver: 5.1.0");
    EXPECT_EQ(report[5], "os_ver: Debian GNU/Linux 12");
    EXPECT_TRUE(report[6].starts_with("uuid: "));
    EXPECT_TRUE(report[7].starts_with("slide: 0x"));
    EXPECT_EQ(report[8], "si_code: " + std::to_string(SI_TKILL));
    EXPECT_EQ(report[9], "fault_addr: 0x0") << "a raised signal carries no faulting address";
    EXPECT_TRUE(report[10].starts_with("pc: 0x"));
    const auto text = readText(found[0]);
    EXPECT_NE(text.find("\ncrash_session: 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n"), std::string::npos);
    EXPECT_NE(text.find("\ncrash_context_version: 1\ncrash_registered_consumers: 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nbreadcrumb: 1,0x100006\nbreadcrumb: 2,0x100000802\n"), std::string::npos);
    const auto stack = text.find("\n--- stack ---\n0x");
    ASSERT_NE(stack, std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(slotCount(), 1U) << "a second install reserved nothing";

    // A later process sends the report and removes its slot.
    RecordingSink sink;
    CrashReporter::sendPendingReport(sink, environment());
    ASSERT_EQ(sink.events.size(), 1U);
    const auto& event = sink.events[0];
    EXPECT_EQ(event.crashType, "signal");
    EXPECT_EQ(event.signal, "11");
    EXPECT_EQ(event.name, "SIGSEGV");
    EXPECT_EQ(event.siCode, std::to_string(SI_TKILL));
    EXPECT_TRUE(event.pc);
    EXPECT_TRUE(event.stackTrace.starts_with("0x"));
    ASSERT_TRUE(event.diagnosticMetadata);
    EXPECT_EQ(event.diagnosticMetadata->props.at("crash_registered_consumers"), "dictation");
    EXPECT_EQ(event.diagnosticMetadata->props.at("crash_session"), "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(tolvane::UUID::fromString(event.diagnosticMetadata->props.at("crash_id"))->lowercasedString(),
              event.diagnosticMetadata->props.at("crash_id"));
    EXPECT_EQ(slotCount(), 0U);
    EXPECT_NE(readText(environment().diagnosticLogURL).find("crash_context_recovered "), std::string::npos);
}

TEST_F(CrashCaptureTest, FaultReportCarriesTheFaultingAddress) {
    const auto result = runChild("fault");
    ASSERT_EQ(result.terminatingSignal, SIGSEGV) << result.standardError;
    const auto found = reports();
    ASSERT_EQ(found.size(), 1U);
    const auto report = CrashReporter::loadPendingReport(found[0]);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->name, "SIGSEGV");
    EXPECT_EQ(report->faultAddr, "0x10");
    EXPECT_EQ(report->siCode, std::to_string(SEGV_MAPERR));
    EXPECT_TRUE(report->pc);
    EXPECT_FALSE(report->stackTrace.empty());
}

TEST_F(CrashCaptureTest, ASecondLowLevelInstallKeepsTheFirstValues) {
    const auto result = runChild("reinstall");
    ASSERT_EQ(result.terminatingSignal, SIGSEGV) << result.standardError;
    const auto found = reports();
    ASSERT_EQ(found.size(), 1U);
    const auto report = CrashReporter::loadPendingReport(found[0]);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->appVersion, "5.1.0");
    EXPECT_FALSE(fs::exists(support / "other-report.txt"));
}

TEST_F(CrashCaptureTest, UncaughtExceptionLeavesExactlyOneExceptionReport) {
    const auto result = runChild("exception");
    ASSERT_EQ(result.terminatingSignal, SIGABRT) << result.standardError;

    const auto found = reports();
    ASSERT_EQ(found.size(), 1U);
    const auto text = readText(found[0]);
    const auto report = lines(text);
    ASSERT_GE(report.size(), 9U);
    EXPECT_EQ(report[0], "crash_type: exception");
    EXPECT_EQ(report[1], "signal: exception");
    EXPECT_EQ(report[2], "name: std::runtime_error");
    EXPECT_EQ(report[8], "reason: engine state lost\\nwhile reading <path>");
    EXPECT_EQ(text.find("crash_type: signal"), std::string::npos) << "the abort wrote no second report";
    EXPECT_NE(text.find("\ncrash_registered_consumers: 1\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n--- stack ---\n0x"), std::string::npos);

    RecordingSink sink;
    CrashReporter::sendPendingReport(sink, environment());
    ASSERT_EQ(sink.events.size(), 1U);
    EXPECT_EQ(sink.events[0].crashType, "exception");
    EXPECT_EQ(sink.events[0].reason, "engine state lost\nwhile reading <path>");
    EXPECT_FALSE(sink.events[0].siCode);
    EXPECT_EQ(slotCount(), 0U);
}

TEST_F(CrashCaptureTest, NormalExitLeavesAnEmptySlotThatTheNextPassRemoves) {
    const auto result = runChild("exit");
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(slotCount(), 1U);
    EXPECT_TRUE(reports().empty());
    RecordingSink sink;
    CrashReporter::sendPendingReport(sink, environment());
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(slotCount(), 0U);
}

TEST_F(CrashCaptureTest, RejectedOrUnreadableReportsStayForALaterDrain) {
    const auto store = CrashReporter::store(support);
    fs::create_directories(support);
    std::ofstream(CrashReporter::crashReportPath(support))
        << "crash_type: signal\nsignal: 6\nname: SIGABRT\ntimestamp: 1\napp_ver: 1\n";
    RecordingSink refusing(false);
    CrashReporter::drain().sendPendingReports(refusing, store, {});
    EXPECT_EQ(refusing.events.size(), 1U);
    EXPECT_EQ(reports().size(), 1U) << "the adopted legacy report stays in its slot";

    // Without "app_ver" a report cannot be loaded and is not sent.
    const auto slot = reports()[0];
    std::ofstream(slot, std::ios::trunc) << "crash_type: signal\nsignal: 6\nname: SIGABRT\ntimestamp: 1\n";
    RecordingSink accepting;
    CrashReporter::drain().sendPendingReports(accepting, store, {});
    EXPECT_TRUE(accepting.events.empty());
    EXPECT_EQ(reports().size(), 1U);

    // An archive action that throws does not hold the report back.
    std::ofstream(slot, std::ios::trunc) << "crash_type: signal\nsignal: 6\nname: SIGABRT\ntimestamp: 1\n"
                                            "app_ver: 1\ncrash_context_version: 1\nbreadcrumb: 1,0x100006\n";
    int archived = 0;
    CrashReporter::drain().sendPendingReports(accepting, store, [&](const tolvane::CrashContextArchive&) {
        ++archived;
        throw std::runtime_error("log unavailable");
    });
    EXPECT_EQ(archived, 1);
    EXPECT_EQ(accepting.events.size(), 1U);
    EXPECT_TRUE(reports().empty());
}

TEST_F(CrashCaptureTest, AcceptedReportAlreadyGoneStillDiscardsTheSlot) {
    const auto store = CrashReporter::store(support);
    fs::create_directories(support);
    std::ofstream(CrashReporter::crashReportPath(support))
        << "crash_type: signal\nsignal: 6\nname: SIGABRT\ntimestamp: 1\napp_ver: 1\n";
    class RemovingSink : public tolvane::CrashEventSink {
    public:
        explicit RemovingSink(CrashCaptureTest& test) : test_(test) {}
        bool sendAndFlush(const tolvane::CrashOccurredEvent&) override {
            for (const auto& report : test_.reports()) {
                fs::remove(report);
            }
            return true;
        }

    private:
        CrashCaptureTest& test_;
    } sink(*this);
    CrashReporter::drain().sendPendingReports(sink, store, {});
    EXPECT_EQ(slotCount(), 0U);
}

TEST_F(CrashCaptureTest, ASecondDrainOfTheSameStoreReturnsAtOnce) {
    const auto store = CrashReporter::store(support);
    fs::create_directories(support);
    std::ofstream(CrashReporter::crashReportPath(support))
        << "crash_type: signal\nsignal: 6\nname: SIGABRT\ntimestamp: 1\napp_ver: 1\n";

    class BlockingSink : public tolvane::CrashEventSink {
    public:
        bool sendAndFlush(const tolvane::CrashOccurredEvent&) override {
            entered.set_value();
            release.get_future().wait();
            return true;
        }
        std::promise<void> entered;
        std::promise<void> release;
    } blocking;
    auto enteredFuture = blocking.entered.get_future();
    std::thread first([&] { CrashReporter::drain().sendPendingReports(blocking, store, {}); });
    enteredFuture.wait();

    // Same root, spelled differently.
    const tolvane::CrashReportStore sameRoot(support / "." / CrashReporter::crashDirectoryName,
                                             CrashReporter::crashReportPath(support));
    RecordingSink second;
    CrashReporter::drain().sendPendingReports(second, sameRoot, {});
    EXPECT_TRUE(second.events.empty());

    blocking.release.set_value();
    first.join();
    EXPECT_TRUE(reports().empty());
}

TEST(ExceptionGuardTest, TurnsExceptionsIntoErrors) {
    TLVPlatformExceptionError error{};
    EXPECT_TRUE(TLVTryBlock([](void* flag) { *static_cast<bool*>(flag) = true; }, &error, &error));

    EXPECT_FALSE(TLVTryBlock([](void*) { throw std::invalid_argument("bad format"); }, nullptr, &error));
    EXPECT_STREQ(error.domain, TLVPlatformExceptionErrorDomain);
    EXPECT_TRUE(std::string_view(error.domain).starts_with("com.tolvane."));
    EXPECT_EQ(error.code, 0);
    EXPECT_STREQ(error.name, "std::invalid_argument");
    EXPECT_STREQ(error.reason, "bad format");
    EXPECT_STREQ(error.localizedDescription, "std::invalid_argument: bad format");

    EXPECT_FALSE(TLVTryBlock([](void*) { throw 42; }, nullptr, &error));
    EXPECT_STREQ(error.name, "int");
    EXPECT_STREQ(error.reason, "(no reason)");
    EXPECT_FALSE(TLVTryBlock([](void*) { throw 1; }, nullptr, nullptr));

    EXPECT_EQ(TLVCurrentTaskPort(), ::getpid());
    EXPECT_EQ(get_current_task_port(), ::getpid());
}
