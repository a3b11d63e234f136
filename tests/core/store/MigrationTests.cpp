#include "core/prompts/Prompt.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/store/DatabaseManager.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::TempState;

const UUID meetingID = *UUID::fromString("11111111-1111-4111-8111-111111111111");
const UUID fileID = *UUID::fromString("22222222-2222-4222-8222-222222222222");
const UUID plainID = *UUID::fromString("33333333-3333-4333-8333-333333333333");

void insertTranscription(Database& db, const DatabaseValue& id, const char* createdAt, std::optional<std::string> chat,
                         std::optional<std::string> summary, std::optional<std::string> sourceURL = std::nullopt) {
    db.execute(
        "INSERT INTO transcriptions (id, createdAt, fileName, status, updatedAt, chatMessages, summary, sourceURL) "
        "VALUES (?, ?, 'f.m4a', 'completed', ?, ?, ?, ?)",
        {id, createdAt, createdAt, chat, summary, sourceURL});
}

TEST(Migrations, AnEarlyFileHasItsChatsSummariesAndSourcesMoved) {
    TempState state;
    const auto path = state.root() / "early.db";
    const Date before;
    {
        auto queue = DatabaseQueue::open(path);
        DatabaseManager::makeMigrator().migrate(*queue, "v0.5-private-dictation");
        queue->write([](Database& db) {
            const std::string question(60, 'q');
            insertTranscription(db, meetingID, "2024-05-01 10:00:00.000",
                                R"([{"role":"assistant","content":"Hi"},{"role":"user","content":")" + question + R"("}])",
                                "Old summary", "https://example.com/v");
            insertTranscription(db, fileID, "not a date", "not json", "Second summary");
            insertTranscription(db, plainID, "2024-05-02 10:00:00.000", R"([{"role":"assistant","content":"Hi"}])",
                                std::nullopt);
            insertTranscription(db, "not-a-uuid", "2024-05-03 10:00:00.000", "[]", "Unreadable id");
        });
    }
    DatabaseManager manager(path);
    manager.dbQueue()->read([&](Database& db) {
        // 9: one conversation per readable row, titled from the first user message.
        std::map<UUID, std::string> titles;
        db.forEach("SELECT transcriptionId, title, messages FROM chat_conversations", {}, [&](const Row& row) {
            titles[row.uuid("transcriptionId")] = row.text("title");
        });
        EXPECT_EQ(titles, (std::map<UUID, std::string>{{meetingID, std::string(50, 'q')}, {fileID, "Chat"}, {plainID, "Chat"}}));
        EXPECT_EQ(db.fetchValue("SELECT messages FROM chat_conversations WHERE transcriptionId = ?", {fileID})->asText(),
                  "not json");
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM transcriptions WHERE chatMessages IS NOT NULL"), 1);
        EXPECT_EQ(db.fetchValue("SELECT chatMessages FROM transcriptions WHERE id = 'not-a-uuid'")->asText(), "[]");
        // 12: rows with a source link come from a media link.
        EXPECT_EQ(db.fetchValue("SELECT sourceType FROM transcriptions WHERE id = ?", {meetingID})->asText(), "youtube");
        EXPECT_EQ(db.fetchValue("SELECT sourceType FROM transcriptions WHERE id = ?", {fileID})->asText(), "file");
        // 14: legacy summaries become results of the classic summary prompt.
        const auto classic = Prompt::classicSummaryPrompt(Date());
        const auto first = db.fetchOne("SELECT * FROM summaries WHERE transcriptionId = ?", {meetingID});
        ASSERT_TRUE(first);
        EXPECT_EQ(first->text("content"), "Old summary");
        EXPECT_EQ(first->text("promptName"), classic.name);
        EXPECT_EQ(first->text("promptContent"), classic.content);
        EXPECT_FALSE(first->optionalText("extraInstructions"));
        EXPECT_EQ(first->text("createdAt"), "2024-05-01 10:00:00.000");
        const auto second = db.fetchOne("SELECT * FROM summaries WHERE transcriptionId = ?", {fileID});
        ASSERT_TRUE(second);
        EXPECT_GE(second->date("createdAt"), before);
        EXPECT_EQ(second->date("createdAt"), second->date("updatedAt"));
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM summaries"), 2);
        // 20: the legacy column is gone.
        const auto columns = db.columnNames("transcriptions");
        EXPECT_EQ(std::find(columns.begin(), columns.end(), "summary"), columns.end());
    });
}

TEST(Migrations, WordCountsAndPrivateDictationScrub) {
    auto queue = DatabaseQueue::inMemory();
    const auto migrator = DatabaseManager::makeMigrator();
    migrator.migrate(*queue, "v0.4-transcription-llm-content");
    queue->write([](Database& db) {
        const char* insert =
            "INSERT INTO dictations (id, createdAt, durationMs, rawTranscript, cleanTranscript, status, updatedAt) "
            "VALUES (?, '2024-01-01 00:00:00.000', 1000, ?, ?, 'completed', '2024-01-01 00:00:00.000')";
        db.execute(insert, {meetingID, "one   two\nthree", std::optional<std::string>()});
        db.execute(insert, {fileID, "one two", ""});
        db.execute(insert, {plainID, "a", "caf\xC3\xA9\xE2\x80\x83ol\xC3\xA9 x"});  // an em space between words
    });
    migrator.migrate(*queue, "v0.21-ai-formatter-profiles");
    queue->write([](Database& db) {
        EXPECT_EQ(db.fetchInt64("SELECT wordCount FROM dictations WHERE id = ?", {meetingID}), 3);
        EXPECT_EQ(db.fetchInt64("SELECT wordCount FROM dictations WHERE id = ?", {fileID}), 0);
        EXPECT_EQ(db.fetchInt64("SELECT wordCount FROM dictations WHERE id = ?", {plainID}), 3);
    });
    // The scrub of migration 38, run again by hand on a private row.
    queue->write([](Database& db) {
        db.execute("UPDATE dictations SET hidden = 1, audioPath = '/a.m4a', pastedToApp = 'Notes' WHERE id = ?",
                   {meetingID});
        db.execute(
            "UPDATE dictations\nSET rawTranscript = '',\n    cleanTranscript = NULL,\n    audioPath = NULL,\n"
            "    pastedToApp = NULL,\n    aiFormatterProfileID = NULL,\n    aiFormatterProfileName = NULL,\n"
            "    aiFormatterProfileMatchKind = NULL\nWHERE hidden = 1");
        const auto row = *db.fetchOne("SELECT * FROM dictations WHERE id = ?", {meetingID});
        EXPECT_EQ(row.text("rawTranscript"), "");
        EXPECT_FALSE(row.optionalText("audioPath"));
        EXPECT_EQ(row.integer("wordCount"), 3);
    });
}

TEST(Migrations, MeetingFoldersAndTheTransformHistoryGuard) {
    auto queue = DatabaseQueue::inMemory();
    const auto migrator = DatabaseManager::makeMigrator();
    migrator.migrate(*queue, "v0.15-transform-workbench");
    queue->write([](Database& db) {
        const char* insert =
            "INSERT INTO transcriptions (id, createdAt, fileName, filePath, status, updatedAt, sourceType) "
            "VALUES (?, '2024-01-01 00:00:00.000', 'f', ?, 'completed', '2024-01-01 00:00:00.000', ?)";
        db.execute(insert, {meetingID, "/meetings/2024/./standup/../standup/audio.m4a", "meeting"});
        db.execute(insert, {fileID, "/files/a.m4a", "file"});
        db.execute(insert, {plainID, "   ", "meeting"});
        // Recorded ahead of its position, as a newer build would leave it.
        db.execute("INSERT INTO grdb_migrations (identifier) VALUES ('v0.17-recreate-transform-history')");
        db.execute(
            "INSERT INTO transform_history (id, transformName, inputText, outputText, capturePath, replacementPath, "
            "createdAt, updatedAt) VALUES ('h', 'Polish', 'a', 'b', 'c', 'd', 'x', 'x')");
    });
    migrator.migrate(*queue);
    queue->read([](Database& db) {
        EXPECT_EQ(db.fetchValue("SELECT meetingArtifactFolderPath FROM transcriptions WHERE id = ?", {meetingID})->asText(),
                  "/meetings/2024/standup");
        EXPECT_TRUE(db.fetchValue("SELECT meetingArtifactFolderPath FROM transcriptions WHERE id = ?", {fileID})->isNull());
        EXPECT_TRUE(db.fetchValue("SELECT meetingArtifactFolderPath FROM transcriptions WHERE id = ?", {plainID})->isNull());
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM transform_history"), 1);
        EXPECT_FALSE(db.tableExists("transform_profiles"));
        EXPECT_FALSE(db.tableExists("writing_samples"));
    });
}

TEST(Migrations, PromptVersionsTrackBuiltInsAndPoliciesFollowSourceScopes) {
    auto queue = DatabaseQueue::inMemory();
    const auto migrator = DatabaseManager::makeMigrator();
    migrator.migrate(*queue, "v0.33-prompt-meeting-notes-context");
    const Date now;
    const auto results = Prompt::builtInResultPrompts(now);
    const auto transforms = Prompt::builtInTransformPrompts(now);
    const UUID userPrompt = *UUID::fromString("44444444-4444-4444-8444-444444444444");
    const UUID fileOnly = *UUID::fromString("55555555-5555-4555-8555-555555555555");
    const UUID badScope = *UUID::fromString("66666666-6666-4666-8666-666666666666");
    queue->write([&](Database& db) {
        // The first result prompt's text differs; the second has settings.
        db.execute("UPDATE prompts SET content = 'edited' WHERE id = ?", {results[0].id});
        db.execute("UPDATE prompts SET inferenceSettings = '{\"thinkingMode\":\"disabled\"}' WHERE id = ?",
                   {results[1].id});
        const char* insert =
            "INSERT INTO prompts (id, name, content, category, isBuiltIn, isAutoRun, appliesToSources, createdAt, "
            "updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, '2024-01-01 00:00:00.000', '2024-02-01 00:00:00.000')";
        db.execute(insert, {transforms[0].id, transforms[0].name, "old transform text", "transform", true, false,
                            std::optional<std::string>()});
        db.execute(insert, {userPrompt, "Mine", "text", "summary", false, true, std::optional<std::string>()});
        db.execute(insert, {fileOnly, "Files", "text", "summary", false, true, "[\"file\"]"});
        db.execute(insert, {badScope, "Broken", "text", "summary", false, true, "{oops"});
    });
    migrator.migrate(*queue, "v0.34-meeting-classification-policies");
    queue->read([&](Database& db) {
        const auto prompt = [&](const UUID& id) { return *db.fetchOne("SELECT * FROM prompts WHERE id = ?", {id}); };
        const auto edited = prompt(results[0].id);
        EXPECT_FALSE(edited.optionalText("userCustomizedAt"));
        EXPECT_EQ(edited.optionalInteger("lastAppliedCanonicalRevision"), 0);
        EXPECT_EQ(edited.optionalText("canonicalKey"), results[0].canonicalKey);
        EXPECT_EQ(prompt(results[1].id).optionalText("userCustomizedAt"), prompt(results[1].id).optionalText("updatedAt"));
        const auto transform = prompt(transforms[0].id);
        EXPECT_EQ(transform.optionalText("userCustomizedAt"), "2024-02-01 00:00:00.000");
        EXPECT_EQ(transform.optionalInteger("lastAppliedCanonicalRevision"), transforms[0].lastAppliedCanonicalRevision);
        const auto user = prompt(userPrompt);
        EXPECT_FALSE(user.optionalText("canonicalKey"));
        EXPECT_FALSE(user.optionalInteger("lastAppliedCanonicalRevision"));
        const auto version = *db.fetchOne("SELECT * FROM prompt_versions WHERE id = ?", {user.value("activeVersionId")});
        EXPECT_EQ(version.integer("versionNumber"), 1);
        EXPECT_EQ(version.text("origin"), "import");
        EXPECT_EQ(version.text("createdAt"), "2024-02-01 00:00:00.000");
        EXPECT_EQ(version.uuid("promptId"), userPrompt);

        const auto autoRun = [&](const UUID& id) {
            return db.fetchBool("SELECT isAutoRun FROM prompt_meeting_policies WHERE promptId = ?", {id});
        };
        EXPECT_EQ(autoRun(userPrompt), true);
        EXPECT_EQ(autoRun(fileOnly), false);
        EXPECT_EQ(autoRun(badScope), false);
        EXPECT_EQ(autoRun(transforms[0].id), std::nullopt);
    });
    // Two live prompts may not share a name in any letter case; a deleted one may.
    queue->write([&](Database& db) {
        EXPECT_THROW(db.execute("UPDATE prompts SET name = 'MINE' WHERE id = ?", {fileOnly}), DatabaseError);
        db.execute("UPDATE prompts SET deletedAt = '2024-03-01 00:00:00.000' WHERE id = ?", {userPrompt});
        db.execute("UPDATE prompts SET name = 'MINE' WHERE id = ?", {fileOnly});
    });
}

TEST(Migrations, MeetingTypesBecomeLabelsAndLabelPolicies) {
    auto queue = DatabaseQueue::inMemory();
    const auto migrator = DatabaseManager::makeMigrator();
    migrator.migrate(*queue, "v0.36-drop-legacy-prompt-values");
    const UUID standup = *UUID::fromString("A1111111-1111-4111-8111-111111111111");
    const UUID reunion = *UUID::fromString("A2222222-2222-4222-8222-222222222222");
    const UUID clash = *UUID::fromString("A3333333-3333-4333-8333-333333333333");
    const UUID existingLabel = *UUID::fromString("B1111111-1111-4111-8111-111111111111");
    const auto summaryID = Prompt::builtInResultPrompts(Date())[0].id;
    queue->write([&](Database& db) {
        const char* type =
            "INSERT INTO meeting_types (id, name, sortOrder, isArchived, createdAt, updatedAt) "
            "VALUES (?, ?, 0, 0, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')";
        db.execute(type, {standup, "Standup"});
        db.execute(type, {reunion, "R\xC3\xA9union"});
        db.execute(type, {clash, "Planning"});
        const char* label =
            "INSERT INTO meeting_labels (id, name, sortOrder, isArchived, createdAt, updatedAt) "
            "VALUES (?, ?, 0, 0, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')";
        db.execute(label, {existingLabel, "standup"});
        db.execute(label, {clash, "Other"});  // the id of "Planning" is taken by another label
        db.execute(
            "INSERT INTO transcriptions (id, createdAt, fileName, status, updatedAt, meetingTypeId) "
            "VALUES (?, 'x', 'f', 'completed', 'x', ?)",
            {meetingID, standup});
        const char* policy =
            "INSERT INTO prompt_meeting_policies (id, promptId, scopeKind, meetingTypeId, isAvailable, isAutoRun, "
            "createdAt, updatedAt) VALUES (?, ?, 'type', ?, ?, 0, '2024-01-05 00:00:00.000', '2024-01-06 00:00:00.000')";
        db.execute(policy, {UUID(), summaryID, reunion, false});
    });
    migrator.migrate(*queue, "v0.37-general-transcription-labels");
    queue->write([&](Database& db) {
        EXPECT_EQ(db.fetchValue("SELECT labelId FROM transcription_meeting_labels WHERE transcriptionId = ?",
                                {meetingID})
                      ->asUUID(),
                  existingLabel);
        EXPECT_EQ(db.fetchValue("SELECT name FROM meeting_labels WHERE id = ?", {reunion})->asText(), "R\xC3\xA9union");
        EXPECT_FALSE(db.fetchOne("SELECT * FROM meeting_labels WHERE id = ? AND name = 'Planning'", {clash}));
        EXPECT_TRUE(db.fetchOne("SELECT * FROM meeting_labels WHERE name = 'Planning'"));
        // A label that differs only in case and accents matches a type by name.
        db.execute("UPDATE meeting_labels SET id = ?, name = 'reunion' WHERE id = ?", {UUID(), reunion});
    });
    migrator.migrate(*queue, "v0.38-prompt-label-policies");
    queue->read([&](Database& db) {
        const auto policies = db.fetchAll("SELECT * FROM prompt_label_policies WHERE promptId = ? ORDER BY scopeKind",
                                          {summaryID});
        ASSERT_EQ(policies.size(), 2u);
        EXPECT_EQ(policies[0].text("scopeKind"), "all");
        EXPECT_TRUE(policies[0].value("labelId").isNull());
        EXPECT_EQ(policies[1].text("scopeKind"), "label");
        EXPECT_EQ(policies[1].value("labelId").asUUID(),
                  db.fetchValue("SELECT id FROM meeting_labels WHERE name = 'reunion'")->asUUID());
        EXPECT_FALSE(policies[1].boolean("isAvailable"));
        EXPECT_EQ(policies[1].text("createdAt"), "2024-01-05 00:00:00.000");
    });
}

TEST(Migrations, CorrectionHistoryRebuildsKeepRowsAndWidenOperations) {
    auto queue = DatabaseQueue::inMemory();
    const auto migrator = DatabaseManager::makeMigrator();
    migrator.migrate(*queue, "v0.43-meeting-audio-retention");
    queue->write([](Database& db) {
        db.execute("INSERT INTO transcriptions (id, createdAt, fileName, status, updatedAt) VALUES (?, 'x', 'f', 'c', 'x')",
                   {meetingID});
        db.execute(
            "INSERT INTO speaker_corrections VALUES ('c1', ?, NULL, 1, 'fp', 'rename', '{}', 'current', 'x'),"
            " ('c2', ?, 'c1', 2, 'fp', 'merge', '{}', 'redo', 'y')",
            {meetingID, meetingID});
        db.execute("INSERT INTO speaker_correction_states VALUES (?, 'fp', 'c2', 2, 'z')", {meetingID});
        EXPECT_THROW(db.execute("INSERT INTO speaker_corrections VALUES ('c3', ?, NULL, 3, 'fp', 'editText', '{}', "
                                "'current', 'x')",
                                {meetingID}),
                     DatabaseError);
    });
    const auto rows = [&] {
        return queue->read([](Database& db) {
            std::string text;
            for (const auto* table : {"speaker_corrections", "speaker_correction_states"}) {
                db.forEach(std::string("SELECT * FROM ") + table, {}, [&](const Row& row) {
                    for (std::size_t i = 0; i < row.count(); ++i) text += row[i].debugDescription() + "|";
                    text += "\n";
                });
            }
            return text;
        });
    };
    const auto before = rows();
    migrator.migrate(*queue);
    EXPECT_EQ(rows(), before);
    queue->write([](Database& db) {
        for (const char* operation : {"editText", "mergeSegments", "reviseText"}) {
            db.execute("INSERT INTO speaker_corrections VALUES (?, ?, NULL, ?, 'fp', ?, '{}', 'abandoned', 'x')",
                       {std::string("n-") + operation, meetingID, static_cast<int>(std::string(operation).size()) + 10,
                        operation});
        }
        EXPECT_THROW(db.execute("INSERT INTO speaker_corrections VALUES ('bad', ?, NULL, 99, 'fp', 'shuffle', '{}', "
                                "'current', 'x')",
                                {meetingID}),
                     DatabaseError);
        EXPECT_FALSE(db.tableExists("speaker_corrections_v032"));
        EXPECT_FALSE(db.tableExists("speaker_corrections_v044"));
        // Share outbox: one delete per publication; samples are 1024 bytes.
        db.execute(
            "INSERT INTO share_publications (id, remoteShareId, locatorCommitment, ownerId, createdCredentialGeneration, "
            "contentRevision, createdAt, updatedAt, expiresAt, maxExpiresAt) VALUES ('s', 'r', 'l', 'o', 1, 1, 'x', "
            "'x', 'x', 'x')");
        const char* outbox =
            "INSERT INTO share_outbox_operations (id, sharePublicationId, sequence, kind, idempotencyKey, requestBody, "
            "createdAt) VALUES (?, 's', ?, 'delete', 'k', x'00', 'x')";
        db.execute(outbox, {"o1", 1});
        EXPECT_THROW(db.execute(outbox, {"o2", 2}), DatabaseError);
        db.execute(
            "INSERT INTO speaker_profiles (id, displayName, normalizedName, embeddingModelId, aggregationProfileId, "
            "createdAt, updatedAt) VALUES ('p', 'Ann', 'ann', 'm1', 'a', 'x', 'x')");
        const char* sample =
            "INSERT INTO speaker_profile_exemplars (id, profileId, vector, speechSeconds, captureDomain, origin, "
            "embeddingModelId, aggregationProfileId, createdAt) VALUES (?, 'p', zeroblob(?), 1.0, 'file', "
            "'manualEnrollment', ?, 'a', 'x')";
        db.execute(sample, {"e1", 1024, "m1"});
        EXPECT_THROW(db.execute(sample, {"e2", 1000, "m1"}), DatabaseError);
        EXPECT_THROW(db.execute(sample, {"e3", 1024, "m2"}), DatabaseError);
    });
}

TEST(Migrations, GuardedColumnMigrationsAcceptExistingColumns) {
    auto queue = DatabaseQueue::inMemory();
    const auto migrator = DatabaseManager::makeMigrator();
    migrator.migrate(*queue, "v0.42-share-publications");
    queue->write([](Database& db) {
        db.execute("ALTER TABLE transcriptions ADD COLUMN splitProvenance TEXT");
        db.execute("ALTER TABLE transcriptions ADD COLUMN audioRetentionStartedAt TEXT");
        db.execute("ALTER TABLE summaries ADD COLUMN sourceTranscriptHash TEXT");
    });
    migrator.migrate(*queue);
    queue->read([](Database& db) {
        const auto columns = db.columnNames("summaries");
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "sourceTranscriptHash"), 1);
    });
}

}  // namespace
}  // namespace tolvane
