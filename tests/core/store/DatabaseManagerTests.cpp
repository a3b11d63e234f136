#include "StoreTestSupport.hpp"

#include "core/database/DatabaseError.hpp"
#include "core/prompts/Prompt.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/store/TranscriptionLease.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace tolvane {
namespace {

using testing::TempState;

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(',', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// The schema every new database ends with: tables and their columns in order.
const std::map<std::string, std::string> expectedTables = {
    {"dictations", "id,createdAt,durationMs,rawTranscript,cleanTranscript,audioPath,pastedToApp,processingMode,status,"
                   "errorMessage,updatedAt,hidden,wordCount,engine,engineVariant,displayRawTranscript,language,"
                   "aiFormatterProfileID,aiFormatterProfileName,aiFormatterProfileMatchKind"},
    {"transcriptions",
     "id,createdAt,fileName,filePath,fileSizeBytes,durationMs,rawTranscript,cleanTranscript,wordTimestamps,language,"
     "speakerCount,speakers,status,errorMessage,exportPath,updatedAt,sourceURL,diarizationSegments,chatMessages,"
     "thumbnailURL,channelName,videoDescription,isFavorite,sourceType,recoveredFromCrash,isTranscriptEdited,userNotes,"
     "engine,engineVariant,derivedTitle,derivedSnippet,meetingArtifactFolderPath,transcriptSegments,"
     "meetingStartContext,calendarEventSnapshot,titleOverride,audioTrackOrdinal,meetingCaptureReport,meetingTypeId,"
     "splitProvenance,audioRetentionStartedAt"},
    {"custom_words", "id,word,replacement,source,isEnabled,createdAt,updatedAt"},
    {"text_snippets", "id,trigger,expansion,isEnabled,useCount,createdAt,updatedAt,action"},
    {"chat_conversations", "id,transcriptionId,title,messages,createdAt,updatedAt"},
    {"prompts", "id,name,category,isBuiltIn,isVisible,isAutoRun,sortOrder,createdAt,updatedAt,keyboardShortcut,"
                "runningLabel,appliesToSources,includeMeetingNotes,collectionId,activeVersionId,canonicalKey,"
                "lastAppliedCanonicalRevision,userCustomizedAt,deletedAt"},
    {"prompt_versions", "id,promptId,versionNumber,content,inferenceSettings,modelOverride,origin,changeNote,createdAt"},
    {"summaries", "id,transcriptionId,promptName,promptContent,extraInstructions,content,createdAt,updatedAt,"
                  "userNotesSnapshot,inferenceSettingsSnapshot,includeMeetingNotesSnapshot,promptId,promptVersionId,"
                  "providerSnapshot,modelSnapshot,sourceCorrectionRevision,contentEditedAt,"
                  "outputLanguagePolicySnapshot,sourceTranscriptHash"},
    {"lifetime_dictation_stats", "id,totalCount,totalDurationMs,totalWords,longestDurationMs,updatedAt"},
    {"quick_prompts", "id,label,prompt,groupLabel,sortOrder,isVisible,isPinned,isBuiltIn,createdAt,updatedAt"},
    {"daily_dictation_stats", "day,count,words,durationMs,updatedAt"},
    {"transform_history", "id,transformId,transformName,inputText,outputText,sourceAppBundleID,sourceAppName,"
                          "capturePath,replacementPath,llmElapsedMs,totalElapsedMs,createdAt,updatedAt"},
    {"llm_runs", "id,operationID,feature,status,dictationId,transcriptionId,promptResultId,chatConversationId,"
                 "transformHistoryId,provider,model,errorType,promptTokens,completionTokens,totalTokens,latencyMs,"
                 "inputChars,outputChars,stopReason,inputTruncated,defaultPromptUsed,messageCount,createdAt,updatedAt"},
    {"ai_formatter_profiles", "id,name,isEnabled,targetKind,bundleIdentifier,appDisplayName,appCategory,"
                              "promptTemplate,origin,sortOrder,createdAt,updatedAt"},
    {"segments", "id,transcriptionId,seq,startMs,endMs,speaker,text,segmenterVersion"},
    {"segments_fts", "text,speaker"},
    {"cards", "transcriptionId,cardSchemaVersion,transcriptHash,segmenterVersion,promptVersion,model,generatedAt,"
              "synopsis,topics,decisions,actions"},
    {"cards_search_content", "rowid,synopsis,topics"},
    {"cards_fts", "synopsis,topics"},
    {"speaker_corrections", "id,transcriptionId,parentId,sequence,transcriptFingerprint,operation,payload,branchState,"
                            "createdAt"},
    {"speaker_correction_states", "transcriptionId,transcriptFingerprint,headId,revision,updatedAt"},
    {"meeting_types", "id,name,colorToken,iconName,sortOrder,isArchived,createdAt,updatedAt"},
    {"meeting_labels", "id,name,colorToken,sortOrder,isArchived,createdAt,updatedAt"},
    {"transcription_meeting_labels", "transcriptionId,labelId"},
    {"prompt_meeting_policies", "id,promptId,scopeKind,meetingTypeId,isAvailable,isAutoRun,sortOrder,createdAt,updatedAt"},
    {"prompt_collections", "id,name,colorToken,sortOrder,createdAt,updatedAt"},
    {"prompt_label_policies", "id,promptId,scopeKind,labelId,isAvailable,createdAt,updatedAt"},
    {"speaker_profiles", "id,displayName,normalizedName,embeddingModelId,aggregationProfileId,createdAt,updatedAt,"
                         "lastMatchedAt,lastEvaluatedAt,lastEvaluatedDistance"},
    {"speaker_profile_exemplars", "id,profileId,vector,speechSeconds,captureDomain,origin,embeddingModelId,"
                                  "aggregationProfileId,sourceTranscriptionId,sourceSpeakerId,createdAt"},
    {"speaker_profile_links", "transcriptionId,speakerId,transcriptFingerprint,profileId,status,distance,"
                              "runnerUpDistance,createdAt,updatedAt"},
    {"speaker_match_journal", "id,transcriptionId,speakerId,transcriptFingerprint,profileId,outcome,topDistance,"
                              "runnerUpDistance,speechSeconds,createdAt"},
    {"speaker_embedding_candidates", "id,transcriptionId,speakerId,transcriptFingerprint,vector,speechSeconds,"
                                     "captureDomain,embeddingModelId,aggregationProfileId,createdAt,expiresAt"},
    {"share_publications", "id,remoteShareId,locator,locatorCommitment,ownerId,createdCredentialGeneration,"
                           "contentRevision,version,accessState,deletionState,contentWritable,createdAt,updatedAt,"
                           "expiresAt,maxExpiresAt,terminalAt,transcriptionId,projectionManifest,contentDigest,"
                           "isDetached"},
    {"share_outbox_operations", "id,sharePublicationId,sequence,kind,idempotencyKey,requestBody,ifMatch,"
                                "projectionManifest,contentDigest,createdAt,lastAttemptAt"},
    {"meeting_split_operations", "id,idempotencyKey,sourceId,request,childIds,status,childProgress,createdAt,updatedAt"},
    {"ask_conversations", "id,payload,revision,createdAt,updatedAt,runToken,runLeaseUntil"},
    {"grdb_migrations", "identifier"},
};

const std::vector<std::string> expectedIndexes = split(
    "idx_ai_formatter_profiles_bundle_unique,idx_ai_formatter_profiles_category_unique,"
    "idx_ai_formatter_profiles_enabled_sort,idx_ai_formatter_profiles_target_kind,idx_ask_conversations_updated_at,"
    "idx_chat_conversations_transcription_id,idx_custom_words_word,idx_dictations_created_at,"
    "idx_llm_runs_chat_conversation_id,idx_llm_runs_dictation_id,idx_llm_runs_feature_created_at,"
    "idx_llm_runs_prompt_result_id,idx_llm_runs_provider_model_created_at,idx_llm_runs_status_created_at,"
    "idx_llm_runs_transcription_id,idx_llm_runs_transform_history_id,idx_meeting_labels_name,"
    "idx_meeting_split_operations_key,idx_meeting_split_operations_source,idx_meeting_types_name,"
    "idx_prompt_collections_name,idx_prompt_label_policies_all,idx_prompt_label_policies_label,"
    "idx_prompt_label_policies_label_lookup,idx_prompt_meeting_policies_all,idx_prompt_meeting_policies_type,"
    "idx_prompt_versions_prompt_version,idx_prompts_collection,idx_prompts_deleted_at,idx_prompts_name,"
    "idx_quick_prompts_pinned_sort,idx_segments_transcription,idx_share_outbox_operations_one_delete_per_share,"
    "idx_share_outbox_operations_share_sequence,idx_share_publications_deletion_state,"
    "idx_share_publications_transcription_id,idx_speaker_corrections_replay,idx_speaker_embedding_candidates_expiry,"
    "idx_speaker_match_journal_created,idx_speaker_profile_exemplars_profile,idx_speaker_profile_links_profile,"
    "idx_speaker_profiles_normalized_name,idx_summaries_transcription_id,idx_text_snippets_trigger,"
    "idx_transcription_meeting_labels_label,idx_transcriptions_created_at,idx_transcriptions_favorite_created_at,"
    "idx_transcriptions_meeting_type,idx_transcriptions_source_type_created_at,idx_transcriptions_status_created_at,"
    "idx_transform_history_created_at,idx_transform_history_transform_id");

bool isFullTextShadowTable(const std::string& name) {
    return name.rfind("segments_fts_", 0) == 0 || name.rfind("cards_fts_", 0) == 0 || name.rfind("sqlite_", 0) == 0;
}

TEST(DatabaseManager, NewDatabaseHasTheFinalSchemaAndItsBuiltInRows) {
    TempState state;
    const auto path = state.root() / "tolvane.db";
    DatabaseManager manager(path);

    struct stat lockInfo {};
    ASSERT_EQ(::stat(DatabaseManager::migrationLockPath(path).c_str(), &lockInfo), 0);
    EXPECT_EQ(lockInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(DatabaseManager::migrationLockPath(path).filename(), "tolvane.db.migration.lock");

    const auto& registered = DatabaseManager::registeredMigrationIdentifiers();
    ASSERT_EQ(registered.size(), 70u);
    EXPECT_EQ(registered.front(), "v0.1-dictations");
    EXPECT_EQ(registered[49], "v0.33-prompt-meeting-notes-context");
    EXPECT_EQ(registered[50], "v0.32-prompt-versions");
    EXPECT_EQ(registered.back(), "v0.49-ask-conversations");
    EXPECT_EQ(manager.appliedMigrationIdentifiers(), registered);

    manager.dbQueue()->read([&](Database& db) {
        std::map<std::string, std::string> tables;
        db.forEach("SELECT name FROM sqlite_master WHERE type = 'table'", {}, [&](const Row& row) {
            const auto name = row.text("name");
            if (isFullTextShadowTable(name)) return;
            std::string columns;
            for (const auto& column : db.columnNames(name)) columns += (columns.empty() ? "" : ",") + column;
            tables[name] = columns;
        });
        EXPECT_EQ(tables, expectedTables);

        std::vector<std::string> indexes;
        db.forEach("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name", {},
                   [&](const Row& row) { indexes.push_back(row.text("name")); });
        EXPECT_EQ(indexes, expectedIndexes);

        std::vector<std::string> triggers;
        db.forEach("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name", {},
                   [&](const Row& row) { triggers.push_back(row.text("name")); });
        EXPECT_EQ(triggers, split("cards_ad,cards_ai,cards_au,segments_ad,segments_ai,segments_au"));

        // Declared types, defaults and keys that the shared file format fixes.
        const auto column = [&](const std::string& table, const std::string& name) {
            return db.fetchOne("SELECT type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) WHERE name = ?",
                               {table, name});
        };
        EXPECT_EQ(column("dictations", "processingMode")->optionalText("dflt_value"), "'raw'");
        EXPECT_EQ(column("prompts", "activeVersionId")->integer("notnull"), 1);
        EXPECT_EQ(column("prompts", "isBuiltIn")->text("type"), "BOOLEAN");
        EXPECT_EQ(column("ask_conversations", "createdAt")->text("type"), "DATETIME");
        EXPECT_EQ(column("speaker_profiles", "lastEvaluatedDistance")->text("type"), "REAL");
        EXPECT_EQ(column("transcriptions", "sourceType")->optionalText("dflt_value"), "'file'");
        EXPECT_EQ(column("lifetime_dictation_stats", "id")->integer("pk"), 1);

        // A statement given in full is stored as given.
        const auto cardsUpdate = db.fetchValue("SELECT sql FROM sqlite_master WHERE name = 'cards_au'")->asText();
        EXPECT_NE(cardsUpdate->find("    UPDATE cards_search_content\n    SET synopsis = new.synopsis,\n"
                                    "        topics = COALESCE(\n            (SELECT group_concat(CAST(value AS TEXT), "
                                    "' ')\n             FROM json_each(new.topics)),\n            ''\n        )\n"
                                    "    WHERE rowid = new.rowid;\n"),
                  std::string::npos);

        const auto lifetime = db.fetchOne("SELECT * FROM lifetime_dictation_stats");
        ASSERT_TRUE(lifetime);
        EXPECT_EQ(lifetime->integer("id"), 1);
        EXPECT_EQ(lifetime->integer("totalCount"), 0);
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM quick_prompts WHERE isBuiltIn = 1"), 14);

        // Every built-in prompt is live and joined to an active version.
        const Date now;
        auto definitions = Prompt::builtInResultPrompts(now);
        const auto transforms = Prompt::builtInTransformPrompts(now);
        definitions.insert(definitions.end(), transforms.begin(), transforms.end());
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM prompts"), static_cast<std::int64_t>(definitions.size()));
        for (const auto& definition : definitions) {
            const auto row = db.fetchOne(std::string(Prompt::joinedSelectSQL) + " WHERE p.id = ?", {definition.id});
            ASSERT_TRUE(row) << definition.name;
            const auto prompt = Prompt::fromRow(*row);
            EXPECT_EQ(prompt.content, definition.content);
            EXPECT_EQ(prompt.canonicalKey, definition.canonicalKey);
            EXPECT_EQ(prompt.lastAppliedCanonicalRevision, definition.lastAppliedCanonicalRevision);
            EXPECT_EQ(prompt.includeMeetingNotes, definition.includeMeetingNotes) << definition.name;
            EXPECT_FALSE(prompt.deletedAt);
            const auto policies = db.fetchInt64("SELECT COUNT(*) FROM prompt_meeting_policies WHERE promptId = ? "
                                                "AND scopeKind = 'all' AND isAvailable = 1",
                                                {definition.id});
            if (definition.category == Prompt::Category::result) {
                EXPECT_EQ(policies, 1) << definition.name;
                EXPECT_EQ(prompt.isAutoRun, definition.isAutoRun);
            } else {
                EXPECT_EQ(policies, 0) << definition.name;
                EXPECT_FALSE(prompt.isAutoRun);
                EXPECT_EQ(prompt.keyboardShortcut, definition.keyboardShortcut);
                // New transforms get a first version from the reconciliation.
                EXPECT_EQ(db.fetchValue("SELECT origin FROM prompt_versions WHERE promptId = ?", {definition.id})
                              ->asText(),
                          "systemUpdate");
            }
        }
    });
}

TEST(DatabaseManager, ReopeningChangesNothingAndToleratesUnknownMigrations) {
    TempState state;
    const auto path = state.root() / "tolvane.db";
    testing::copyMigratedTemplate(path);
    const auto before = testing::dumpDatabase(*DatabaseManager::readOnly(path).dbQueue());
    { DatabaseManager reopened(path); }
    EXPECT_EQ(testing::dumpDatabase(*DatabaseManager::readOnly(path).dbQueue()), before);

    {
        auto queue = DatabaseQueue::open(path);
        queue->write([](Database& db) {
            db.execute("INSERT INTO grdb_migrations (identifier) VALUES ('v0.9-future'), ('v0.10-future')");
        });
    }
    DatabaseManager manager(path);
    EXPECT_EQ(manager.appliedMigrationIdentifiers().size(), 72u);
    EXPECT_EQ(DatabaseManager::unknownAppliedMigrationIdentifiers(path),
              (std::vector<std::string>{"v0.10-future", "v0.9-future"}));
}

TEST(DatabaseManager, ReadOnlyOpensChangeNothingAndNeedAnExistingFile) {
    TempState state;
    const auto missing = state.root() / "missing.db";
    EXPECT_THROW((void)DatabaseManager::readOnly(missing), DatabaseError);
    EXPECT_THROW((void)DatabaseManager::appliedMigrationIdentifiers(missing), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(DatabaseManager::migrationLockPath(missing)));

    const auto empty = state.root() / "empty.db";
    { auto queue = DatabaseQueue::open(empty); }
    EXPECT_TRUE(DatabaseManager::appliedMigrationIdentifiers(empty).empty());
    const auto readOnly = DatabaseManager::readOnly(empty);
    EXPECT_THROW(readOnly.dbQueue()->write([](Database& db) { db.execute("CREATE TABLE x (a)"); }), DatabaseReadOnlyError);

    const auto notADatabase = state.root() / "notes.txt";
    { std::ofstream(notADatabase) << "this is not a database file, just some text long enough to be read"; }
    EXPECT_THROW(DatabaseManager manager(notADatabase), DatabaseError);
}

TEST(DatabaseManager, AWriteOpenFailsTheProcessingRowsWhoseWriterIsGone) {
    TempState state;
    const auto path = state.root() / "library.db";
    const std::filesystem::path leases = platform::sharedScratchFolder();
    struct Row {
        UUID id;
        const char* sourceType;
        enum { abandonedLease, heldLease, noLease } lease;
        const char* statusAfter;
    };
    const std::vector<Row> rows{{UUID(), "file", Row::abandonedLease, "error"},
                                {UUID(), "youtube", Row::abandonedLease, "error"},
                                {UUID(), "podcast", Row::abandonedLease, "error"},
                                {UUID(), "file", Row::heldLease, "processing"},
                                {UUID(), "file", Row::noLease, "processing"},
                                {UUID(), "meeting", Row::abandonedLease, "processing"}};
    {
        DatabaseManager manager(path);
        manager.dbQueue()->write([&](Database& db) {
            for (const auto& row : rows) {
                db.execute("INSERT INTO transcriptions (id, createdAt, fileName, status, updatedAt, sourceType) "
                           "VALUES (?, '2024-01-01 00:00:00.000', 'f', 'processing', '2024-01-01 00:00:00.000', ?)",
                           {row.id, row.sourceType});
            }
        });
    }
    // A lease file nobody holds is what a killed writer leaves.
    std::vector<std::unique_ptr<TranscriptionLease>> held;
    for (const auto& row : rows) {
        if (row.lease == Row::abandonedLease) std::ofstream(leases / (TranscriptionLease::name(row.id) + ".lease"));
        if (row.lease == Row::heldLease) held.push_back(TranscriptionLease::take(row.id));
    }
    ASSERT_NE(held.front(), nullptr);

    // A read-only open changes nothing.
    (void)DatabaseManager::readOnly(path);
    DatabaseManager manager(path);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.sourceType) + " " + std::to_string(row.lease));
        const auto stored = manager.dbQueue()->read([&](Database& db) {
            return db.fetchOne("SELECT status, errorMessage FROM transcriptions WHERE id = ?", {row.id});
        });
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->text("status"), row.statusAfter);
        if (std::string(row.statusAfter) == "error") {
            EXPECT_EQ(stored->optionalText("errorMessage"), "Transcription was interrupted before it finished.");
            EXPECT_FALSE(std::filesystem::exists(leases / (TranscriptionLease::name(row.id) + ".lease")));
        }
    }
    // The held lease ends with its holder and takes its file with it.
    const auto heldFile = leases / (TranscriptionLease::name(rows[3].id) + ".lease");
    EXPECT_TRUE(std::filesystem::exists(heldFile));
    held.clear();
    EXPECT_FALSE(std::filesystem::exists(heldFile));
}

TEST(DatabaseManager, AnInMemoryDatabaseGetsTheFullSchema) {
    const auto manager = DatabaseManager::inMemory();
    EXPECT_EQ(manager.appliedMigrationIdentifiers().size(), 70u);
    EXPECT_EQ(manager.dbQueue()->read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM quick_prompts"); }),
              14);
}

TEST(DatabaseManager, AnOpenWaitsForTheLockHeldByAnotherProcess) {
    TempState state;
    const auto path = state.root() / "tolvane.db";
    const auto lockPath = DatabaseManager::migrationLockPath(path);
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        platform::LockFile lock(lockPath);
        lock.lock();
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    std::atomic<bool> opened = false;
    std::thread opener([&] {
        DatabaseManager manager(path);
        opened = true;
    });
    // The file is created before the lock is taken; nothing is migrated while
    // the other process holds the lock.
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(path); }));
    EXPECT_FALSE(opened.load());
    EXPECT_TRUE(DatabaseManager::appliedMigrationIdentifiers(path).empty());

    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    opener.join();
    EXPECT_TRUE(opened.load());
    EXPECT_EQ(DatabaseManager::appliedMigrationIdentifiers(path).size(), 70u);
    ::close(ready[0]);
}

TEST(DatabaseManager, AFailingMigrationRollsBackAndReleasesTheLock) {
    TempState state;
    const auto path = state.root() / "tolvane.db";
    {
        auto queue = DatabaseQueue::open(path);
        DatabaseManager::makeMigrator().migrate(*queue, "v0.9-derived-title-snippet");
        // A table in the way of migration 26.
        queue->write([](Database& db) { db.execute("CREATE TABLE quick_prompts (x)"); });
    }
    EXPECT_THROW(DatabaseManager manager(path), DatabaseError);
    const auto applied = DatabaseManager::appliedMigrationIdentifiers(path);
    ASSERT_EQ(applied.size(), 25u);
    EXPECT_EQ(applied.back(), "v0.9-derived-title-snippet");
    platform::LockFile lock(DatabaseManager::migrationLockPath(path));
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();

    {
        auto queue = DatabaseQueue::open(path);
        queue->write([](Database& db) { db.execute("DROP TABLE quick_prompts"); });
    }
    DatabaseManager manager(path);
    EXPECT_EQ(manager.appliedMigrationIdentifiers().size(), 70u);
}

mode_t libraryModeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The library is private to its user: a new one is made so, an existing one
// is tightened when it is opened, and what cannot be tightened is a warning.
TEST(DatabaseManager, TheLibraryIsPrivateToItsUser) {
    namespace fs = std::filesystem;
    TempState state;
    const mode_t previousMask = ::umask(022);
    state.setEnv("TOLVANE_DEBUG_APP_STATE_DIR", (state.root() / "library").string());
    const fs::path library = AppPaths::appSupportDir();
    const fs::path database = AppPaths::databasePath();

    // A new library: the folder 0700, the database and its journal 0600.
    AppPaths::ensureDirectories();
    {
        DatabaseManager manager(database);
        mode_t journal = 0;
        manager.dbQueue()->write([&](Database& db) {
            db.execute("CREATE TABLE privacy_probe (x)");
            journal = libraryModeOf(fs::path(database.string() + "-journal"));
        });
        EXPECT_EQ(libraryModeOf(library), 0700u);
        EXPECT_EQ(libraryModeOf(database), 0600u);
        EXPECT_EQ(journal, 0600u);
    }

    // An existing library left readable by everyone is tightened on open.
    const fs::path audio = fs::path(AppPaths::dictationsDir()) / "take.wav";
    const fs::path session = fs::path(AppPaths::defaultMeetingRecordingsDir()) / "session";
    fs::create_directories(session);
    std::ofstream(audio) << "audio";
    std::ofstream(session / "transcript.json") << "{}";
    const fs::path wal = database.string() + "-wal";
    std::ofstream(wal) << "";
    const std::vector<std::pair<fs::path, mode_t>> loosened = {{library, 0755}, {database, 0644}, {wal, 0644},
                                                               {audio, 0644},   {session, 0755},  {session / "transcript.json", 0644}};
    for (const auto& [item, mode] : loosened) fs::permissions(item, static_cast<fs::perms>(mode));
    AppPaths::ensureDirectories();
    { DatabaseManager manager(database); }
    for (const auto& [item, mode] : loosened) EXPECT_EQ(libraryModeOf(item), mode & 0700) << item;

    // A library folder that is a link cannot be made private: it stays in
    // use, with a warning.
    const fs::path moved = state.root() / "moved-library";
    fs::rename(library, moved);
    fs::create_directory_symlink(moved, library);
    platform::ScopedLogCapture log(platform::LogLevel::warning);
    EXPECT_NO_THROW(AppPaths::ensureDirectories());
    EXPECT_NO_THROW({ DatabaseManager manager(database); });
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("library_folder_not_private"); }),
              1)
        << ::testing::PrintToString(messages);
    ::umask(previousMask);
}

}  // namespace
}  // namespace tolvane
