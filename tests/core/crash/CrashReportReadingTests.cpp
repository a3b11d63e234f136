#include "core/crash/CrashContextArchive.hpp"
#include "core/crash/CrashDiagnosticMetadata.hpp"
#include "core/crash/CrashReporter.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using tolvane::CrashContextArchive;
using tolvane::CrashDiagnosticMetadata;
using tolvane::CrashReporter;
using Fields = CrashDiagnosticMetadata::Fields;
using Props = std::map<std::string, std::string>;

namespace {

std::string readReportText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string signalHead =
    "crash_type: signal\nsignal: 11\nname: SIGSEGV\ntimestamp: 900\napp_ver: 5.1.0\nos_ver: Debian 12\n"
    "uuid: 0A1B2C3D-0000-1111-2222-333344445555\nslide: 0x55d0c0000000\n";

}  // namespace

TEST(CrashDiagnosticMetadataTest, KeepsOnlyValidatedValues) {
    const Fields identity = {
        {"crash_id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
        {"crash_session", "not-a-uuid"},
        {"shared_cache_uuid", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"},
        {"crash_os_build", "23E224"},
        {"shared_cache_slide", "0xABC"},
        {"unrelated", "x"},
    };
    const Props identityProps = {{"crash_id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                                 {"crash_os_build", "23E224"},
                                 {"shared_cache_slide", "0xabc"}};

    struct Case {
        const char* label;
        Fields extra;
        Props expectedExtra;
    };
    const Case cases[] = {
        {"no version: identity only", {{"crash_registered_consumers", "1"}}, {}},
        {"version 2: identity only", {{"crash_context_version", "2"}, {"crash_registered_consumers", "1"}}, {}},
        {"counters",
         {{"crash_context_version", "1"},
          {"crash_registered_consumers", "3"},
          {"crash_breadcrumbs_dropped", "4294967295"},
          {"crash_breadcrumbs_incomplete", "0"}},
         {{"crash_context_version", "1"},
          {"crash_registered_consumers", "both"},
          {"crash_breadcrumbs_dropped", "4294967295"},
          {"crash_breadcrumbs_incomplete", "0"}}},
        {"values out of range or not canonical",
         {{"crash_context_version", "1"},
          {"crash_registered_consumers", "4"},
          {"crash_breadcrumbs_dropped", "4294967296"},
          {"crash_breadcrumbs_incomplete", "33"}},
         {{"crash_context_version", "1"}}},
        {"leading zeros and signs",
         {{"crash_context_version", "1"},
          {"crash_breadcrumbs_dropped", "+1"},
          {"crash_breadcrumbs_incomplete", "007"}},
         {{"crash_context_version", "1"}}},
    };
    for (const auto& c : cases) {
        Fields fields = identity;
        fields.insert(c.extra.begin(), c.extra.end());
        Props expected = identityProps;
        expected.insert(c.expectedExtra.begin(), c.expectedExtra.end());
        EXPECT_EQ(CrashDiagnosticMetadata(fields).props, expected) << c.label;
    }

    for (const char* build : {"23E 224", "6.1", "", "12345678901234567890123456789012"}) {
        EXPECT_FALSE(CrashDiagnosticMetadata(Fields{{"crash_os_build", build}}).props.contains("crash_os_build"))
            << build;
    }
    for (const char* slide : {"0x", "0X12", "0xg1", "0x12345678901234567"}) {
        EXPECT_TRUE(CrashDiagnosticMetadata(Fields{{"shared_cache_slide", slide}}).props.empty()) << slide;
    }
}

TEST(CrashContextArchiveTest, AcceptsIncreasingValidBreadcrumbsOfTheFirst32Lines) {
    const Fields fields = {{"crash_context_version", "1"}, {"crash_registered_consumers", "1"}, {"timestamp", "900"}};
    auto archive = CrashContextArchive::make(
        fields, {"5,0x100006", "4,0x100006", "6,0x700000802", "7,0x", "08,0x100006", "9,100006", "10,0x100006,1",
                 "11,0x802", "12,0X100006"});
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->breadcrumbs,
              (std::vector<CrashContextArchive::Breadcrumb>{{5, 0x100006}, {6, 0x700000802}}));
    EXPECT_EQ(archive->timestamp, 900U);

    std::vector<std::string> lines;
    for (int i = 1; i <= 32; ++i) {
        lines.push_back("x");
    }
    lines.push_back("33,0x100006");
    EXPECT_FALSE(CrashContextArchive::make(fields, lines)) << "a 33rd line is never read";
    EXPECT_FALSE(CrashContextArchive::make({{"crash_context_version", "2"}}, {"1,0x100006"}));
    EXPECT_FALSE(CrashContextArchive::make({}, {"1,0x100006"}));
}

TEST(CrashContextArchiveTest, MessageListsMetadataTimestampAndRecords) {
    const auto archive = CrashContextArchive::make(
        {{"crash_context_version", "1"}, {"crash_registered_consumers", "1"}, {"timestamp", "900"}},
        {"41,0x100006", "42,0x700000802"});
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->message(),
              "crash_context_recovered crash_context_version=1 crash_registered_consumers=dictation "
              "crash_timestamp=900 crash_record_count=2 crash_records=41:0x100006;42:0x700000802");

    for (const char* timestamp : {"+17", "017", "9223372036854775808", ""}) {
        const auto withoutTime =
            CrashContextArchive::make({{"crash_context_version", "1"}, {"timestamp", timestamp}}, {"1,0x100006"});
        ASSERT_TRUE(withoutTime);
        EXPECT_FALSE(withoutTime->timestamp) << timestamp;
        EXPECT_EQ(withoutTime->message().find("crash_timestamp="), std::string::npos);
    }
}

TEST(CrashContextArchiveTest, PersistAppendsUnderTheLogLockWithoutRotating) {
    tolvane::testing::TempState state;
    const auto archive = CrashContextArchive::make({{"crash_context_version", "1"}}, {"1,0x100006"});
    ASSERT_TRUE(archive);
    const fs::path log = state.stateDir() / "Logs" / "audio.log";
    const std::string session = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

    archive->persist(log, session);
    const std::string created = readReportText(log);
    EXPECT_NE(created.find(" crash_context_recovered crash_context_version=1 crash_record_count=1 "
                           "crash_records=1:0x100006 process_id=" +
                           std::to_string(::getpid()) + " process_session=" + session + " uptime_ns="),
              std::string::npos)
        << created;
    EXPECT_EQ(created.find('\n'), created.size() - 1);
    EXPECT_EQ(created[4], '-');
    EXPECT_TRUE(fs::exists(log.string() + ".lock"));

    archive->persist(log, session);
    const std::string twice = readReportText(log);
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 2);

    // A line that would carry the log past its limit is refused.
    fs::resize_file(log, CrashContextArchive::diagnosticLogMaxBytes - 10);
    EXPECT_THROW(archive->persist(log, session), CrashContextArchive::LogWriteError);
    EXPECT_EQ(fs::file_size(log), CrashContextArchive::diagnosticLogMaxBytes - 10);

    // A lock held elsewhere: nothing is written, nothing waited for.
    const fs::path other = state.stateDir() / "other.log";
    const int fd = ::open((other.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_THROW(archive->persist(other, session), tolvane::Error);
    EXPECT_FALSE(fs::exists(other));
    ::close(fd);
}

class CrashReportLoadingTest : public ::testing::Test {
protected:
    tolvane::testing::TempState state;
    fs::path file = state.stateDir() / "report.txt";

    std::optional<CrashReporter::CrashReport> load(const std::string& text) {
        std::ofstream(file, std::ios::trunc) << text;
        return CrashReporter::loadPendingReport(file);
    }
};

TEST_F(CrashReportLoadingTest, ReadsASignalReportWithContextAndStack) {
    const auto report = load(signalHead +
                             "si_code: 1\nfault_addr: 0x0\npc: 0x55d0c0001234\ncrash_context_version: 1\n"
                             "crash_registered_consumers: 2\nbreadcrumb: 3,0x200006\n--- stack ---\n"
                             "0x1\n   0x2  \nnot an address\n\n0x3\n");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->crashType, "signal");
    EXPECT_EQ(report->signal, "11");
    EXPECT_EQ(report->name, "SIGSEGV");
    EXPECT_EQ(report->timestamp, "900");
    EXPECT_EQ(report->appVersion, "5.1.0");
    EXPECT_EQ(report->osVersion, "Debian 12");
    EXPECT_EQ(report->siCode, "1");
    EXPECT_EQ(report->faultAddr, "0x0");
    EXPECT_EQ(report->pc, "0x55d0c0001234");
    EXPECT_FALSE(report->reason);
    EXPECT_EQ(report->stackTrace, (std::vector<std::string>{"0x1", "0x2", "0x3"}));
    ASSERT_TRUE(report->diagnosticMetadata);
    EXPECT_EQ(report->diagnosticMetadata->props.at("crash_registered_consumers"), "meeting");
    ASSERT_TRUE(report->archiveContext);
    EXPECT_EQ(report->archiveContext->timestamp, 900U);

    const auto event = CrashReporter::event(*report);
    EXPECT_EQ(event.stackTrace, "0x1\n0x2\n0x3");
    EXPECT_EQ(event.crashTimestamp, "900");
    EXPECT_EQ(event.diagnosticMetadata, report->diagnosticMetadata);
}

TEST_F(CrashReportLoadingTest, ValidatesSignalCodeAndAddresses) {
    struct Case {
        std::string siCode;
        std::string pc;
        std::optional<std::string> expectedSiCode;
        std::optional<std::string> expectedPC;
    };
    const Case cases[] = {
        {"-2147483648", "0xAbCdEf0123456789", "-2147483648", "0xAbCdEf0123456789"},
        {"2147483648", "0Xabc", std::nullopt, std::nullopt},
        {"+1", "0x", std::nullopt, std::nullopt},
        {"12345678901", "0x12345678901234567", std::nullopt, std::nullopt},
        {"", "0x12g", std::nullopt, std::nullopt},
        {"-", "x12", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto report = load(signalHead + "si_code: " + c.siCode + "\npc: " + c.pc + "\nfault_addr: " + c.pc + "\n");
        ASSERT_TRUE(report) << c.siCode;
        EXPECT_EQ(report->siCode, c.expectedSiCode) << c.siCode;
        EXPECT_EQ(report->pc, c.expectedPC) << c.pc;
        EXPECT_EQ(report->faultAddr, c.expectedPC) << c.pc;
    }
}

TEST_F(CrashReportLoadingTest, ExceptionReportsRestoreLineBreaksAndIgnoreSignalFields) {
    const auto report = load(
        "crash_type: exception\nsignal: exception\nname: std::runtime_error\ntimestamp: 5\napp_ver: 1\n"
        "reason: first\\nsecond\\rthird\nsi_code: 1\npc: 0x1\n");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->reason, "first\nsecond\rthird");
    EXPECT_FALSE(report->siCode);
    EXPECT_FALSE(report->pc);
    EXPECT_EQ(report->uuid, "");
    EXPECT_FALSE(report->diagnosticMetadata);
    EXPECT_FALSE(report->archiveContext);
}

TEST_F(CrashReportLoadingTest, LimitsStackAndBreadcrumbLines) {
    std::string text = signalHead + "crash_context_version: 1\n";
    for (int i = 1; i <= 40; ++i) {
        text += "breadcrumb: " + std::to_string(i) + ",0x100006\n";
    }
    text += "--- stack ---\n";
    for (int i = 0; i < 300; ++i) {
        text += "0x" + std::to_string(1000 + i) + "\n";
    }
    const auto report = load(text);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->stackTrace.size(), 256U);
    EXPECT_EQ(report->stackTrace.back(), "0x1255");
    ASSERT_TRUE(report->archiveContext);
    EXPECT_EQ(report->archiveContext->breadcrumbs.size(), 32U);
    EXPECT_EQ(report->archiveContext->breadcrumbs.back().sequence, 32U);
}

TEST_F(CrashReportLoadingTest, RequiredKeysAndReadableFile) {
    for (const char* key : {"crash_type", "signal", "name", "timestamp", "app_ver"}) {
        std::string text;
        std::size_t start = 0;
        while (start < signalHead.size()) {
            const auto end = signalHead.find('\n', start);
            const auto line = signalHead.substr(start, end - start + 1);
            if (!line.starts_with(std::string(key) + ":")) {
                text += line;
            }
            start = end + 1;
        }
        EXPECT_FALSE(load(text)) << key;
    }
    EXPECT_FALSE(load(""));
    EXPECT_FALSE(CrashReporter::loadPendingReport(state.stateDir() / "missing.txt"));
    // Invalid UTF-8 is repaired, not refused.
    const auto repaired = load(signalHead + "reason: \xff\n");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->reason, "\xEF\xBF\xBD");
}
