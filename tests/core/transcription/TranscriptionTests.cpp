#include "core/transcription/Transcription.hpp"

#include "core/store/DatabaseManager.hpp"
#include "core/database/DatabaseError.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace tolvane {
namespace {

using testing::TempState;

Transcription makeTranscription(Transcription::SourceType type = Transcription::SourceType::file) {
    Transcription t;
    t.id = UUID();
    t.createdAt = Date::fromMillisecondsSince1970(1'760'000'000'123);
    t.updatedAt = t.createdAt;
    t.fileName = "interview.m4a";
    t.status = Transcription::TranscriptionStatus::completed;
    t.sourceType = type;
    return t;
}

Transcription makeFullTranscription() {
    auto t = makeTranscription(Transcription::SourceType::meeting);
    t.audioRetentionStartedAt = Date::fromMillisecondsSince1970(1'760'000'100'000);
    t.filePath = "/tmp/a.m4a";
    t.audioTrackOrdinal = 2;
    t.meetingArtifactFolderPath = "/tmp/session";
    t.fileSizeBytes = 123456;
    t.durationMs = 61000;
    t.rawTranscript = "hello world";
    t.cleanTranscript = "Hello, world.";
    t.wordTimestamps = std::vector<WordTimestamp>{{"Hello,", 0, 400, 0.9, "S1"}, {"world.", 450, 900, 0.75, "S2"}};
    t.language = "en";
    t.speakerCount = 2;
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Ann"}, {"S2", "Ben"}};
    t.diarizationSegments = std::vector<DiarizationSegmentRecord>{{"S1", 0, 400}, {"S2", 450, 900}};
    TranscriptSegmentRecord line;
    line.startMs = 0;
    line.endMs = 900;
    line.speakerId = "S1";
    line.speakerLabel = "Ann";
    line.text = "Hello, world.";
    line.wordRange = {0, 2};
    line.isTextEdited = false;
    line.anchorTranscriptSegmentIDs = std::vector<UUID>{UUID()};
    t.transcriptSegments = std::vector<TranscriptSegmentRecord>{line};
    t.chatMessages = std::vector<ChatMessage>{{ChatMessage::Role::user, "Summarise", std::nullopt}};
    t.errorMessage = "none";
    t.exportPath = "/tmp/out.txt";
    t.sourceURL = "https://example.com/v";
    t.thumbnailURL = "https://example.com/t.jpg";
    t.channelName = "Channel";
    t.videoDescription = "About";
    t.isFavorite = true;
    t.meetingTypeId = UUID();
    t.recoveredFromCrash = true;
    t.isTranscriptEdited = true;
    t.userNotes = "notes";
    t.meetingStartContext = MeetingStartContext{
        .triggerKind = MeetingStartContext::TriggerKind::hotkey,
        .frontmostApplication = MeetingStartContext::FrontmostApplication(" Us.Zoom.XOS ", "Zoom/Meet"),
        .sourceMode = MeetingAudioSourceMode::microphoneOnly};
    t.meetingCaptureReport = NestedRecordJSON::fromText(R"({"sources":[{"name":"mic","frames":10}]})");
    t.engine = "parakeet";
    t.engineVariant = "v3";
    t.calendarEventSnapshot = MeetingCalendarSnapshot{.confidence = MeetingCalendarSnapshot::Confidence::confirmed,
                                                      .eventIdentifier = "E1",
                                                      .title = "Weekly",
                                                      .scheduledStartAt = Date::fromMillisecondsSince1970(1760000000000),
                                                      .scheduledEndAt = Date::fromMillisecondsSince1970(1760001800000),
                                                      .capturedAt = Date::fromMillisecondsSince1970(1760000000250)};
    t.titleOverride = "My title";
    t.derivedTitle = "Derived";
    t.derivedSnippet = "Snippet";
    t.splitProvenance = NestedRecordJSON::fromText(R"({"parent":"X","range":[0,1]})");
    return t;
}

class TranscriptionStoreTest : public ::testing::Test {
protected:
    TempState state;
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(state.root() / "tolvane.db")};

    std::optional<Transcription> fetch(const UUID& id) {
        return manager.dbQueue()->read([&](Database& db) -> std::optional<Transcription> {
            const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id});
            if (!row) return std::nullopt;
            return Transcription::fromRow(*row);
        });
    }
    void insert(const Transcription& t) {
        manager.dbQueue()->write([&](Database& db) {
            if (t.meetingTypeId) {
                db.execute("INSERT OR IGNORE INTO meeting_types (id, name, createdAt, updatedAt) VALUES (?, ?, ?, ?)",
                           {*t.meetingTypeId, t.meetingTypeId->uuidString(), Date(), Date()});
            }
            t.insert(db);
        });
    }
    void setColumn(const UUID& id, const std::string& column, const DatabaseValue& value) {
        manager.dbQueue()->write([&](Database& db) {
            db.execute("UPDATE transcriptions SET " + Database::quotedIdentifier(column) + " = ? WHERE id = ?",
                       {value, id});
        });
    }
};

TEST_F(TranscriptionStoreTest, EveryFieldSurvivesTheRowAndJSONForms) {
    const auto original = makeFullTranscription();
    insert(original);
    const auto fetched = fetch(original.id);
    ASSERT_TRUE(fetched);

    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::millisecondsSince1970});
    const auto json = original.toJSON(encoder);
    EXPECT_EQ(json.size(), 41u);
    EXPECT_EQ(fetched->toJSON(encoder), json);
    EXPECT_EQ(fetched->meetingStartContext, original.meetingStartContext);
    EXPECT_EQ(fetched->splitProvenance, original.splitProvenance);
    EXPECT_EQ(fetched->transcriptSegments, original.transcriptSegments);

    const JSONEncoder iso({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    const auto printed = original.toJSON(iso);
    EXPECT_EQ(printed["createdAt"], "2025-10-09T08:53:20Z");
    EXPECT_EQ(printed["calendarEventSnapshot"]["title"], "Weekly");
    EXPECT_EQ(printed["calendarEventSnapshot"]["scheduledStartAt"], "2025-10-09T08:53:20Z");
    EXPECT_EQ(fetched->calendarEventSnapshot, original.calendarEventSnapshot);
    const auto decoded = Transcription::fromJSON(json, JSONDateForm::millisecondsSince1970);
    EXPECT_EQ(decoded.toJSON(encoder), json);

    // The stored list columns are compact sorted-key JSON.
    const auto stored = manager.dbQueue()->read([&](Database& db) {
        return db.fetchOne("SELECT diarizationSegments, meetingTypeId FROM transcriptions WHERE id = ?", {original.id});
    });
    EXPECT_EQ(stored->text("diarizationSegments"),
              R"([{"endMs":400,"speakerId":"S1","startMs":0},{"endMs":900,"speakerId":"S2","startMs":450}])");
    EXPECT_EQ(stored->value("meetingTypeId").storage(), DatabaseValue::Storage::blob);
    // The calendar snapshot column keeps its dates as milliseconds since 1970.
    const auto snapshotText = manager.dbQueue()->read([&](Database& db) {
        return db.fetchOne("SELECT calendarEventSnapshot FROM transcriptions WHERE id = ?", {original.id})
            ->text("calendarEventSnapshot");
    });
    EXPECT_EQ(snapshotText, R"({"attendees":[],"capturedAt":1760000000250,"confidence":"confirmed","eventIdentifier":"E1",)"
                            R"("scheduledEndAt":1760001800000,"scheduledStartAt":1760000000000,"title":"Weekly"})");
    // The start context column holds the typed record's compact sorted JSON.
    const auto contextText = manager.dbQueue()->read([&](Database& db) {
        return db.fetchOne("SELECT meetingStartContext FROM transcriptions WHERE id = ?", {original.id})
            ->text("meetingStartContext");
    });
    EXPECT_EQ(contextText, R"({"frontmostApplication":{"bundleIdentifier":"us.zoom.xos","localizedName":"Zoom\/Meet"},)"
                           R"("sourceMode":"microphone_only","triggerKind":"hotkey"})");
}

TEST_F(TranscriptionStoreTest, LegacyAndDamagedColumnsDecodeAsDocumented) {
    const auto t = makeTranscription();
    insert(t);
    platform::ScopedLogCapture capture;

    setColumn(t.id, "speakers", R"(["Host","Guest"])");
    auto fetched = fetch(t.id);
    ASSERT_TRUE(fetched->speakers);
    EXPECT_EQ(*fetched->speakers, (std::vector<SpeakerInfo>{{"S1", "Host"}, {"S2", "Guest"}}));
    EXPECT_TRUE(capture.records().empty());

    setColumn(t.id, "speakers", "not json");
    setColumn(t.id, "calendarEventSnapshot", "{broken");
    setColumn(t.id, "meetingCaptureReport", "[1,2]");
    fetched = fetch(t.id);
    EXPECT_EQ(fetched->speakers, std::nullopt);
    EXPECT_EQ(fetched->calendarEventSnapshot, std::nullopt);
    EXPECT_EQ(fetched->meetingCaptureReport, std::nullopt);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "Transcription.decode");
    EXPECT_EQ(records[0].level, platform::LogLevel::error);
    EXPECT_EQ(records[0].message, "transcription_speakers_decode_failed id=" + t.id.uuidString());
    // An object that is not a calendar snapshot is dropped too.
    setColumn(t.id, "calendarEventSnapshot", R"({"title":"Weekly"})");
    EXPECT_EQ(fetch(t.id)->calendarEventSnapshot, std::nullopt);
    // So is a start context that does not decode; a valid one reads typed.
    setColumn(t.id, "meetingStartContext", R"({"triggerKind":"Hotkey","sourceMode":"system_only"})");
    EXPECT_EQ(fetch(t.id)->meetingStartContext, std::nullopt);
    setColumn(t.id, "meetingStartContext", R"({"triggerKind":"hotkey","sourceMode":"system_only"})");
    EXPECT_EQ(fetch(t.id)->meetingStartContext,
              (MeetingStartContext{.triggerKind = MeetingStartContext::TriggerKind::hotkey,
                                   .frontmostApplication = std::nullopt,
                                   .sourceMode = MeetingAudioSourceMode::systemOnly}));

    capture.clear();
    setColumn(t.id, "speakers", nullptr);
    (void)fetch(t.id);
    EXPECT_TRUE(capture.records().empty());

    // The id may be stored as text by older writers.
    manager.dbQueue()->write([&](Database& db) {
        db.execute("UPDATE transcriptions SET id = ? WHERE id = ?", {t.id.uuidString(), t.id});
    });
    const auto byText = manager.dbQueue()->read([&](Database& db) {
        return Transcription::fromRow(*db.fetchOne("SELECT * FROM transcriptions"));
    });
    EXPECT_EQ(byText.id, t.id);
}

TEST_F(TranscriptionStoreTest, StrictColumnsFailTheWholeDecoding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wordTimestamps", "[{\"word\":"},
        {"wordTimestamps", R"([{"word":"a","startMs":0,"endMs":1}])"},
        {"status", "finished"},
        {"sourceType", "vimeo"},
        {"splitProvenance", "nope"},
        {"chatMessages", R"([{"role":"robot","content":"x"}])"},
    };
    for (const auto& [column, value] : cases) {
        const auto t = makeTranscription();
        insert(t);
        setColumn(t.id, column, value);
        EXPECT_THROW((void)fetch(t.id), TranscriptionDecodingError) << column << " = " << value;
    }
}

TEST_F(TranscriptionStoreTest, UpdateWritesAbsentOptionalsAsNullAndFailsWholeOnNonFiniteValues) {
    auto t = makeTranscription();
    t.meetingTypeId = UUID();
    insert(t);
    t.meetingTypeId.reset();
    EXPECT_TRUE(manager.dbQueue()->write([&](Database& db) { return t.update(db); }));
    const auto isNull = manager.dbQueue()->read([&](Database& db) {
        return db.fetchOne("SELECT meetingTypeId FROM transcriptions WHERE id = ?", {t.id})->value("meetingTypeId").isNull();
    });
    EXPECT_TRUE(isNull);

    auto broken = t;
    broken.fileName = "changed";
    broken.wordTimestamps = std::vector<WordTimestamp>{{"x", 0, 1, std::nan(""), std::nullopt}};
    EXPECT_THROW(manager.dbQueue()->write([&](Database& db) { (void)broken.update(db); }), JSONEncodingError);
    EXPECT_EQ(fetch(t.id)->fileName, "interview.m4a");

    EXPECT_THROW(insert(t), DatabaseError);
    auto missing = makeTranscription();
    EXPECT_FALSE(manager.dbQueue()->write([&](Database& db) { return missing.update(db); }));
}

TEST(Transcription, JSONDecodingFillsDefaultsForOldRecords) {
    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    auto json = makeTranscription().toJSON(encoder);
    json.erase("sourceType");
    json.erase("isFavorite");
    json["recoveredFromCrash"] = nullptr;
    EXPECT_EQ(Transcription::fromJSON(json, JSONDateForm::iso8601).sourceType, Transcription::SourceType::file);
    EXPECT_FALSE(Transcription::fromJSON(json, JSONDateForm::iso8601).isFavorite);
    json["sourceURL"] = "";
    EXPECT_EQ(Transcription::fromJSON(json, JSONDateForm::iso8601).sourceType, Transcription::SourceType::youtube);

    for (const char* required : {"id", "createdAt", "fileName", "status", "updatedAt"}) {
        auto withoutKey = json;
        withoutKey[required] = nullptr;
        EXPECT_THROW((void)Transcription::fromJSON(withoutKey, JSONDateForm::iso8601), TranscriptionDecodingError)
            << required;
    }
}

TEST(Transcription, TitleOverrideIsNormalised) {
    EXPECT_EQ(Transcription::normalizedTitleOverride(std::string(" \n\t ")), std::nullopt);
    EXPECT_EQ(Transcription::normalizedTitleOverride(std::string("  Plan \n")), "Plan");
    EXPECT_EQ(Transcription::normalizedTitleOverride(std::nullopt), std::nullopt);

    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    auto json = makeTranscription().toJSON(encoder);
    json["titleOverride"] = "  Budget  ";
    EXPECT_EQ(Transcription::fromJSON(json, JSONDateForm::iso8601).titleOverride, "Budget");
    json["titleOverride"] = "\n  ";
    EXPECT_EQ(Transcription::fromJSON(json, JSONDateForm::iso8601).titleOverride, std::nullopt);
}

TEST(Transcription, EffectiveDisplayTitle) {
    using Type = Transcription::SourceType;
    struct Case {
        Type type;
        std::string fileName;
        std::optional<std::string> titleOverride;
        std::optional<std::string> derivedTitle;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Type::meeting, "  Standup \n", "Override", "Derived", "Standup"},
        {Type::meeting, "   ", std::nullopt, std::nullopt, "   "},
        {Type::file, "a.mp3", " Mine ", "Derived", "Mine"},
        {Type::file, "a.mp3", std::nullopt, "Derived", "a.mp3"},
        {Type::youtube, "video", std::nullopt, " Derived\n", "Derived"},
        {Type::podcast, "episode", "  ", "  ", "episode"},
    };
    for (const auto& c : cases) {
        auto t = makeTranscription(c.type);
        t.fileName = c.fileName;
        t.titleOverride = c.titleOverride;
        t.derivedTitle = c.derivedTitle;
        EXPECT_EQ(t.effectiveDisplayTitle(), c.expected) << c.fileName;
    }
}

TEST(Transcription, TextAlignmentAndSpeakerLabelledWords) {
    auto t = makeTranscription();
    EXPECT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::untimed);
    t.wordTimestamps = std::vector<WordTimestamp>{{"a", 0, 1, 1, "S1"}, {"b", 1, 2, 1, "S1"}, {"c", 2, 3, 1, "S1"}};
    EXPECT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::automatic);
    t.transcriptSegments = std::vector<TranscriptSegmentRecord>{};
    EXPECT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::segment);

    TranscriptSegmentRecord first;
    first.wordRange = {0, 2};
    TranscriptSegmentRecord second;
    second.wordRange = {2, 3};
    t.transcriptSegments = std::vector<TranscriptSegmentRecord>{first, second};
    EXPECT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::automatic);
    (*t.transcriptSegments)[1].wordRange = {2, 4};  // invalid: covers nothing
    EXPECT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::segment);
    (*t.transcriptSegments)[1].wordRange = {2, 3};
    (*t.transcriptSegments)[0].isTextEdited = true;
    EXPECT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::segment);
    t.isTranscriptEdited = true;
    EXPECT_EQ(t.transcriptTextAlignment(), TranscriptTextAlignment::untimed);

    t.speakers = std::vector<SpeakerInfo>{};
    EXPECT_FALSE(t.hasSpeakerLabeledWords());
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Ann"}};
    EXPECT_TRUE(t.hasSpeakerLabeledWords());
}

}  // namespace
}  // namespace tolvane
