#include "base/UTF8.hpp"
#include "core/export/AutoSaveService.hpp"
#include "core/export/FolderReference.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/CapturingTelemetry.hpp"
#include "tests/support/TempState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <stdexcept>

namespace tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::CapturingTelemetry;

class FailingExporter final : public ExportServiceProtocol {
public:
    void exportToTxt(const Transcription&, const std::filesystem::path&, const TranscriptExportOptions&) const override {
        fail();
    }
    void exportToSRT(const Transcription&, const std::filesystem::path&) const override { fail(); }
    void exportToVTT(const Transcription&, const std::filesystem::path&) const override { fail(); }
    void exportToDAPT(const Transcription&, const std::filesystem::path&) const override { fail(); }
    void exportToMarkdown(const Transcription&, const std::filesystem::path&,
                          const TranscriptExportOptions&) const override {
        fail();
    }
    void exportToJSON(const Transcription&, const std::filesystem::path&) const override { fail(); }
    void exportToPDF(const Transcription&, const std::filesystem::path&) const override { fail(); }
    void exportToDocx(const Transcription&, const std::filesystem::path&) const override { fail(); }
    std::string formatSRT(const Transcription&) const override { return ""; }
    std::string formatVTT(const Transcription&) const override { return ""; }
    std::string formatDAPT(const Transcription&) const override { return ""; }
    std::string formatSRT(std::span<const WordTimestamp>, const std::optional<std::vector<SpeakerInfo>>&) const override {
        return "";
    }
    std::string formatVTT(std::span<const WordTimestamp>, const std::optional<std::vector<SpeakerInfo>>&) const override {
        return "";
    }
    std::string formatMarkdown(const Transcription&) const override { return ""; }
    std::string formatForClipboard(const Transcription&) const override { return ""; }

private:
    [[noreturn]] static void fail() { throw platform::FileError("write", "/nowhere/file", ENOSPC); }
};

// 31 January 2026, 14:25:03 in the machine's time zone.
Date localJanuary31At142503() {
    std::tm fields{};
    fields.tm_year = 2026 - 1900;
    fields.tm_mon = 0;
    fields.tm_mday = 31;
    fields.tm_hour = 14;
    fields.tm_min = 25;
    fields.tm_sec = 3;
    fields.tm_isdst = -1;
    return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(std::mktime(&fields)) * 1000);
}

Transcription call() {
    Transcription t;
    t.fileName = "Call.m4a";
    t.createdAt = localJanuary31At142503();
    t.updatedAt = t.createdAt;
    t.status = Transcription::TranscriptionStatus::completed;
    t.wordTimestamps = std::vector<WordTimestamp>{{"Hello", 0, 500, 0.9, "S1"}, {"there.", 500, 900, 0.9, "S1"}};
    t.cleanTranscript = "Hello there.";
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Alice"}};
    return t;
}

std::vector<std::string> fileNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class AutoSaveServiceTest : public ::testing::Test {
protected:
    testing::TempState state;
    platform::PreferencesDomain defaults{"autosave-test", state.root() / "prefs"};
    std::filesystem::path folder = state.root() / "Saved";
    std::shared_ptr<CapturingTelemetry> telemetry = std::make_shared<CapturingTelemetry>();
    platform::ScopedLogCapture logs{platform::LogLevel::info};

    void SetUp() override {
        Telemetry::configure(telemetry);
        platform::createDirectories(folder);
    }
    void TearDown() override { Telemetry::configure(nullptr); }

    std::vector<std::string> autoSaveLogLines() const {
        std::vector<std::string> lines;
        for (const auto& record : logs.records()) {
            if (record.category == "AutoSaveService") lines.push_back(record.message);
        }
        return lines;
    }
};

TEST_F(AutoSaveServiceTest, DisabledScopeSavesNothingAndSaysNothing) {
    ASSERT_TRUE(AutoSaveService::storeFolder(folder, AutoSaveScope::transcription, defaults));
    const AutoSaveService service(defaults);
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::transcription), AutoSaveResult::disabled);
    defaults.set("autoSaveTranscripts", false);
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::transcription), AutoSaveResult::disabled);
    EXPECT_TRUE(fileNames(folder).empty());
    EXPECT_TRUE(autoSaveLogLines().empty());
    EXPECT_TRUE(telemetry->events<telemetry_cases::AutoSaveOperation>().empty());
}

TEST_F(AutoSaveServiceTest, SavesMarkdownByDefaultAndNeverOverwrites) {
    defaults.set("autoSaveTranscripts", true);
    ASSERT_EQ(AutoSaveService::storeFolder(folder, AutoSaveScope::transcription, defaults),
              std::filesystem::canonical(folder).string());
    const AutoSaveService service(defaults);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::transcription), AutoSaveResult::saved);
    defaults.set("autoSaveFormat", std::string("docx"));  // unknown: Markdown
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::transcription), AutoSaveResult::saved);

    EXPECT_THAT(fileNames(folder), ElementsAre("2026-01-31-142503-Call (1).md", "2026-01-31-142503-Call (2).md",
                                               "2026-01-31-142503-Call.md"));
    EXPECT_THAT(platform::readFile(folder / "2026-01-31-142503-Call.md"),
                HasSubstr("**Alice**\n\n**[0:00]** Hello there.\n"));
    EXPECT_THAT(autoSaveLogLines(), ElementsAre("auto_save_completed scope=transcription format=md outcome=success",
                                                "auto_save_completed scope=transcription format=md outcome=success",
                                                "auto_save_completed scope=transcription format=md outcome=success"));
    const auto events = telemetry->events<telemetry_cases::AutoSaveOperation>();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].outcome, ObservabilityOutcome::success);
    EXPECT_EQ(events[0].format, AutoSaveFormat::md);
    EXPECT_EQ(events[0].scope, AutoSaveScope::transcription);
    EXPECT_FALSE(events[0].errorType);
    ASSERT_TRUE(events[0].operationContext);
    EXPECT_EQ(events[0].operationContext->operationID, events[0].operationID);

    // A DAPT save takes its double extension.
    defaults.set("autoSaveFormat", std::string("dapt"));
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::transcription), AutoSaveResult::saved);
    EXPECT_TRUE(std::filesystem::exists(folder / "2026-01-31-142503-Call.dapt.xml"));
}

TEST_F(AutoSaveServiceTest, MeetingKeysTrimTheMeetingExportOnly) {
    defaults.set("autoSaveTranscripts", true);
    defaults.set("autoSaveMeetings", true);
    defaults.set("autoSaveFormat", std::string("txt"));
    defaults.set("meetingAutoSaveFormat", std::string("txt"));
    defaults.set(AutoSaveService::meetingIncludeTimestampsKey, false);
    defaults.set(AutoSaveService::meetingIncludeSpeakerLabelsKey, false);
    defaults.set(AutoSaveService::meetingIncludeMetadataKey, std::string("no"));  // not a Boolean: stays on
    const auto meetings = state.root() / "Meetings";
    platform::createDirectories(meetings);
    ASSERT_TRUE(AutoSaveService::storeFolder(folder, AutoSaveScope::transcription, defaults));
    ASSERT_TRUE(AutoSaveService::storeFolder(meetings, AutoSaveScope::meeting, defaults));

    const AutoSaveService service(defaults);
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::meeting), AutoSaveResult::saved);
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::transcription), AutoSaveResult::saved);
    EXPECT_EQ(platform::readFile(meetings / "2026-01-31-142503-Call.txt"), "Call.m4a\n\nHello there.");
    EXPECT_EQ(platform::readFile(folder / "2026-01-31-142503-Call.txt"), "Call.m4a\n\nAlice:\n[0:00] Hello there.");
    EXPECT_THAT(autoSaveLogLines(), ElementsAre("auto_save_completed scope=meeting format=txt outcome=success",
                                                "auto_save_completed scope=transcription format=txt outcome=success"));
}

TEST_F(AutoSaveServiceTest, MissingOrVanishedFolderIsUnavailable) {
    defaults.set("autoSaveMeetings", true);
    const AutoSaveService service(defaults);
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::meeting), AutoSaveResult::folderUnavailable);

    const auto chosen = state.root() / "Chosen";
    platform::createDirectories(chosen);
    ASSERT_TRUE(AutoSaveService::storeFolder(chosen, AutoSaveScope::meeting, defaults));
    std::filesystem::rename(chosen, state.root() / "Moved");
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::meeting), AutoSaveResult::folderUnavailable);

    EXPECT_THAT(autoSaveLogLines(), ElementsAre("Auto-save enabled but no valid folder configured for meeting.",
                                                "Auto-save enabled but no valid folder configured for meeting."));
    const auto events = telemetry->events<telemetry_cases::AutoSaveOperation>();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].outcome, ObservabilityOutcome::unavailable);
    EXPECT_EQ(events[1].errorType, "folder_unavailable");
    EXPECT_EQ(events[1].scope, AutoSaveScope::meeting);

    // Ensuring only resolves a broken reference and leaves it; resetting replaces it.
    const auto broken = defaults.dataValue("meetingAutoSaveFolderBookmark");
    EXPECT_EQ(AutoSaveService::ensureFolderConfigured(AutoSaveScope::meeting, defaults), std::nullopt);
    EXPECT_EQ(defaults.dataValue("meetingAutoSaveFolderBookmark"), broken);
    const auto reset = AutoSaveService::resetFolderToDefault(AutoSaveScope::meeting, defaults);
    EXPECT_EQ(reset, state.home() / "Documents" / "Tolvane" / "Meetings");
    EXPECT_EQ(AutoSaveService::resolveFolder(AutoSaveScope::meeting, defaults), reset);
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::meeting), AutoSaveResult::saved);

    // Without any reference, ensuring creates and stores the default folder.
    EXPECT_EQ(AutoSaveService::ensureFolderConfigured(AutoSaveScope::transcription, defaults),
              state.home() / "Documents" / "Tolvane" / "Transcriptions");
    AutoSaveService::clearFolder(AutoSaveScope::transcription, defaults);
    EXPECT_FALSE(defaults.object("autoSaveFolderBookmark"));
}

TEST_F(AutoSaveServiceTest, FolderRecreatedAtItsPathIsRefreshed) {
    const auto chosen = state.root() / "Chosen";
    platform::createDirectories(chosen);
    ASSERT_TRUE(AutoSaveService::storeFolder(chosen, AutoSaveScope::transcription, defaults));
    const auto before = FolderReference::fromData(*defaults.dataValue("autoSaveFolderBookmark"));
    std::filesystem::remove(chosen);
    platform::createDirectories(state.root() / "Other");  // takes the old inode number if any is free
    platform::createDirectories(chosen);
    EXPECT_EQ(AutoSaveService::resolveFolder(AutoSaveScope::transcription, defaults), chosen);
    const auto after = FolderReference::fromData(*defaults.dataValue("autoSaveFolderBookmark"));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after, FolderReference::make(chosen));
    EXPECT_EQ(AutoSaveService::resolveFolder(platform::PreferenceData{'x'}), std::nullopt);
}

TEST_F(AutoSaveServiceTest, FailedExportLeavesNothingButTheLogAndTheEvent) {
    defaults.set("autoSaveTranscripts", true);
    defaults.set("autoSaveFormat", std::string("srt"));
    ASSERT_TRUE(AutoSaveService::storeFolder(folder, AutoSaveScope::transcription, defaults));
    const AutoSaveService service(defaults, std::make_shared<FailingExporter>());
    EXPECT_EQ(service.saveIfEnabled(call(), AutoSaveScope::transcription), AutoSaveResult::failed);
    EXPECT_TRUE(fileNames(folder).empty());
    const auto events = telemetry->events<telemetry_cases::AutoSaveOperation>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, ObservabilityOutcome::failure);
    ASSERT_TRUE(events[0].errorType);
    EXPECT_THAT(autoSaveLogLines(), ElementsAre("auto_save_failed scope=transcription format=srt outcome=failure "
                                                "error_type=" + *events[0].errorType));
}

TEST_F(AutoSaveServiceTest, LegacySettingsAreCopiedToMeetingsOnce) {
    const auto chosen = state.root() / "Chosen";
    platform::createDirectories(chosen);
    defaults.set("autoSaveTranscripts", true);
    defaults.set("autoSaveFormat", std::string("vtt"));
    ASSERT_TRUE(AutoSaveService::storeFolder(chosen, AutoSaveScope::transcription, defaults));
    const AutoSaveService first(defaults);
    EXPECT_EQ(defaults.boolValue("autoSaveMeetings"), true);
    EXPECT_EQ(defaults.stringValue("meetingAutoSaveFormat"), "vtt");
    EXPECT_EQ(defaults.dataValue("meetingAutoSaveFolderBookmark"), defaults.dataValue("autoSaveFolderBookmark"));

    // A meeting value that exists is kept.
    defaults.set("meetingAutoSaveFormat", std::string("json"));
    defaults.set("autoSaveFormat", std::string("txt"));
    const AutoSaveService second(defaults);
    EXPECT_EQ(defaults.stringValue("meetingAutoSaveFormat"), "json");
}

TEST_F(AutoSaveServiceTest, LongNamesAreCutAtACharacterBoundary) {
    auto t = call();
    t.fileName.clear();
    for (int i = 0; i < 200; ++i) t.fileName += "\u00e9";  // 400 bytes
    t.fileName += ".m4a";
    const auto name = AutoSaveService::buildFileURL(t, AutoSaveFormat::dapt, folder, 3).filename().string();
    EXPECT_LE(name.size(), AutoSaveService::maximumFileNameBytes);
    EXPECT_TRUE(name.ends_with("\u00e9 (2).dapt.xml")) << name;
    EXPECT_TRUE(isValidUTF8(name));
}

}  // namespace
}  // namespace tolvane
