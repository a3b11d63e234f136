// Schema versions 0.39 to 0.49: speaker voiceprints and matching, share
// publications, meeting splits, audio retention, the correction history
// rebuilds, further prompt-result snapshots and Ask conversations.

#include "core/store/MigrationSupport.hpp"

namespace tolvane::migrations {
namespace {

void speakerVoiceprints(Database& db) {
    db.execute(
        "CREATE TABLE speaker_profiles (\n"
        "    id TEXT PRIMARY KEY NOT NULL,\n"
        "    displayName TEXT NOT NULL CHECK (length(trim(displayName)) > 0),\n"
        "    normalizedName TEXT NOT NULL CHECK (length(normalizedName) > 0),\n"
        "    embeddingModelId TEXT NOT NULL,\n"
        "    aggregationProfileId TEXT NOT NULL,\n"
        "    createdAt TEXT NOT NULL,\n"
        "    updatedAt TEXT NOT NULL,\n"
        "    lastMatchedAt TEXT,\n"
        "    lastEvaluatedAt TEXT,\n"
        "    lastEvaluatedDistance REAL,\n"
        "    UNIQUE (id, embeddingModelId)\n"
        ")");
    db.execute("CREATE UNIQUE INDEX idx_speaker_profiles_normalized_name\nON speaker_profiles (normalizedName)");
    db.execute(
        "CREATE TABLE speaker_profile_exemplars (\n"
        "    id TEXT PRIMARY KEY NOT NULL,\n"
        "    profileId TEXT NOT NULL,\n"
        "    vector BLOB NOT NULL CHECK (length(vector) = 1024),\n"
        "    speechSeconds REAL NOT NULL CHECK (speechSeconds > 0),\n"
        "    captureDomain TEXT NOT NULL CHECK (captureDomain IN ('system', 'microphone', 'file')),\n"
        "    origin TEXT NOT NULL CHECK (origin IN ('manualEnrollment', 'confirmedSuggestion')),\n"
        "    embeddingModelId TEXT NOT NULL,\n"
        "    aggregationProfileId TEXT NOT NULL,\n"
        "    sourceTranscriptionId TEXT REFERENCES transcriptions(id) ON DELETE SET NULL,\n"
        "    sourceSpeakerId TEXT,\n"
        "    createdAt TEXT NOT NULL,\n"
        "    UNIQUE (profileId, sourceTranscriptionId),\n"
        "    FOREIGN KEY (profileId, embeddingModelId)\n"
        "        REFERENCES speaker_profiles(id, embeddingModelId)\n"
        "        ON DELETE CASCADE\n"
        ")");
    db.execute(
        "CREATE INDEX idx_speaker_profile_exemplars_profile\nON speaker_profile_exemplars (profileId, createdAt)");
    db.execute(
        "CREATE TABLE speaker_profile_links (\n"
        "    transcriptionId TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,\n"
        "    speakerId TEXT NOT NULL,\n"
        "    transcriptFingerprint TEXT NOT NULL,\n"
        "    profileId TEXT NOT NULL REFERENCES speaker_profiles(id) ON DELETE CASCADE,\n"
        "    status TEXT NOT NULL CHECK (status IN ('suggested', 'confirmed', 'dismissed')),\n"
        "    distance REAL NOT NULL,\n"
        "    runnerUpDistance REAL,\n"
        "    createdAt TEXT NOT NULL,\n"
        "    updatedAt TEXT NOT NULL,\n"
        "    PRIMARY KEY (transcriptionId, speakerId, transcriptFingerprint)\n"
        ")");
    db.execute("CREATE INDEX idx_speaker_profile_links_profile\nON speaker_profile_links (profileId)");
}

void speakerMatchJournal(Database& db) {
    db.execute(
        "CREATE TABLE speaker_match_journal (\n"
        "    id TEXT PRIMARY KEY NOT NULL,\n"
        "    transcriptionId TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,\n"
        "    speakerId TEXT NOT NULL,\n"
        "    transcriptFingerprint TEXT NOT NULL,\n"
        "    profileId TEXT REFERENCES speaker_profiles(id) ON DELETE CASCADE,\n"
        "    outcome TEXT NOT NULL CHECK (outcome IN ('suggested', 'belowSpeechGate', 'noComparableProfile', "
        "'pastThreshold', 'marginTooSmall', 'notMutualBestMatch')),\n"
        "    topDistance REAL,\n"
        "    runnerUpDistance REAL,\n"
        "    speechSeconds REAL NOT NULL,\n"
        "    createdAt TEXT NOT NULL\n"
        ")");
    db.execute("CREATE INDEX idx_speaker_match_journal_created\nON speaker_match_journal (createdAt)");
}

void speakerEmbeddingCandidates(Database& db) {
    db.execute(
        "CREATE TABLE speaker_embedding_candidates (\n"
        "    id TEXT PRIMARY KEY NOT NULL,\n"
        "    transcriptionId TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,\n"
        "    speakerId TEXT NOT NULL,\n"
        "    transcriptFingerprint TEXT NOT NULL,\n"
        "    vector BLOB NOT NULL CHECK (length(vector) = 1024),\n"
        "    speechSeconds REAL NOT NULL CHECK (speechSeconds > 0),\n"
        "    captureDomain TEXT NOT NULL CHECK (captureDomain IN ('system', 'microphone', 'file')),\n"
        "    embeddingModelId TEXT NOT NULL,\n"
        "    aggregationProfileId TEXT NOT NULL,\n"
        "    createdAt TEXT NOT NULL,\n"
        "    expiresAt TEXT NOT NULL,\n"
        "    UNIQUE (transcriptionId, speakerId, transcriptFingerprint)\n"
        ")");
    db.execute("CREATE INDEX idx_speaker_embedding_candidates_expiry\nON speaker_embedding_candidates (expiresAt)");
}

void sharePublications(Database& db) {
    db.execute(
        "CREATE TABLE share_publications (\n"
        "    id TEXT PRIMARY KEY NOT NULL,\n"
        "    remoteShareId TEXT NOT NULL UNIQUE,\n"
        "    locator TEXT UNIQUE,\n"
        "    locatorCommitment TEXT NOT NULL UNIQUE,\n"
        "    ownerId TEXT NOT NULL,\n"
        "    createdCredentialGeneration INTEGER NOT NULL,\n"
        "    contentRevision INTEGER NOT NULL,\n"
        "    version INTEGER,\n"
        "    accessState TEXT CHECK (accessState IN ('active', 'expired', 'stopped')),\n"
        "    deletionState TEXT NOT NULL DEFAULT 'retained' CHECK (deletionState IN ('retained', 'pending', "
        "'complete')),\n"
        "    contentWritable INTEGER NOT NULL DEFAULT 1,\n"
        "    createdAt TEXT NOT NULL,\n"
        "    updatedAt TEXT NOT NULL,\n"
        "    expiresAt TEXT NOT NULL,\n"
        "    maxExpiresAt TEXT NOT NULL,\n"
        "    terminalAt TEXT,\n"
        "    transcriptionId TEXT REFERENCES transcriptions(id) ON DELETE SET NULL,\n"
        "    projectionManifest BLOB,\n"
        "    contentDigest TEXT,\n"
        "    isDetached INTEGER NOT NULL DEFAULT 0\n"
        ")");
    db.execute("CREATE INDEX idx_share_publications_transcription_id\nON share_publications(transcriptionId)");
    db.execute("CREATE INDEX idx_share_publications_deletion_state\nON share_publications(deletionState)");
    db.execute(
        "CREATE TABLE share_outbox_operations (\n"
        "    id TEXT PRIMARY KEY NOT NULL,\n"
        "    sharePublicationId TEXT NOT NULL REFERENCES share_publications(id) ON DELETE CASCADE,\n"
        "    sequence INTEGER NOT NULL UNIQUE,\n"
        "    kind TEXT NOT NULL CHECK (kind IN ('create', 'contentUpdate', 'expiryChange', 'delete')),\n"
        "    idempotencyKey TEXT NOT NULL,\n"
        "    requestBody BLOB NOT NULL,\n"
        "    ifMatch TEXT,\n"
        "    projectionManifest BLOB,\n"
        "    contentDigest TEXT,\n"
        "    createdAt TEXT NOT NULL,\n"
        "    lastAttemptAt TEXT\n"
        ")");
    db.execute(
        "CREATE INDEX idx_share_outbox_operations_share_sequence\n"
        "ON share_outbox_operations(sharePublicationId, sequence)");
    db.execute(
        "CREATE UNIQUE INDEX idx_share_outbox_operations_one_delete_per_share\n"
        "ON share_outbox_operations(sharePublicationId)\nWHERE kind = 'delete'");
}

void meetingSplitOperations(Database& db) {
    db.execute(
        "CREATE TABLE meeting_split_operations (\n"
        "    id TEXT PRIMARY KEY NOT NULL,\n"
        "    idempotencyKey TEXT NOT NULL,\n"
        "    sourceId TEXT NOT NULL,\n"
        "    request TEXT NOT NULL,\n"
        "    childIds TEXT NOT NULL,\n"
        "    status TEXT NOT NULL CHECK (status IN ('preparing', 'committed', 'discarded')),\n"
        "    childProgress TEXT NOT NULL,\n"
        "    createdAt TEXT NOT NULL,\n"
        "    updatedAt TEXT NOT NULL\n"
        ")");
    db.execute("CREATE UNIQUE INDEX idx_meeting_split_operations_key\nON meeting_split_operations (idempotencyKey)");
    db.execute("CREATE INDEX idx_meeting_split_operations_source\nON meeting_split_operations (sourceId)");
    if (!hasColumn(db.columnNames("transcriptions"), "splitProvenance")) {
        db.execute("ALTER TABLE transcriptions ADD COLUMN splitProvenance TEXT");
    }
}

std::string speakerCorrectionsTable(std::string_view operations) {
    return "CREATE TABLE speaker_corrections (\n"
           "    id TEXT PRIMARY KEY NOT NULL,\n"
           "    transcriptionId TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,\n"
           "    parentId TEXT,\n"
           "    sequence INTEGER NOT NULL CHECK (sequence > 0),\n"
           "    transcriptFingerprint TEXT NOT NULL,\n"
           "    operation TEXT NOT NULL CHECK (operation IN (" +
           std::string(operations) +
           ")),\n"
           "    payload TEXT NOT NULL,\n"
           "    branchState TEXT NOT NULL CHECK (branchState IN ('current', 'redo', 'abandoned')),\n"
           "    createdAt TEXT NOT NULL,\n"
           "    UNIQUE (transcriptionId, sequence),\n"
           "    UNIQUE (id, transcriptionId),\n"
           "    FOREIGN KEY (parentId, transcriptionId)\n"
           "        REFERENCES speaker_corrections(id, transcriptionId)\n"
           "        ON DELETE CASCADE\n"
           ")";
}

constexpr std::string_view speakerCorrectionStatesTable =
    "CREATE TABLE speaker_correction_states (\n"
    "    transcriptionId TEXT PRIMARY KEY NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,\n"
    "    transcriptFingerprint TEXT NOT NULL,\n"
    "    headId TEXT,\n"
    "    revision INTEGER NOT NULL DEFAULT 0 CHECK (revision >= 0),\n"
    "    updatedAt TEXT NOT NULL,\n"
    "    FOREIGN KEY (headId, transcriptionId)\n"
    "        REFERENCES speaker_corrections(id, transcriptionId)\n"
    "        ON DELETE CASCADE\n"
    ")";

// Rebuilds the correction history to admit a new list of operations; the old
// tables are kept under `suffix` until their rows are copied.
void rebuildSpeakerCorrections(Database& db, std::string_view suffix, std::string_view operations,
                               std::string_view renameBreak) {
    const std::string s(suffix);
    const std::string b(renameBreak);
    db.execute("ALTER TABLE speaker_correction_states" + b + "RENAME TO speaker_correction_states" + s);
    db.execute("ALTER TABLE speaker_corrections" + b + "RENAME TO speaker_corrections" + s);
    db.execute(speakerCorrectionsTable(operations));
    db.execute("INSERT INTO speaker_corrections\nSELECT * FROM speaker_corrections" + s +
               "\nORDER BY transcriptionId, sequence");
    db.execute(speakerCorrectionStatesTable);
    db.execute("INSERT INTO speaker_correction_states\nSELECT * FROM speaker_correction_states" + s);
    db.execute("DROP TABLE speaker_correction_states" + s);
    db.execute("DROP TABLE speaker_corrections" + s);
    db.execute(
        "CREATE INDEX idx_speaker_corrections_replay\nON speaker_corrections (\n    transcriptionId,\n"
        "    transcriptFingerprint,\n    branchState,\n    sequence\n)");
}

void addSummaryColumnIfMissing(Database& db, std::string_view column, std::string_view type) {
    addColumnIfMissing(db, "summaries", column, type);
}

void askConversations(Database& db) {
    db.execute(
        "CREATE TABLE \"ask_conversations\" (\"id\" TEXT PRIMARY KEY, \"payload\" BLOB NOT NULL, "
        "\"revision\" INTEGER NOT NULL, \"createdAt\" DATETIME NOT NULL, \"updatedAt\" DATETIME NOT NULL, "
        "\"runToken\" TEXT, \"runLeaseUntil\" DATETIME)");
    db.execute("CREATE INDEX \"idx_ask_conversations_updated_at\" ON \"ask_conversations\"(\"updatedAt\")");
}

}  // namespace

void registerMigrations58To70(DatabaseMigrator& migrator) {
    migrator.registerMigration("v0.39-speaker-voiceprints", speakerVoiceprints);
    migrator.registerMigration("v0.40-speaker-match-journal", speakerMatchJournal);
    migrator.registerMigration("v0.41-speaker-embedding-candidates", speakerEmbeddingCandidates);
    migrator.registerMigration("v0.42-share-publications", sharePublications);
    migrator.registerMigration("v0.42-meeting-split-operations", meetingSplitOperations);
    migrator.registerMigration("v0.43-meeting-audio-retention", [](Database& db) {
        if (!hasColumn(db.columnNames("transcriptions"), "audioRetentionStartedAt")) {
            db.execute("ALTER TABLE transcriptions ADD COLUMN audioRetentionStartedAt TEXT");
        }
    });
    migrator.registerMigration("v0.44-timed-transcript-corrections", [](Database& db) {
        rebuildSpeakerCorrections(db, "_v032",
                                  "'rename', 'add', 'assign', 'split', 'unsplit', 'merge', 'remove', 'editText', "
                                  "'mergeSegments', 'reset'",
                                  "\n");
    });
    migrator.registerMigration("v0.45-summary-source-correction-revision",
                               [](Database& db) { addSummaryColumnIfMissing(db, "sourceCorrectionRevision", "INTEGER"); });
    migrator.registerMigration("v0.45-prompt-result-content-edits",
                               [](Database& db) { addSummaryColumnIfMissing(db, "contentEditedAt", "TEXT"); });
    migrator.registerMigration("v0.46-reading-transcript-corrections", [](Database& db) {
        rebuildSpeakerCorrections(db, "_v044",
                                  "'rename', 'add', 'assign', 'split', 'unsplit', 'merge', 'remove', 'editText', "
                                  "'mergeSegments', 'reviseText', 'reset'",
                                  " ");
    });
    migrator.registerMigration("v0.47-meeting-ai-output-language",
                               [](Database& db) { addSummaryColumnIfMissing(db, "outputLanguagePolicySnapshot", "TEXT"); });
    migrator.registerMigration("v0.48-prompt-result-source-transcript",
                               [](Database& db) { addSummaryColumnIfMissing(db, "sourceTranscriptHash", "TEXT"); });
    migrator.registerMigration("v0.49-ask-conversations", askConversations);
}

}  // namespace tolvane::migrations
