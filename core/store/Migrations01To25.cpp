// Schema versions 0.1 to 0.9: dictations, transcriptions, vocabulary and
// snippets, chat conversations, the prompt library and stored results, and
// the lifetime dictation totals.

#include "core/prompts/Prompt.hpp"
#include "core/records/ChatMessage.hpp"
#include "core/store/MigrationSupport.hpp"
#include "platform/text/Text.hpp"

#include <cstdint>
#include <vector>

namespace tolvane::migrations {
namespace {

// Maximal runs of characters without the Unicode White_Space property.
std::int64_t countWords(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (const char32_t scalar : platform::toUTF32(text)) {
        if (platform::isWhiteSpace(scalar)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

void createDictations(Database& db) {
    db.execute(
        "CREATE TABLE \"dictations\" (\"id\" TEXT PRIMARY KEY, \"createdAt\" TEXT NOT NULL, "
        "\"durationMs\" INTEGER NOT NULL, \"rawTranscript\" TEXT NOT NULL, \"cleanTranscript\" TEXT, "
        "\"audioPath\" TEXT, \"pastedToApp\" TEXT, \"processingMode\" TEXT NOT NULL DEFAULT 'raw', "
        "\"status\" TEXT NOT NULL DEFAULT 'completed', \"errorMessage\" TEXT, \"updatedAt\" TEXT NOT NULL)");
    db.execute("CREATE INDEX \"idx_dictations_created_at\" ON \"dictations\"(\"createdAt\")");
    db.execute(
        "    CREATE VIRTUAL TABLE dictations_fts USING fts5(\n"
        "        rawTranscript, cleanTranscript,\n"
        "        content='dictations', content_rowid='rowid'\n"
        "    )");
    db.execute(
        "    CREATE TRIGGER dictations_ai AFTER INSERT ON dictations BEGIN\n"
        "        INSERT INTO dictations_fts(rowid, rawTranscript, cleanTranscript)\n"
        "        VALUES (new.rowid, new.rawTranscript, new.cleanTranscript);\n"
        "    END");
    db.execute(
        "    CREATE TRIGGER dictations_ad AFTER DELETE ON dictations BEGIN\n"
        "        INSERT INTO dictations_fts(dictations_fts, rowid, rawTranscript, cleanTranscript)\n"
        "        VALUES ('delete', old.rowid, old.rawTranscript, old.cleanTranscript);\n"
        "    END");
    db.execute(
        "    CREATE TRIGGER dictations_au AFTER UPDATE ON dictations BEGIN\n"
        "        INSERT INTO dictations_fts(dictations_fts, rowid, rawTranscript, cleanTranscript)\n"
        "        VALUES ('delete', old.rowid, old.rawTranscript, old.cleanTranscript);\n"
        "        INSERT INTO dictations_fts(rowid, rawTranscript, cleanTranscript)\n"
        "        VALUES (new.rowid, new.rawTranscript, new.cleanTranscript);\n"
        "    END");
}

void createTranscriptions(Database& db) {
    db.execute(
        "CREATE TABLE \"transcriptions\" (\"id\" TEXT PRIMARY KEY, \"createdAt\" TEXT NOT NULL, "
        "\"fileName\" TEXT NOT NULL, \"filePath\" TEXT, \"fileSizeBytes\" INTEGER, \"durationMs\" INTEGER, "
        "\"rawTranscript\" TEXT, \"cleanTranscript\" TEXT, \"wordTimestamps\" TEXT, \"language\" TEXT DEFAULT 'en', "
        "\"speakerCount\" INTEGER, \"speakers\" TEXT, \"status\" TEXT NOT NULL DEFAULT 'processing', "
        "\"errorMessage\" TEXT, \"exportPath\" TEXT, \"updatedAt\" TEXT NOT NULL)");
    db.execute("CREATE INDEX \"idx_transcriptions_created_at\" ON \"transcriptions\"(\"createdAt\")");
}

void createCustomWords(Database& db) {
    db.execute(
        "CREATE TABLE \"custom_words\" (\"id\" TEXT PRIMARY KEY, \"word\" TEXT NOT NULL, \"replacement\" TEXT, "
        "\"source\" TEXT NOT NULL DEFAULT 'manual', \"isEnabled\" BOOLEAN NOT NULL DEFAULT 1, "
        "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("    CREATE UNIQUE INDEX idx_custom_words_word\n    ON custom_words(word COLLATE NOCASE)");
}

void createTextSnippets(Database& db) {
    db.execute(
        "CREATE TABLE \"text_snippets\" (\"id\" TEXT PRIMARY KEY, \"trigger\" TEXT NOT NULL, "
        "\"expansion\" TEXT NOT NULL, \"isEnabled\" BOOLEAN NOT NULL DEFAULT 1, \"useCount\" INTEGER NOT NULL DEFAULT 0, "
        "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("    CREATE UNIQUE INDEX idx_text_snippets_trigger\n    ON text_snippets(\"trigger\" COLLATE NOCASE)");
}

void privateDictation(Database& db) {
    const auto columns = db.columnNames("dictations");
    if (!hasColumn(columns, "hidden")) addColumn(db, "dictations", "hidden", "BOOLEAN NOT NULL DEFAULT 0");
    if (!hasColumn(columns, "wordCount")) addColumn(db, "dictations", "wordCount", "INTEGER NOT NULL DEFAULT 0");
    const auto rows = db.fetchAll(
        "    SELECT id, COALESCE(cleanTranscript, rawTranscript) AS text\n"
        "    FROM dictations WHERE status = 'completed'");
    for (const auto& row : rows) {
        const auto& id = row.value("id");
        if (!id.asUUID()) continue;
        const auto text = row.value("text").asText().value_or("");
        db.execute("UPDATE dictations SET wordCount = ? WHERE id = ?", {countWords(text), id});
    }
}

void chatConversations(Database& db) {
    db.execute(
        "CREATE TABLE \"chat_conversations\" (\"id\" TEXT PRIMARY KEY, \"transcriptionId\" TEXT NOT NULL "
        "REFERENCES \"transcriptions\"(\"id\") ON DELETE CASCADE, \"title\" TEXT NOT NULL DEFAULT '', "
        "\"messages\" TEXT, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute(
        "CREATE INDEX \"idx_chat_conversations_transcription_id\" ON \"chat_conversations\"(\"transcriptionId\")");
    const auto rows = db.fetchAll("    SELECT id, chatMessages FROM transcriptions WHERE chatMessages IS NOT NULL");
    const Date now;
    const auto& log = migrationLogger();
    std::int64_t migrated = 0;
    std::int64_t skipped = 0;
    std::vector<DatabaseValue> migratedIDs;
    for (const auto& row : rows) {
        const auto& storedID = row.value("id");
        const auto id = storedID.asUUID();
        if (!id) {
            if (storedID.isNull()) {
                log.error("v0.5-chat-conversations migration skipped row with missing id");
            } else {
                const auto rawID = storedID.asText().value_or(storedID.debugDescription());
                log.error("v0.5-chat-conversations migration skipped row with unparseable id",
                          {{"rawID", platform::privateValue(rawID)}});
            }
            ++skipped;
            continue;
        }
        const auto messages = row.value("chatMessages").asText();
        if (!messages) {
            ++skipped;
            continue;
        }
        std::string title = "Chat";
        try {
            for (const auto& message : ChatMessage::arrayFromJSONText(*messages)) {
                if (message.role == ChatMessage::Role::user) {
                    title = platform::graphemePrefix(message.content, 50);
                    break;
                }
            }
        } catch (const Error&) {
            log.notice("v0.5-chat-conversations migration could not decode messages for title derivation",
                       {{"transcriptionId", id->uuidString()}});
            title = "Chat";
        }
        db.execute(
            "    INSERT INTO chat_conversations (id, transcriptionId, title, messages, createdAt, updatedAt)\n"
            "    VALUES (?, ?, ?, ?, ?, ?)",
            {UUID(), storedID, title, *messages, now, now});
        ++migrated;
        migratedIDs.push_back(storedID);
    }
    if (skipped > 0) {
        log.error("v0.5-chat-conversations migration finished with skipped rows; skipped rows retain their "
                  "chatMessages column for recovery",
                  {{"skipped", skipped}, {"migrated", migrated}});
    }
    for (const auto& id : migratedIDs) {
        db.execute("UPDATE transcriptions SET chatMessages = NULL WHERE id = ?", {id});
    }
}

void promptsAndSummaries(Database& db) {
    db.execute(
        "CREATE TABLE \"prompts\" (\"id\" TEXT PRIMARY KEY, \"name\" TEXT NOT NULL, \"content\" TEXT NOT NULL, "
        "\"category\" TEXT NOT NULL DEFAULT 'summary', \"isBuiltIn\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"isVisible\" BOOLEAN NOT NULL DEFAULT 1, \"isAutoRun\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"sortOrder\" INTEGER NOT NULL DEFAULT 0, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("    CREATE UNIQUE INDEX idx_prompts_name ON prompts(name COLLATE NOCASE)");
    const Date now;
    const auto classic = Prompt::classicSummaryPrompt(now);
    const auto builtIns = Prompt::builtInPrompts(now);
    for (const auto& prompt : builtIns) {
        if (prompt.category != Prompt::Category::result) continue;
        db.execute(
            "INSERT INTO prompts (\n    id, name, content, category, isBuiltIn, isVisible,\n"
            "    isAutoRun, sortOrder, createdAt, updatedAt\n) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {prompt.id, prompt.name, prompt.content, "summary", prompt.isBuiltIn, prompt.isVisible, prompt.isAutoRun,
             prompt.sortOrder, prompt.createdAt, prompt.updatedAt});
    }
    db.execute(
        "CREATE TABLE \"summaries\" (\"id\" TEXT PRIMARY KEY, \"transcriptionId\" TEXT NOT NULL "
        "REFERENCES \"transcriptions\"(\"id\") ON DELETE CASCADE, \"promptName\" TEXT NOT NULL, "
        "\"promptContent\" TEXT NOT NULL, \"extraInstructions\" TEXT, \"content\" TEXT NOT NULL, "
        "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("CREATE INDEX \"idx_summaries_transcription_id\" ON \"summaries\"(\"transcriptionId\")");
    const auto rows = db.fetchAll(
        "    SELECT id, summary, createdAt\n"
        "    FROM transcriptions\n"
        "    WHERE summary IS NOT NULL AND summary != ''");
    for (const auto& row : rows) {
        const auto& storedID = row.value("id");
        if (!storedID.asUUID()) continue;
        const auto summary = row.value("summary").asText();
        if (!summary) continue;
        const auto createdAt = row.value("createdAt").asDate().value_or(now);
        db.execute(
            "INSERT INTO summaries (\n    id, transcriptionId, promptName, promptContent,\n"
            "    extraInstructions, content, createdAt, updatedAt\n) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {UUID(), storedID, classic.name, classic.content, nullptr, *summary, createdAt, createdAt});
    }
}

void promptDefault(Database& db) {
    const auto columns = db.columnNames("prompts");
    if (hasColumn(columns, "isDefault") || hasColumn(columns, "isAutoRun")) return;
    addColumn(db, "prompts", "isDefault", "BOOLEAN NOT NULL DEFAULT 0");
    db.execute("    UPDATE prompts SET isDefault = 1 WHERE name = 'General Summary' AND isBuiltIn = 1");
}

void promptAutoRun(Database& db) {
    const auto columns = db.columnNames("prompts");
    const bool hasDefault = hasColumn(columns, "isDefault");
    const bool hasAutoRun = hasColumn(columns, "isAutoRun");
    if (hasAutoRun) return;
    if (hasDefault) {
        db.execute("ALTER TABLE \"prompts\" RENAME COLUMN \"isDefault\" TO \"isAutoRun\"");
        return;
    }
    addColumn(db, "prompts", "isAutoRun", "BOOLEAN NOT NULL DEFAULT 0");
    db.execute("    UPDATE prompts SET isAutoRun = 1 WHERE name = 'General Summary' AND isBuiltIn = 1");
}

void lifetimeDictationStats(Database& db) {
    db.execute(
        "CREATE TABLE \"lifetime_dictation_stats\" (\"id\" INTEGER PRIMARY KEY CHECK (\"id\" = 1), "
        "\"totalCount\" INTEGER NOT NULL DEFAULT 0, \"totalDurationMs\" INTEGER NOT NULL DEFAULT 0, "
        "\"totalWords\" INTEGER NOT NULL DEFAULT 0, \"longestDurationMs\" INTEGER NOT NULL DEFAULT 0, "
        "\"updatedAt\" TEXT NOT NULL)");
    db.execute(
        "INSERT OR REPLACE INTO lifetime_dictation_stats\n"
        "  (id, totalCount, totalDurationMs, totalWords, longestDurationMs, updatedAt)\n"
        "SELECT 1,\n"
        "       COUNT(*),\n"
        "       COALESCE(SUM(durationMs), 0),\n"
        "       COALESCE(SUM(wordCount), 0),\n"
        "       COALESCE(MAX(durationMs), 0),\n"
        "       ?\n"
        "FROM dictations\n"
        "WHERE status = 'completed'",
        {Date()});
}

}  // namespace

void registerMigrations01To25(DatabaseMigrator& migrator) {
    migrator.registerMigration("v0.1-dictations", createDictations);
    migrator.registerMigration("v0.1-transcriptions", createTranscriptions);
    migrator.registerMigration("v0.2-custom-words", createCustomWords);
    migrator.registerMigration("v0.2-text-snippets", createTextSnippets);
    migrator.registerMigration("v0.3-transcription-source-url",
                               [](Database& db) { addColumn(db, "transcriptions", "sourceURL", "TEXT"); });
    migrator.registerMigration("v0.4-transcription-diarization-segments",
                               [](Database& db) { addColumn(db, "transcriptions", "diarizationSegments", "TEXT"); });
    migrator.registerMigration("v0.4-transcription-llm-content", [](Database& db) {
        addColumn(db, "transcriptions", "summary", "TEXT");
        addColumn(db, "transcriptions", "chatMessages", "TEXT");
    });
    migrator.registerMigration("v0.5-private-dictation", privateDictation);
    migrator.registerMigration("v0.5-chat-conversations", chatConversations);
    migrator.registerMigration("v0.5-drop-unused-fts", [](Database& db) {
        db.execute("DROP TRIGGER IF EXISTS dictations_ai");
        db.execute("DROP TRIGGER IF EXISTS dictations_ad");
        db.execute("DROP TRIGGER IF EXISTS dictations_au");
        db.execute("DROP TABLE IF EXISTS dictations_fts");
    });
    migrator.registerMigration("v0.5-transcription-video-metadata", [](Database& db) {
        addColumn(db, "transcriptions", "thumbnailURL", "TEXT");
        addColumn(db, "transcriptions", "channelName", "TEXT");
        addColumn(db, "transcriptions", "videoDescription", "TEXT");
        addColumn(db, "transcriptions", "isFavorite", "BOOLEAN NOT NULL DEFAULT 0");
    });
    migrator.registerMigration("v0.6-transcription-source-type", [](Database& db) {
        addColumn(db, "transcriptions", "sourceType", "TEXT NOT NULL DEFAULT 'file'");
        db.execute("    UPDATE transcriptions\n    SET sourceType = ?\n    WHERE sourceURL IS NOT NULL", {"youtube"});
    });
    migrator.registerMigration("v0.7-snippet-key-action",
                               [](Database& db) { addColumn(db, "text_snippets", "action", "TEXT"); });
    migrator.registerMigration("v0.7-prompts-and-summaries", promptsAndSummaries);
    migrator.registerMigration("v0.7.1-prompt-default", promptDefault);
    migrator.registerMigration("v0.7.2-prompt-autorun", promptAutoRun);
    migrator.registerMigration("v0.7.3-prompt-autorun-visibility",
                               [](Database& db) { db.execute("UPDATE prompts SET isVisible = 1 WHERE isAutoRun = 1"); });
    migrator.registerMigration("v0.7.4-lifetime-dictation-stats", lifetimeDictationStats);
    migrator.registerMigration("v0.7.5-meeting-recovery-flag", [](Database& db) {
        addColumn(db, "transcriptions", "recoveredFromCrash", "BOOLEAN NOT NULL DEFAULT 0");
    });
    migrator.registerMigration("v0.7.6-drop-legacy-transcription-summary", [](Database& db) {
        if (hasColumn(db.columnNames("transcriptions"), "summary")) {
            db.execute("ALTER TABLE \"transcriptions\" DROP COLUMN \"summary\"");
        }
    });
    migrator.registerMigration("v0.7.7-transcript-edited-flag", [](Database& db) {
        addColumn(db, "transcriptions", "isTranscriptEdited", "BOOLEAN NOT NULL DEFAULT 0");
    });
    migrator.registerMigration("v0.8-meeting-notepad-user-notes",
                               [](Database& db) { addColumn(db, "transcriptions", "userNotes", "TEXT"); });
    migrator.registerMigration("v0.8-summaries-user-notes-snapshot",
                               [](Database& db) { addColumn(db, "summaries", "userNotesSnapshot", "TEXT"); });
    migrator.registerMigration("v0.8-engine-attribution", [](Database& db) {
        addColumnIfMissing(db, "transcriptions", "engine", "TEXT");
        addColumnIfMissing(db, "transcriptions", "engineVariant", "TEXT");
        addColumnIfMissing(db, "dictations", "engine", "TEXT");
        addColumnIfMissing(db, "dictations", "engineVariant", "TEXT");
    });
    migrator.registerMigration("v0.9-derived-title-snippet", [](Database& db) {
        addColumnIfMissing(db, "transcriptions", "derivedTitle", "TEXT");
        addColumnIfMissing(db, "transcriptions", "derivedSnippet", "TEXT");
    });
}

}  // namespace tolvane::migrations
