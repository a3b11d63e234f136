// Schema versions 0.32 to 0.38: prompt versions and built-in tracking, result
// provenance, meeting types and labels with prompt availability, prompt
// collections, the rebuild of `prompts`, and labels replacing meeting types.

#include "core/prompts/Prompt.hpp"
#include "core/prompts/PromptMeetingPolicy.hpp"
#include "core/store/MigrationSupport.hpp"
#include "platform/text/Text.hpp"

#include <map>
#include <unordered_map>

namespace tolvane::migrations {
namespace {

constexpr std::string_view promptVersionsColumns =
    "(\"id\" TEXT PRIMARY KEY, \"promptId\" TEXT NOT NULL%s, \"versionNumber\" INTEGER NOT NULL, "
    "\"content\" TEXT NOT NULL, \"inferenceSettings\" TEXT, \"modelOverride\" TEXT, \"origin\" TEXT NOT NULL, "
    "\"changeNote\" TEXT, \"createdAt\" TEXT NOT NULL, UNIQUE (\"promptId\", \"versionNumber\"))";

std::string promptVersionsTable(std::string_view name, std::string_view promptReference) {
    std::string columns(promptVersionsColumns);
    columns.replace(columns.find("%s"), 2, promptReference);
    return "CREATE TABLE \"" + std::string(name) + "\" " + columns;
}

void promptVersions(Database& db) {
    db.execute(promptVersionsTable("prompt_versions", ""));
    db.execute(
        "CREATE INDEX \"idx_prompt_versions_prompt_version\" ON \"prompt_versions\"(\"promptId\", \"versionNumber\")");
    addColumn(db, "prompts", "activeVersionId", "TEXT");
    addColumn(db, "prompts", "canonicalKey", "TEXT");
    addColumn(db, "prompts", "lastAppliedCanonicalRevision", "INTEGER");
    addColumn(db, "prompts", "userCustomizedAt", "TEXT");
    addColumn(db, "prompts", "deletedAt", "TEXT");

    const Date now;
    const auto canonical = Prompt::builtInPrompts(now);
    std::unordered_map<UUID, const Prompt*> byID;
    for (const auto& prompt : canonical) byID.emplace(prompt.id, &prompt);

    const auto rows = db.fetchAll("SELECT id, name, content, isBuiltIn, inferenceSettings, updatedAt\nFROM prompts");
    for (const auto& row : rows) {
        const auto& storedID = row.value("id");
        const auto id = row.uuid("id");
        const auto name = row.text("name");
        const auto content = row.text("content");
        const auto isBuiltIn = row.boolean("isBuiltIn");
        const auto inferenceSettings = row.optionalText("inferenceSettings");
        const auto updatedAt = row.date("updatedAt");

        const UUID versionId;
        db.execute(
            "INSERT INTO prompt_versions (\n    id, promptId, versionNumber, content,\n"
            "    inferenceSettings, modelOverride, origin,\n    changeNote, createdAt\n"
            ") VALUES (?, ?, 1, ?, ?, NULL, ?, NULL, ?)",
            {versionId, storedID, content, inferenceSettings, "import", updatedAt});

        const auto found = byID.find(id);
        const Prompt* c = found == byID.end() ? nullptr : found->second;
        const bool differs = c != nullptr && (name != c->name || content != c->content);
        std::optional<std::string> canonicalKey;
        if (isBuiltIn && c != nullptr) canonicalKey = c->canonicalKey;
        std::optional<Date> userCustomizedAt;
        if (isBuiltIn) {
            if (inferenceSettings) {
                userCustomizedAt = updatedAt;
            } else if (c != nullptr && c->category == Prompt::Category::transform && differs) {
                userCustomizedAt = updatedAt;
            }
        }
        std::optional<std::int64_t> revision;
        if (isBuiltIn && c != nullptr) {
            revision = differs && !userCustomizedAt ? std::optional<std::int64_t>(0) : c->lastAppliedCanonicalRevision;
        }
        db.execute(
            "UPDATE prompts\nSET activeVersionId = ?, canonicalKey = ?,\n"
            "    lastAppliedCanonicalRevision = ?, userCustomizedAt = ?\nWHERE id = ?",
            {versionId, canonicalKey, revision, userCustomizedAt, storedID});
    }
    db.execute("DROP INDEX idx_prompts_name");
    db.execute("CREATE UNIQUE INDEX idx_prompts_name\nON prompts(name COLLATE NOCASE)\nWHERE deletedAt IS NULL");
    db.execute("CREATE INDEX \"idx_prompts_deleted_at\" ON \"prompts\"(\"deletedAt\")");
}

void resultProvenance(Database& db) {
    addColumn(db, "summaries", "promptId", "TEXT REFERENCES \"prompts\"(\"id\") ON DELETE SET NULL");
    addColumn(db, "summaries", "promptVersionId", "TEXT REFERENCES \"prompt_versions\"(\"id\") ON DELETE SET NULL");
    addColumn(db, "summaries", "providerSnapshot", "TEXT");
    addColumn(db, "summaries", "modelSnapshot", "TEXT");
}

void meetingClassificationPolicies(Database& db) {
    db.execute(
        "CREATE TABLE \"meeting_types\" (\"id\" TEXT PRIMARY KEY, \"name\" TEXT NOT NULL, \"colorToken\" TEXT, "
        "\"iconName\" TEXT, \"sortOrder\" INTEGER NOT NULL DEFAULT 0, \"isArchived\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("CREATE UNIQUE INDEX idx_meeting_types_name ON meeting_types(name COLLATE NOCASE)");
    db.execute(
        "CREATE TABLE \"meeting_labels\" (\"id\" TEXT PRIMARY KEY, \"name\" TEXT NOT NULL, \"colorToken\" TEXT, "
        "\"sortOrder\" INTEGER NOT NULL DEFAULT 0, \"isArchived\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("CREATE UNIQUE INDEX idx_meeting_labels_name ON meeting_labels(name COLLATE NOCASE)");
    addColumn(db, "transcriptions", "meetingTypeId", "TEXT REFERENCES \"meeting_types\"(\"id\") ON DELETE SET NULL");
    db.execute("CREATE INDEX \"idx_transcriptions_meeting_type\" ON \"transcriptions\"(\"meetingTypeId\")");
    db.execute(
        "CREATE TABLE \"transcription_meeting_labels\" (\"transcriptionId\" TEXT NOT NULL REFERENCES "
        "\"transcriptions\"(\"id\") ON DELETE CASCADE, \"labelId\" TEXT NOT NULL REFERENCES \"meeting_labels\"(\"id\") "
        "ON DELETE CASCADE, PRIMARY KEY (\"transcriptionId\", \"labelId\"))");
    db.execute(
        "CREATE INDEX \"idx_transcription_meeting_labels_label\" ON \"transcription_meeting_labels\"(\"labelId\", "
        "\"transcriptionId\")");
    db.execute(
        "CREATE TABLE \"prompt_meeting_policies\" (\"id\" TEXT PRIMARY KEY, \"promptId\" TEXT NOT NULL REFERENCES "
        "\"prompts\"(\"id\") ON DELETE CASCADE, \"scopeKind\" TEXT NOT NULL, \"meetingTypeId\" TEXT REFERENCES "
        "\"meeting_types\"(\"id\") ON DELETE CASCADE, \"isAvailable\" BOOLEAN NOT NULL, \"isAutoRun\" BOOLEAN NOT NULL, "
        "\"sortOrder\" INTEGER, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL, "
        "CHECK ((scopeKind = 'all' AND meetingTypeId IS NULL) OR (scopeKind = 'type' AND meetingTypeId IS NOT NULL)), "
        "CHECK (isAutoRun = 0 OR isAvailable = 1))");
    db.execute(
        "CREATE UNIQUE INDEX idx_prompt_meeting_policies_all\nON prompt_meeting_policies(promptId)\n"
        "WHERE scopeKind = 'all'");
    db.execute(
        "CREATE UNIQUE INDEX idx_prompt_meeting_policies_type\nON prompt_meeting_policies(promptId, meetingTypeId)\n"
        "WHERE scopeKind = 'type'");

    const Date now;
    const auto rows = db.fetchAll(
        "SELECT id, isAutoRun, appliesToSources, sortOrder\nFROM prompts\nWHERE category = ? AND deletedAt IS NULL",
        {"summary"});
    for (const auto& row : rows) {
        const bool isAutoRun = row.boolean("isAutoRun");
        const auto sortOrder = row.integer("sortOrder");
        bool autoRun = isAutoRun;
        if (const auto scope = row.optionalText("appliesToSources")) {
            const auto sources = sourceScopeFromJSONText(*scope);
            autoRun = sources && isAutoRun && sources->contains(TranscriptionSourceType::meeting);
        }
        db.execute(
            "INSERT INTO prompt_meeting_policies (\n    id, promptId, scopeKind, meetingTypeId, isAvailable,\n"
            "    isAutoRun, sortOrder, createdAt, updatedAt\n) VALUES (?, ?, 'all', NULL, 1, ?, ?, ?, ?)",
            {UUID(), row.value("id"), autoRun, sortOrder, now, now});
    }
}

void promptCollections(Database& db) {
    db.execute(
        "CREATE TABLE \"prompt_collections\" (\"id\" TEXT PRIMARY KEY, \"name\" TEXT NOT NULL, \"colorToken\" TEXT, "
        "\"sortOrder\" INTEGER NOT NULL DEFAULT 0, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL)");
    db.execute("CREATE UNIQUE INDEX idx_prompt_collections_name ON prompt_collections(name COLLATE NOCASE)");
    addColumn(db, "prompts", "collectionId", "TEXT REFERENCES \"prompt_collections\"(\"id\") ON DELETE SET NULL");
    db.execute("CREATE INDEX \"idx_prompts_collection\" ON \"prompts\"(\"collectionId\")");
}

void dropLegacyPromptValues(Database& db) {
    db.execute(
        "CREATE TABLE \"prompts_rebuilt\" (\"id\" TEXT PRIMARY KEY, \"name\" TEXT NOT NULL, "
        "\"category\" TEXT NOT NULL DEFAULT 'summary', \"isBuiltIn\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"isVisible\" BOOLEAN NOT NULL DEFAULT 1, \"isAutoRun\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"sortOrder\" INTEGER NOT NULL DEFAULT 0, \"createdAt\" TEXT NOT NULL, \"updatedAt\" TEXT NOT NULL, "
        "\"keyboardShortcut\" TEXT, \"runningLabel\" TEXT, \"appliesToSources\" TEXT, "
        "\"includeMeetingNotes\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"collectionId\" TEXT REFERENCES \"prompt_collections\"(\"id\") ON DELETE SET NULL, "
        "\"activeVersionId\" TEXT NOT NULL, \"canonicalKey\" TEXT, \"lastAppliedCanonicalRevision\" INTEGER, "
        "\"userCustomizedAt\" TEXT, \"deletedAt\" TEXT)");
    db.execute(
        "INSERT INTO prompts_rebuilt (\n    id, name, category, isBuiltIn, isVisible, isAutoRun,\n"
        "    sortOrder, createdAt, updatedAt, keyboardShortcut,\n    runningLabel, appliesToSources, includeMeetingNotes,\n"
        "    collectionId, activeVersionId,\n    canonicalKey, lastAppliedCanonicalRevision,\n"
        "    userCustomizedAt, deletedAt\n)\n"
        "SELECT id, name, category, isBuiltIn, isVisible, isAutoRun,\n"
        "       sortOrder, createdAt, updatedAt, keyboardShortcut,\n"
        "       runningLabel, appliesToSources, includeMeetingNotes,\n"
        "       collectionId, activeVersionId,\n"
        "       canonicalKey, lastAppliedCanonicalRevision,\n"
        "       userCustomizedAt, deletedAt\n"
        "FROM prompts");
    db.execute("DROP TABLE \"prompts\"");
    db.execute("ALTER TABLE \"prompts_rebuilt\" RENAME TO \"prompts\"");
    db.execute("CREATE UNIQUE INDEX idx_prompts_name\nON prompts(name COLLATE NOCASE)\nWHERE deletedAt IS NULL");
    db.execute("CREATE INDEX \"idx_prompts_deleted_at\" ON \"prompts\"(\"deletedAt\")");
    db.execute("CREATE INDEX \"idx_prompts_collection\" ON \"prompts\"(\"collectionId\")");
    db.execute(promptVersionsTable("prompt_versions_rebuilt", " REFERENCES \"prompts\"(\"id\") ON DELETE CASCADE"));
    db.execute("INSERT INTO prompt_versions_rebuilt SELECT * FROM prompt_versions");
    db.execute("DROP TABLE \"prompt_versions\"");
    db.execute("ALTER TABLE \"prompt_versions_rebuilt\" RENAME TO \"prompt_versions\"");
    db.execute(
        "CREATE INDEX \"idx_prompt_versions_prompt_version\" ON \"prompt_versions\"(\"promptId\", \"versionNumber\")");
}

// A meeting type or label row as the conversions read it.
struct NamedRow {
    DatabaseValue storedID;
    UUID id;
    std::string name;
    Row row;
};

NamedRow decodeNamed(const Row& row) {
    // Decoding every field checks the row as the records would.
    (void)row.optionalText("colorToken");
    (void)row.integer("sortOrder");
    (void)row.boolean("isArchived");
    (void)row.date("createdAt");
    (void)row.date("updatedAt");
    return NamedRow{row.value("id"), row.uuid("id"), row.text("name"), row};
}

void generalTranscriptionLabels(Database& db) {
    std::vector<NamedRow> types;
    db.forEach("SELECT * FROM meeting_types", {}, [&](const Row& row) { types.push_back(decodeNamed(row)); });
    for (const auto& type : types) {
        DatabaseValue labelID;
        if (const auto label = db.fetchOne("SELECT * FROM meeting_labels WHERE name = ? COLLATE NOCASE LIMIT 1",
                                           {type.name})) {
            labelID = decodeNamed(*label).storedID;
        } else {
            const bool idTaken =
                db.fetchBool("SELECT EXISTS(SELECT 1 FROM meeting_labels WHERE id = ?)", {type.id}).value_or(false);
            const UUID newID = idTaken ? UUID() : type.id;
            const auto& r = type.row;
            db.execute(
                "INSERT INTO meeting_labels (id, name, colorToken, sortOrder, isArchived, createdAt, updatedAt) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {newID, type.name, r.optionalText("colorToken"), r.integer("sortOrder"), r.boolean("isArchived"),
                 r.date("createdAt"), r.date("updatedAt")});
            labelID = DatabaseValue(newID);
        }
        db.execute(
            "INSERT OR IGNORE INTO transcription_meeting_labels (transcriptionId, labelId)\n"
            "SELECT id, ? FROM transcriptions WHERE meetingTypeId = ?",
            {labelID, type.storedID});
    }
}

std::string fold(std::string_view name) {
    return platform::folded(name, platform::FoldingOptions{.caseInsensitive = true, .diacriticInsensitive = true});
}

void promptLabelPolicies(Database& db) {
    db.execute(
        "CREATE TABLE \"prompt_label_policies\" (\"id\" TEXT PRIMARY KEY, \"promptId\" TEXT NOT NULL REFERENCES "
        "\"prompts\"(\"id\") ON DELETE CASCADE, \"scopeKind\" TEXT NOT NULL, \"labelId\" TEXT REFERENCES "
        "\"meeting_labels\"(\"id\") ON DELETE CASCADE, \"isAvailable\" BOOLEAN NOT NULL, \"createdAt\" TEXT NOT NULL, "
        "\"updatedAt\" TEXT NOT NULL, "
        "CHECK ((scopeKind = 'all' AND labelId IS NULL) OR (scopeKind = 'label' AND labelId IS NOT NULL)))");
    db.execute(
        "CREATE UNIQUE INDEX idx_prompt_label_policies_all\nON prompt_label_policies(promptId)\nWHERE scopeKind = 'all'");
    db.execute(
        "CREATE UNIQUE INDEX idx_prompt_label_policies_label\nON prompt_label_policies(promptId, labelId)\n"
        "WHERE scopeKind = 'label'");
    db.execute(
        "CREATE INDEX \"idx_prompt_label_policies_label_lookup\" ON \"prompt_label_policies\"(\"labelId\", "
        "\"promptId\")");

    std::unordered_map<UUID, DatabaseValue> labelIDs;
    std::map<std::string, DatabaseValue> labelsByFoldedName;
    db.forEach("SELECT * FROM meeting_labels", {}, [&](const Row& row) {
        auto label = decodeNamed(row);
        labelIDs.emplace(label.id, label.storedID);
        labelsByFoldedName.emplace(fold(label.name), label.storedID);
    });
    std::unordered_map<UUID, std::string> typeNames;
    db.forEach("SELECT * FROM meeting_types", {}, [&](const Row& row) {
        auto type = decodeNamed(row);
        typeNames.emplace(type.id, type.name);
    });

    const auto policies = db.fetchAll("SELECT * FROM prompt_meeting_policies");
    for (const auto& row : policies) {
        const auto policy = PromptMeetingPolicy::fromRow(row);
        std::string scope = "all";
        DatabaseValue labelID;
        if (policy.scopeKind == PromptMeetingPolicy::ScopeKind::type) {
            if (!policy.meetingTypeId) continue;
            const auto type = typeNames.find(*policy.meetingTypeId);
            if (type == typeNames.end()) continue;
            if (const auto byID = labelIDs.find(*policy.meetingTypeId); byID != labelIDs.end()) {
                labelID = byID->second;
            } else if (const auto byName = labelsByFoldedName.find(fold(type->second));
                       byName != labelsByFoldedName.end()) {
                labelID = byName->second;
            } else {
                continue;
            }
            scope = "label";
        }
        db.execute(
            "INSERT OR IGNORE INTO prompt_label_policies (\n"
            "    id, promptId, scopeKind, labelId, isAvailable, createdAt, updatedAt\n"
            ") VALUES (?, ?, ?, ?, ?, ?, ?)",
            {UUID(), row.value("promptId"), scope, labelID, policy.isAvailable, row.value("createdAt"),
             row.value("updatedAt")});
    }
}

}  // namespace

void registerMigrations51To57(DatabaseMigrator& migrator) {
    migrator.registerMigration("v0.32-prompt-versions", promptVersions);
    migrator.registerMigration("v0.33-prompt-result-provenance", resultProvenance);
    migrator.registerMigration("v0.34-meeting-classification-policies", meetingClassificationPolicies);
    migrator.registerMigration("v0.35-prompt-collections", promptCollections);
    migrator.registerMigration("v0.36-drop-legacy-prompt-values", dropLegacyPromptValues);
    migrator.registerMigration("v0.37-general-transcription-labels", generalTranscriptionLabels);
    migrator.registerMigration("v0.38-prompt-label-policies", promptLabelPolicies);
}

}  // namespace tolvane::migrations
