// Schema versions 0.10 to 0.33: quick prompts, library indexes, daily
// dictation totals, transform history, language-model runs, formatter
// profiles, transcript segments and cards with their full-text indexes, and
// the speaker correction history.

#include "core/dictation/DictationRepository.hpp"
#include "core/store/MigrationSupport.hpp"
#include "platform/fs/FileSystem.hpp"

#include <filesystem>

namespace tolvane::migrations {
namespace {

constexpr std::string_view transformHistoryColumns =
    "(\"id\" TEXT PRIMARY KEY, \"transformId\" TEXT, \"transformName\" TEXT NOT NULL, \"inputText\" TEXT NOT NULL, "
    "\"outputText\" TEXT NOT NULL, \"sourceAppBundleID\" TEXT, \"sourceAppName\" TEXT, \"capturePath\" TEXT NOT NULL, "
    "\"replacementPath\" TEXT NOT NULL, \"llmElapsedMs\" INTEGER NOT NULL DEFAULT 0, "
    "\"totalElapsedMs\" INTEGER NOT NULL DEFAULT 0, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)";

void quickPrompts(Database& db) {
    db.execute(
        "CREATE TABLE \"quick_prompts\" (\"id\" TEXT PRIMARY KEY, \"label\" TEXT NOT NULL, \"prompt\" TEXT NOT NULL, "
        "\"groupLabel\" TEXT, \"sortOrder\" INTEGER NOT NULL DEFAULT 0, \"isVisible\" BOOLEAN NOT NULL DEFAULT 1, "
        "\"isPinned\" BOOLEAN NOT NULL DEFAULT 0, \"isBuiltIn\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute(
        "CREATE INDEX \"idx_quick_prompts_pinned_sort\" ON \"quick_prompts\"(\"isPinned\", \"sortOrder\")");
}

void libraryIndexes(Database& db) {
    db.execute(
        "    CREATE INDEX IF NOT EXISTS idx_transcriptions_source_type_created_at\n"
        "    ON transcriptions(sourceType, createdAt)");
    db.execute(
        "    CREATE INDEX IF NOT EXISTS idx_transcriptions_favorite_created_at\n"
        "    ON transcriptions(isFavorite, createdAt)");
    db.execute(
        "    CREATE INDEX IF NOT EXISTS idx_transcriptions_status_created_at\n"
        "    ON transcriptions(status, createdAt)");
}

void dailyDictationStats(Database& db) {
    db.execute(
        "CREATE TABLE \"daily_dictation_stats\" (\"day\" TEXT PRIMARY KEY, \"count\" INTEGER NOT NULL DEFAULT 0, "
        "\"words\" INTEGER NOT NULL DEFAULT 0, \"durationMs\" INTEGER NOT NULL DEFAULT 0, \"updatedAt\" TEXT NOT NULL)");
    DictationRepository::backfillDailyStats(db, Date());
}

void promptTransforms(Database& db) {
    const auto columns = db.columnNames("prompts");
    if (!hasColumn(columns, "keyboardShortcut")) addColumn(db, "prompts", "keyboardShortcut", "TEXT");
    if (!hasColumn(columns, "runningLabel")) addColumn(db, "prompts", "runningLabel", "TEXT");
}

void transformHistoryIndexes(Database& db, bool ifNotExists) {
    const std::string guard = ifNotExists ? "IF NOT EXISTS " : "";
    db.execute("CREATE INDEX " + guard +
               "\"idx_transform_history_created_at\" ON \"transform_history\"(\"createdAt\")");
    db.execute("CREATE INDEX " + guard +
               "\"idx_transform_history_transform_id\" ON \"transform_history\"(\"transformId\")");
}

void transformWorkbench(Database& db) {
    db.execute(
        "CREATE TABLE \"transform_profiles\" (\"promptId\" TEXT PRIMARY KEY REFERENCES \"prompts\"(\"id\") ON DELETE "
        "CASCADE, \"enabledRuleIDsJSON\" TEXT NOT NULL DEFAULT '[]', \"customInstructions\" TEXT, "
        "\"useWritingSamples\" BOOLEAN NOT NULL DEFAULT 0, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute(
        "CREATE TABLE \"writing_samples\" (\"id\" TEXT PRIMARY KEY, \"title\" TEXT NOT NULL, \"text\" TEXT NOT NULL, "
        "\"wordCount\" INTEGER NOT NULL DEFAULT 0, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("CREATE INDEX \"idx_writing_samples_updated_at\" ON \"writing_samples\"(\"updatedAt\")");
}

void dropTransformWorkbench(Database& db) {
    const bool recreated =
        db.fetchBool("SELECT EXISTS(SELECT 1 FROM grdb_migrations WHERE identifier = ?)",
                     {"v0.17-recreate-transform-history"})
            .value_or(false);
    db.execute("DROP TABLE IF EXISTS transform_profiles");
    db.execute("DROP TABLE IF EXISTS writing_samples");
    if (!recreated) db.execute("DROP TABLE IF EXISTS transform_history");
}

void llmRuns(Database& db) {
    db.execute(
        "CREATE TABLE \"llm_runs\" (\"id\" TEXT PRIMARY KEY, \"operationID\" TEXT, \"feature\" TEXT NOT NULL, "
        "\"status\" TEXT NOT NULL, "
        "\"dictationId\" TEXT REFERENCES \"dictations\"(\"id\") ON DELETE CASCADE, "
        "\"transcriptionId\" TEXT REFERENCES \"transcriptions\"(\"id\") ON DELETE CASCADE, "
        "\"promptResultId\" TEXT REFERENCES \"summaries\"(\"id\") ON DELETE CASCADE, "
        "\"chatConversationId\" TEXT REFERENCES \"chat_conversations\"(\"id\") ON DELETE CASCADE, "
        "\"transformHistoryId\" TEXT REFERENCES \"transform_history\"(\"id\") ON DELETE CASCADE, "
        "\"provider\" TEXT, \"model\" TEXT, \"errorType\" TEXT, \"promptTokens\" INTEGER, "
        "\"completionTokens\" INTEGER, \"totalTokens\" INTEGER, \"latencyMs\" INTEGER, "
        "\"inputChars\" INTEGER NOT NULL DEFAULT 0, \"outputChars\" INTEGER, \"stopReason\" TEXT, "
        "\"inputTruncated\" BOOLEAN NOT NULL DEFAULT 0, \"defaultPromptUsed\" BOOLEAN, \"messageCount\" INTEGER, "
        "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL, "
        "CHECK (dictationId IS NOT NULL\nOR transcriptionId IS NOT NULL\nOR promptResultId IS NOT NULL\n"
        "OR chatConversationId IS NOT NULL\nOR transformHistoryId IS NOT NULL))");
    db.execute("CREATE INDEX \"idx_llm_runs_feature_created_at\" ON \"llm_runs\"(\"feature\", \"createdAt\")");
    db.execute(
        "CREATE INDEX \"idx_llm_runs_provider_model_created_at\" ON \"llm_runs\"(\"provider\", \"model\", \"createdAt\")");
    db.execute("CREATE INDEX \"idx_llm_runs_status_created_at\" ON \"llm_runs\"(\"status\", \"createdAt\")");
    db.execute("CREATE INDEX \"idx_llm_runs_dictation_id\" ON \"llm_runs\"(\"dictationId\")");
    db.execute("CREATE INDEX \"idx_llm_runs_transcription_id\" ON \"llm_runs\"(\"transcriptionId\")");
    db.execute("CREATE INDEX \"idx_llm_runs_prompt_result_id\" ON \"llm_runs\"(\"promptResultId\")");
    db.execute("CREATE INDEX \"idx_llm_runs_chat_conversation_id\" ON \"llm_runs\"(\"chatConversationId\")");
    db.execute("CREATE INDEX \"idx_llm_runs_transform_history_id\" ON \"llm_runs\"(\"transformHistoryId\")");
}

void aiFormatterProfiles(Database& db) {
    if (!db.tableExists("ai_formatter_profiles")) {
        db.execute(
            "CREATE TABLE \"ai_formatter_profiles\" (\"id\" TEXT PRIMARY KEY, \"name\" TEXT NOT NULL, "
            "\"isEnabled\" BOOLEAN NOT NULL DEFAULT 1, \"targetKind\" TEXT NOT NULL, \"bundleIdentifier\" TEXT, "
            "\"appDisplayName\" TEXT, \"appCategory\" TEXT, \"promptTemplate\" TEXT NOT NULL, "
            "\"origin\" TEXT NOT NULL DEFAULT 'custom', \"sortOrder\" INTEGER NOT NULL DEFAULT 0, "
            "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL, "
            "CHECK (targetKind IN ('bundle', 'category')), "
            "CHECK (origin IN ('custom', 'template')), "
            "CHECK ((\n    targetKind = 'bundle'\n    AND bundleIdentifier IS NOT NULL\n"
            "    AND TRIM(bundleIdentifier) != ''\n    AND bundleIdentifier = LOWER(TRIM(bundleIdentifier))\n"
            "    AND appCategory IS NULL\n)\nOR (\n    targetKind = 'category'\n    AND appCategory IS NOT NULL\n"
            "    AND appCategory IN ('messaging', 'email', 'browser', 'notes', 'docs', 'code', 'terminal', 'other')\n"
            "    AND bundleIdentifier IS NULL\n    AND appDisplayName IS NULL\n)))");
        db.execute(
            "CREATE INDEX \"idx_ai_formatter_profiles_enabled_sort\" ON \"ai_formatter_profiles\"(\"isEnabled\", "
            "\"sortOrder\")");
        db.execute(
            "CREATE INDEX \"idx_ai_formatter_profiles_target_kind\" ON \"ai_formatter_profiles\"(\"targetKind\")");
        db.execute(
            "CREATE UNIQUE INDEX idx_ai_formatter_profiles_bundle_unique\n"
            "ON ai_formatter_profiles(LOWER(TRIM(bundleIdentifier)))\n"
            "WHERE targetKind = 'bundle' AND bundleIdentifier IS NOT NULL");
        db.execute(
            "CREATE UNIQUE INDEX idx_ai_formatter_profiles_category_unique\n"
            "ON ai_formatter_profiles(appCategory)\n"
            "WHERE targetKind = 'category' AND appCategory IS NOT NULL");
    }
    const auto columns = db.columnNames("dictations");
    for (const char* column : {"aiFormatterProfileID", "aiFormatterProfileName", "aiFormatterProfileMatchKind"}) {
        if (!hasColumn(columns, column)) addColumn(db, "dictations", column, "TEXT");
    }
    db.execute(
        "UPDATE dictations\nSET rawTranscript = '',\n    cleanTranscript = NULL,\n    audioPath = NULL,\n"
        "    pastedToApp = NULL,\n    aiFormatterProfileID = NULL,\n    aiFormatterProfileName = NULL,\n"
        "    aiFormatterProfileMatchKind = NULL\nWHERE hidden = 1");
}

void meetingArtifactFolderPath(Database& db) {
    addColumnIfMissing(db, "transcriptions", "meetingArtifactFolderPath", "TEXT");
    const auto rows = db.fetchAll(
        "    SELECT id, filePath\n"
        "    FROM transcriptions\n"
        "    WHERE sourceType = ?\n"
        "      AND filePath IS NOT NULL\n"
        "      AND TRIM(filePath) != ''\n"
        "      AND meetingArtifactFolderPath IS NULL",
        {"meeting"});
    for (const auto& row : rows) {
        const auto& storedID = row.value("id");
        if (!storedID.asUUID()) continue;
        const auto filePath = row.value("filePath").asText();
        if (!filePath) continue;
        const auto folder = platform::standardizedPath(std::filesystem::path(*filePath).parent_path());
        db.execute("UPDATE transcriptions SET meetingArtifactFolderPath = ? WHERE id = ?", {folder.string(), storedID});
    }
}

void addRawColumnIfMissing(Database& db, std::string_view column, std::string_view statement) {
    if (!hasColumn(db.columnNames("transcriptions"), column)) db.execute(statement);
}

void segmentsFTS(Database& db) {
    db.execute(
        "CREATE TABLE segments (\n    id INTEGER PRIMARY KEY,\n    transcriptionId TEXT NOT NULL\n"
        "        REFERENCES transcriptions(id) ON DELETE CASCADE,\n    seq INTEGER NOT NULL,\n"
        "    startMs INTEGER,\n    endMs INTEGER,\n    speaker TEXT,\n    text TEXT NOT NULL,\n"
        "    segmenterVersion INTEGER NOT NULL,\n    UNIQUE(transcriptionId, seq)\n)");
    db.execute("CREATE INDEX idx_segments_transcription\nON segments(transcriptionId, seq)");
    db.execute(
        "CREATE VIRTUAL TABLE segments_fts USING fts5(\n    text, speaker UNINDEXED,\n"
        "    content='segments', content_rowid='id',\n    tokenize='unicode61 remove_diacritics 2'\n)");
    db.execute(
        "CREATE TRIGGER segments_ai AFTER INSERT ON segments BEGIN\n"
        "    INSERT INTO segments_fts(rowid, text, speaker)\n"
        "    VALUES (new.id, new.text, new.speaker);\nEND");
    db.execute(
        "CREATE TRIGGER segments_ad AFTER DELETE ON segments BEGIN\n"
        "    INSERT INTO segments_fts(segments_fts, rowid, text, speaker)\n"
        "    VALUES ('delete', old.id, old.text, old.speaker);\nEND");
    db.execute(
        "CREATE TRIGGER segments_au AFTER UPDATE ON segments BEGIN\n"
        "    INSERT INTO segments_fts(segments_fts, rowid, text, speaker)\n"
        "    VALUES ('delete', old.id, old.text, old.speaker);\n"
        "    INSERT INTO segments_fts(rowid, text, speaker)\n"
        "    VALUES (new.id, new.text, new.speaker);\nEND");
}

// The elements of a card's topics array joined by spaces, for `row` "new" or "old".
std::string topicsText(std::string_view row, std::string_view indent) {
    const std::string i(indent);
    return "COALESCE(\n" + i + "    (SELECT group_concat(CAST(value AS TEXT), ' ')\n" + i + "     FROM json_each(" +
           std::string(row) + ".topics)),\n" + i + "    ''\n" + i + ")";
}

void cards(Database& db) {
    db.execute(
        "CREATE TABLE cards (\n    transcriptionId TEXT PRIMARY KEY\n"
        "        REFERENCES transcriptions(id) ON DELETE CASCADE,\n    cardSchemaVersion INTEGER NOT NULL,\n"
        "    transcriptHash TEXT NOT NULL,\n    segmenterVersion INTEGER NOT NULL,\n    promptVersion TEXT NOT NULL,\n"
        "    model TEXT NOT NULL,\n    generatedAt TEXT NOT NULL,\n    synopsis TEXT NOT NULL,\n"
        "    topics TEXT NOT NULL,\n    decisions TEXT NOT NULL,\n    actions TEXT NOT NULL\n)");
    db.execute(
        "CREATE TABLE cards_search_content (\n    rowid INTEGER PRIMARY KEY,\n    synopsis TEXT NOT NULL,\n"
        "    topics TEXT NOT NULL\n)");
    db.execute(
        "CREATE VIRTUAL TABLE cards_fts USING fts5(\n    synopsis, topics,\n"
        "    content='cards_search_content', content_rowid='rowid',\n    tokenize='unicode61 remove_diacritics 2'\n)");
    const auto newTopics = topicsText("new", "        ");
    const auto oldTopics = topicsText("old", "        ");
    db.execute("CREATE TRIGGER cards_ai AFTER INSERT ON cards BEGIN\n"
               "    INSERT INTO cards_search_content(rowid, synopsis, topics)\n"
               "    VALUES (\n        new.rowid,\n        new.synopsis,\n        " +
               newTopics +
               "\n    );\n"
               "    INSERT INTO cards_fts(rowid, synopsis, topics)\n"
               "    VALUES (\n        new.rowid,\n        new.synopsis,\n        " +
               newTopics + "\n    );\nEND");
    db.execute("CREATE TRIGGER cards_ad AFTER DELETE ON cards BEGIN\n"
               "    INSERT INTO cards_fts(cards_fts, rowid, synopsis, topics)\n"
               "    VALUES (\n        'delete',\n        old.rowid,\n        old.synopsis,\n        " +
               oldTopics +
               "\n    );\n"
               "    DELETE FROM cards_search_content WHERE rowid = old.rowid;\nEND");
    db.execute("CREATE TRIGGER cards_au AFTER UPDATE ON cards BEGIN\n"
               "    INSERT INTO cards_fts(cards_fts, rowid, synopsis, topics)\n"
               "    VALUES (\n        'delete',\n        old.rowid,\n        old.synopsis,\n        " +
               oldTopics +
               "\n    );\n"
               "    UPDATE cards_search_content\n    SET synopsis = new.synopsis,\n        topics = " +
               newTopics +
               "\n    WHERE rowid = new.rowid;\n"
               "    INSERT INTO cards_fts(rowid, synopsis, topics)\n"
               "    VALUES (\n        new.rowid,\n        new.synopsis,\n        " +
               newTopics + "\n    );\nEND");
}

void speakerCorrections(Database& db) {
    db.execute(
        "CREATE TABLE speaker_corrections (\n    id TEXT PRIMARY KEY NOT NULL,\n    transcriptionId TEXT NOT NULL\n"
        "        REFERENCES transcriptions(id) ON DELETE CASCADE,\n    parentId TEXT,\n"
        "    sequence INTEGER NOT NULL CHECK (sequence > 0),\n    transcriptFingerprint TEXT NOT NULL,\n"
        "    operation TEXT NOT NULL CHECK (\n        operation IN (\n"
        "            'rename', 'add', 'assign', 'split', 'unsplit',\n            'merge', 'remove', 'reset'\n"
        "        )\n    ),\n    payload TEXT NOT NULL,\n    branchState TEXT NOT NULL CHECK (\n"
        "        branchState IN ('current', 'redo', 'abandoned')\n    ),\n    createdAt TEXT NOT NULL,\n"
        "    UNIQUE (transcriptionId, sequence),\n    UNIQUE (id, transcriptionId),\n"
        "    FOREIGN KEY (parentId, transcriptionId)\n        REFERENCES speaker_corrections(id, transcriptionId)\n"
        "        ON DELETE CASCADE\n)");
    db.execute(
        "CREATE INDEX idx_speaker_corrections_replay\nON speaker_corrections (\n    transcriptionId,\n"
        "    transcriptFingerprint,\n    branchState,\n    sequence\n)");
    db.execute(
        "CREATE TABLE speaker_correction_states (\n    transcriptionId TEXT PRIMARY KEY NOT NULL\n"
        "        REFERENCES transcriptions(id) ON DELETE CASCADE,\n    transcriptFingerprint TEXT NOT NULL,\n"
        "    headId TEXT,\n    revision INTEGER NOT NULL DEFAULT 0 CHECK (revision >= 0),\n"
        "    updatedAt TEXT NOT NULL,\n    FOREIGN KEY (headId, transcriptionId)\n"
        "        REFERENCES speaker_corrections(id, transcriptionId)\n        ON DELETE CASCADE\n)");
}

}  // namespace

void registerMigrations26To50(DatabaseMigrator& migrator) {
    migrator.registerMigration("v0.10-quick-prompts", quickPrompts);
    migrator.registerMigration("v0.10-transcription-library-indexes", libraryIndexes);
    migrator.registerMigration("v0.11-daily-dictation-stats", dailyDictationStats);
    migrator.registerMigration("v0.12-dictation-display-raw", [](Database& db) {
        addColumnIfMissing(db, "dictations", "displayRawTranscript", "BOOLEAN NOT NULL DEFAULT 0");
    });
    migrator.registerMigration("v0.13-prompt-transforms", promptTransforms);
    migrator.registerMigration("v0.14-transform-history", [](Database& db) {
        db.execute("CREATE TABLE \"transform_history\" " + std::string(transformHistoryColumns));
        transformHistoryIndexes(db, false);
    });
    migrator.registerMigration("v0.15-transform-workbench", transformWorkbench);
    migrator.registerMigration("v0.16-drop-transform-workbench-tables", dropTransformWorkbench);
    migrator.registerMigration("v0.17-recreate-transform-history", [](Database& db) {
        db.execute("CREATE TABLE IF NOT EXISTS \"transform_history\" " + std::string(transformHistoryColumns));
        transformHistoryIndexes(db, true);
    });
    migrator.registerMigration("v0.18-llm-runs", llmRuns);
    migrator.registerMigration("v0.19-dictation-language",
                               [](Database& db) { addColumnIfMissing(db, "dictations", "language", "TEXT"); });
    migrator.registerMigration("v0.20-prompt-applies-to-sources",
                               [](Database& db) { addColumnIfMissing(db, "prompts", "appliesToSources", "TEXT"); });
    migrator.registerMigration("v0.21-ai-formatter-profiles", aiFormatterProfiles);
    migrator.registerMigration("v0.22-meeting-artifact-folder-path", meetingArtifactFolderPath);
    migrator.registerMigration("v0.23-transcript-segments", [](Database& db) {
        addRawColumnIfMissing(db, "transcriptSegments", "ALTER TABLE transcriptions ADD COLUMN transcriptSegments TEXT");
    });
    migrator.registerMigration("v0.24-meeting-start-context", [](Database& db) {
        addRawColumnIfMissing(db, "meetingStartContext", "ALTER TABLE transcriptions ADD COLUMN meetingStartContext TEXT");
    });
    migrator.registerMigration("v0.25-meeting-calendar-event-snapshot", [](Database& db) {
        addRawColumnIfMissing(db, "calendarEventSnapshot",
                              "ALTER TABLE transcriptions ADD COLUMN calendarEventSnapshot TEXT");
    });
    migrator.registerMigration("v0.26-transcription-title-override", [](Database& db) {
        addRawColumnIfMissing(db, "titleOverride", "ALTER TABLE transcriptions ADD COLUMN titleOverride TEXT");
    });
    migrator.registerMigration("v0.27-segments-fts", segmentsFTS);
    migrator.registerMigration("v0.28-cards", cards);
    migrator.registerMigration("v0.29-transcription-audio-track",
                               [](Database& db) { addColumn(db, "transcriptions", "audioTrackOrdinal", "INTEGER"); });
    migrator.registerMigration("v0.30-meeting-capture-report", [](Database& db) {
        addRawColumnIfMissing(db, "meetingCaptureReport", "ALTER TABLE transcriptions ADD COLUMN meetingCaptureReport TEXT");
    });
    migrator.registerMigration("v0.31-prompt-inference-settings", [](Database& db) {
        if (!hasColumn(db.columnNames("prompts"), "inferenceSettings")) {
            db.execute("ALTER TABLE prompts ADD COLUMN inferenceSettings TEXT");
        }
        if (!hasColumn(db.columnNames("summaries"), "inferenceSettingsSnapshot")) {
            db.execute("ALTER TABLE summaries ADD COLUMN inferenceSettingsSnapshot TEXT");
        }
    });
    migrator.registerMigration("v0.32-speaker-corrections", speakerCorrections);
    migrator.registerMigration("v0.33-prompt-meeting-notes-context", [](Database& db) {
        addColumnIfMissing(db, "prompts", "includeMeetingNotes", "BOOLEAN NOT NULL DEFAULT 0");
        addColumnIfMissing(db, "summaries", "includeMeetingNotesSnapshot", "BOOLEAN NOT NULL DEFAULT 0");
    });
}

}  // namespace tolvane::migrations
