#include "core/attribution/SpeakerCorrectionRepository.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tolvane {

namespace {

template <class E>
E rawColumn(const Row& row, std::string_view column) {
    const std::string text = row.text(column);
    if (const auto value = fromRaw<E>(text)) return *value;
    throw RowDecodingError(std::string(column), "raw value", "'" + text + "'");
}

std::vector<SpeakerCorrection> fetchCorrections(Database& db, std::string_view sql, const StatementArguments& arguments) {
    std::vector<SpeakerCorrection> corrections;
    for (const Row& row : db.fetchAll(sql, arguments)) corrections.push_back(SpeakerCorrection::fromRow(row));
    return corrections;
}

}  // namespace

SpeakerCorrection SpeakerCorrection::fromRow(const Row& row) {
    // The id is read first, so every later failure can name the row.
    const UUID id = row.uuid("id");
    try {
        return SpeakerCorrection{
            .id = id,
            .transcriptionId = row.uuid("transcriptionId"),
            .parentId = row.optionalUUID("parentId"),
            .sequence = row.integer("sequence"),
            .transcriptFingerprint = TranscriptFingerprint{row.text("transcriptFingerprint")},
            .payload = SpeakerCorrectionCommand::fromPayloadJSON(row.text("payload")),
            .branchState = rawColumn<SpeakerCorrectionBranchState>(row, "branchState"),
            .createdAt = row.date("createdAt"),
            .operation = rawColumn<SpeakerCorrectionOperation>(row, "operation"),
        };
    } catch (const RowDecodingError& error) {
        throw UnreadableSpeakerCorrectionError(id, error.description());
    } catch (const SpeakerCorrectionDecodingError& error) {
        const std::string at = error.codingPath().empty() ? std::string() : " (at \"" + error.codingPath() + "\")";
        throw UnreadableSpeakerCorrectionError(id, error.description() + at);
    }
}

std::string SpeakerCorrectionHistoryError::description() const {
    if (case_ == Case::concurrentModification) {
        return "The transcript correction history changed during the edit. Read the latest transcript and retry.";
    }
    return std::string(tolvane::caseName(case_)) + "(" + correctionId_.value_or(UUID()).uuidString() + ")";
}

std::optional<SpeakerCorrectionState> SpeakerCorrectionRepository::fetchState(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) { return SpeakerCorrectionState::fetch(db, transcriptionId); });
}

std::vector<SpeakerCorrection> SpeakerCorrectionRepository::fetchActiveCorrections(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        const auto state = SpeakerCorrectionState::fetch(db, transcriptionId);
        return state ? fetchActiveCorrections(db, *state) : std::vector<SpeakerCorrection>{};
    });
}

std::vector<SpeakerCorrection> SpeakerCorrectionRepository::fetchHistory(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) { return fetchHistory(db, transcriptionId); });
}

std::vector<SpeakerCorrection> SpeakerCorrectionRepository::fetchHistory(Database& db, const UUID& transcriptionId,
                                                                         const TranscriptFingerprint& fingerprint) {
    return fetchCorrections(db,
                            "SELECT * FROM speaker_corrections\nWHERE transcriptionId = ?\n"
                            "  AND transcriptFingerprint = ?\nORDER BY sequence ASC",
                            {transcriptionId, fingerprint.rawValue});
}

std::vector<SpeakerCorrection> SpeakerCorrectionRepository::fetchHistory(Database& db, const UUID& transcriptionId) {
    return fetchCorrections(db, "SELECT * FROM speaker_corrections\nWHERE transcriptionId = ?\nORDER BY sequence ASC",
                            {transcriptionId});
}

std::vector<SpeakerCorrection> SpeakerCorrectionRepository::fetchActiveCorrections(
    Database& db, const SpeakerCorrectionState& state) {
    if (!state.headId) return {};
    std::vector<SpeakerCorrection> history = fetchHistory(db, state.transcriptionId);
    std::unordered_map<UUID, std::size_t> index;
    index.reserve(history.size());
    for (std::size_t i = 0; i < history.size(); ++i) index.emplace(history[i].id, i);

    std::unordered_set<UUID> visited{*state.headId};
    std::vector<SpeakerCorrection> chain;
    UUID cursor = *state.headId;
    for (;;) {
        const auto found = index.find(cursor);
        if (found == index.end()) throw SpeakerCorrectionHistoryError::missingHead(cursor);
        SpeakerCorrection& edit = history[found->second];
        if (edit.transcriptionId != state.transcriptionId) {
            throw SpeakerCorrectionHistoryError::mismatchedTranscription(cursor);
        }
        if (edit.transcriptFingerprint.rawValue != state.transcriptFingerprint) {
            throw SpeakerCorrectionHistoryError::mismatchedFingerprint(cursor);
        }
        const std::optional<UUID> parent = edit.parentId;
        chain.push_back(std::move(edit));
        if (!parent) break;
        cursor = *parent;
        if (!visited.insert(cursor).second) throw SpeakerCorrectionHistoryError::cycle(cursor);
    }
    return {std::make_move_iterator(chain.rbegin()), std::make_move_iterator(chain.rend())};
}

std::int64_t SpeakerCorrectionRepository::nextSequence(Database& db, const UUID& transcriptionId) {
    const auto maximum =
        db.fetchInt64("SELECT MAX(sequence) FROM speaker_corrections WHERE transcriptionId = ?", {transcriptionId});
    return maximum.value_or(0) + 1;
}

void SpeakerCorrectionRepository::abandonRedoBranch(Database& db, const UUID& transcriptionId,
                                                    const TranscriptFingerprint& fingerprint) {
    db.execute(
        "UPDATE speaker_corrections\nSET branchState = ?\nWHERE transcriptionId = ?\n  AND transcriptFingerprint = ?\n"
        "  AND branchState = ?",
        {rawValue(SpeakerCorrectionBranchState::abandoned), transcriptionId, fingerprint.rawValue,
         rawValue(SpeakerCorrectionBranchState::redo)});
}

std::optional<SpeakerCorrection> SpeakerCorrectionRepository::fetchRedoCandidate(Database& db,
                                                                                 const SpeakerCorrectionState& state) {
    std::string sql =
        "SELECT * FROM speaker_corrections\nWHERE transcriptionId = ?\n  AND transcriptFingerprint = ?\n"
        "  AND branchState = ?\n  AND ";
    StatementArguments arguments{state.transcriptionId, state.transcriptFingerprint,
                                 rawValue(SpeakerCorrectionBranchState::redo)};
    if (state.headId) {
        sql += "parentId = ?";
        arguments.emplace_back(*state.headId);
    } else {
        sql += "parentId IS NULL";
    }
    sql += "\nORDER BY sequence ASC\nLIMIT 1";
    const auto row = db.fetchOne(sql, arguments);
    if (!row) return std::nullopt;
    return SpeakerCorrection::fromRow(*row);
}

void SpeakerCorrectionRepository::insert(Database& db, const SpeakerCorrection& correction) {
    db.execute(
        "INSERT INTO speaker_corrections (id, transcriptionId, parentId, sequence, transcriptFingerprint, operation, "
        "payload, branchState, createdAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {correction.id, correction.transcriptionId, correction.parentId, correction.sequence,
         correction.transcriptFingerprint.rawValue, rawValue(correction.payload.operation()),
         correction.payload.payloadJSON(), rawValue(correction.branchState), correction.createdAt});
}

}  // namespace tolvane
