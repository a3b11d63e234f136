// The library page, the single library item and the text search of the
// transcription repository, and the in-memory page of other implementations.

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "core/transcription/UnicodeSearch.hpp"
#include "platform/text/Collator.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <limits>

namespace tolvane {

namespace {

using Status = Transcription::TranscriptionStatus;
using SourceType = Transcription::SourceType;

constexpr std::int64_t largestLimit = std::numeric_limits<std::int64_t>::max();

bool isOmittedInSummary(std::string_view column) {
    return std::find(summaryOmittedColumns.begin(), summaryOmittedColumns.end(), column) != summaryOmittedColumns.end();
}

std::string joinedClauses(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

std::string placeholders(std::size_t count) {
    return joinedClauses(std::vector<std::string>(count, "?"), ", ");
}

// The WHERE clauses of a query and their values, in placeholder order.
void filterClauses(const TranscriptionLibraryQuery& query, std::vector<std::string>& clauses,
                   std::vector<DatabaseValue>& arguments) {
    if (!query.includeProcessing) {
        if (query.includeProcessingMeetings) {
            clauses.emplace_back("(status != ? OR sourceType = ?)");
            arguments.emplace_back(rawValue(Status::processing));
            arguments.emplace_back(rawValue(SourceType::meeting));
        } else {
            clauses.emplace_back("status != ?");
            arguments.emplace_back(rawValue(Status::processing));
        }
    }
    if (query.sourceType) {
        clauses.emplace_back("sourceType = ?");
        arguments.emplace_back(rawValue(*query.sourceType));
    }
    if (query.favoritesOnly) clauses.emplace_back("isFavorite = 1");
    if (!query.meetingTypeIDs.empty()) {
        clauses.push_back("meetingTypeId IN (" + placeholders(query.meetingTypeIDs.size()) + ")");
        for (const auto& id : query.meetingTypeIDs) arguments.emplace_back(id);
    }
    if (query.unclassifiedMeetingsOnly) {
        clauses.emplace_back("sourceType = ?");
        arguments.emplace_back(rawValue(SourceType::meeting));
        clauses.emplace_back("meetingTypeId IS NULL");
    }
    if (!query.meetingLabelIDs.empty()) {
        clauses.push_back(
            "EXISTS (SELECT 1 FROM transcription_meeting_labels tml WHERE tml.transcriptionId = transcriptions.id "
            "AND tml.labelId IN (" +
            placeholders(query.meetingLabelIDs.size()) + "))");
        for (const auto& id : query.meetingLabelIDs) arguments.emplace_back(id);
    }
}

std::string selectStatement(const std::string& selection, const std::vector<std::string>& clauses,
                            const std::string& orderClause) {
    std::string sql = "SELECT " + selection + " FROM transcriptions";
    if (!clauses.empty()) sql += " WHERE " + joinedClauses(clauses, " AND ");
    sql += " ORDER BY " + orderClause;
    return sql;
}

}  // namespace

bool transcriptionMatchesLibrarySearch(const Transcription& transcription, std::string_view normalizedQuery,
                                       const std::optional<std::string>& effectiveTranscriptText) {
    const auto matches = [&](const std::optional<std::string>& text) {
        return text && UnicodeSearch::contains(*text, normalizedQuery);
    };
    if (effectiveTranscriptText) {
        if (matches(effectiveTranscriptText)) return true;
    } else if (matches(transcription.rawTranscript) || matches(transcription.cleanTranscript)) {
        return true;
    }
    return matches(transcription.effectiveDisplayTitle()) || matches(transcription.fileName) ||
           matches(transcription.derivedTitle) || matches(transcription.channelName);
}

// ---------------------------------------------------------------- SQL pieces

std::string TranscriptionRepository::effectiveDisplayTitleExpression(std::optional<std::string_view> tableAlias) {
    const std::string p = tableAlias ? std::string(*tableAlias) + "." : std::string();
    return "COALESCE(\n    CASE\n        WHEN " + p + "sourceType = 'meeting' THEN NULL\n        ELSE NULLIF(TRIM(" + p +
           "titleOverride), '')\n    END,\n    CASE\n        WHEN " + p +
           "sourceType = 'meeting' THEN COALESCE(\n            NULLIF(TRIM(" + p + "fileName), ''),\n            " + p +
           "fileName\n        )\n        WHEN " + p + "sourceType = 'file' THEN " + p +
           "fileName\n        ELSE COALESCE(NULLIF(TRIM(" + p + "derivedTitle), ''), " + p + "fileName)\n    END\n)";
}

const std::string& TranscriptionRepository::libraryDisplayTitleExpression() {
    static const std::string expression = effectiveDisplayTitleExpression(std::nullopt);
    return expression;
}

std::string TranscriptionRepository::librarySelection(TranscriptionLibraryPayload payload, Database& db) {
    if (payload == TranscriptionLibraryPayload::full) return "*";
    std::vector<std::string> items;
    for (const auto& column : db.columnNames("transcriptions")) {
        const std::string quoted = Database::quotedIdentifier(column);
        items.push_back(isOmittedInSummary(column) ? "NULL AS " + quoted : quoted);
    }
    return joinedClauses(items, ", ");
}

std::string TranscriptionRepository::libraryOrderClause(TranscriptionLibrarySortOrder sortOrder) {
    switch (sortOrder) {
    case TranscriptionLibrarySortOrder::dateDescending: return "createdAt DESC";
    case TranscriptionLibrarySortOrder::dateAscending: return "createdAt ASC";
    case TranscriptionLibrarySortOrder::titleAscending:
        return libraryDisplayTitleExpression() + " COLLATE NOCASE ASC, createdAt DESC";
    }
    return "createdAt DESC";
}

std::unordered_set<UUID> TranscriptionRepository::activeTextCorrectionTranscriptionIDs(Database& db) {
    std::unordered_set<UUID> ids;
    db.forEach(
        "SELECT DISTINCT state.transcriptionId\nFROM speaker_correction_states AS state\nJOIN speaker_corrections AS "
        "head\n  ON head.id = state.headId\n AND head.transcriptionId = state.transcriptionId\n AND "
        "head.transcriptFingerprint = state.transcriptFingerprint\nJOIN speaker_corrections AS edit\n  ON "
        "edit.transcriptionId = state.transcriptionId\n AND edit.transcriptFingerprint = "
        "state.transcriptFingerprint\nWHERE state.headId IS NOT NULL\n  AND edit.branchState = ?\n  AND edit.operation "
        "IN (?, ?, ?)\n  AND edit.sequence <= head.sequence\n  AND NOT EXISTS (\n    SELECT 1\n    FROM "
        "speaker_corrections AS reset\n    WHERE reset.transcriptionId = edit.transcriptionId\n      AND "
        "reset.transcriptFingerprint = edit.transcriptFingerprint\n      AND reset.branchState = ?\n      AND "
        "reset.operation = ?\n      AND reset.sequence > edit.sequence\n      AND reset.sequence <= head.sequence\n  )",
        {"current", "editText", "mergeSegments", "reviseText", "current", "reset"},
        [&](const Row& row) { ids.insert(row.uuid("transcriptionId")); });
    return ids;
}

// ---------------------------------------------------------------- effective texts

std::optional<std::string> TranscriptionRepository::effectiveTranscriptText(const Transcription& row, Database& db) {
    if (!collaborators_.speakerAttribution) return std::nullopt;
    const auto projection = collaborators_.speakerAttribution->resolveWithin(row, db);
    if (!projection.correctionsApplied || !projection.attribution.hasTextCorrections) return std::nullopt;
    return platform::trimmed(projection.effectiveTranscription().cleanTranscript.value_or(""));
}

std::unordered_map<UUID, std::string> TranscriptionRepository::effectiveLibraryTranscriptTexts(
    const std::vector<Transcription>& transcriptions, TranscriptionLibraryPayload payload, Database& db) {
    std::unordered_map<UUID, std::string> texts;
    const auto corrected = activeTextCorrectionTranscriptionIDs(db);
    for (const auto& transcription : transcriptions) {
        if (!corrected.contains(transcription.id)) continue;
        std::optional<std::string> text;
        if (payload == TranscriptionLibraryPayload::summary) {
            const auto full = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {transcription.id});
            text = effectiveTranscriptText(full ? Transcription::fromRow(*full) : transcription, db);
        } else {
            text = effectiveTranscriptText(transcription, db);
        }
        if (text) texts.emplace(transcription.id, std::move(*text));
    }
    return texts;
}

// ---------------------------------------------------------------- pages

TranscriptionLibraryPage TranscriptionRepository::fetchLibraryPage(const TranscriptionLibraryQuery& query) {
    std::vector<std::string> clauses;
    std::vector<DatabaseValue> arguments;
    filterClauses(query, clauses, arguments);
    const std::int64_t offset = std::max<std::int64_t>(query.offset, 0);
    const std::int64_t limit = std::max<std::int64_t>(query.limit, 0);

    return dbQueue_->read([&](Database& db) {
        if (query.searchText && !platform::isBlank(*query.searchText)) {
            return fetchUnicodeSearchLibraryPage(db, clauses, arguments, UnicodeSearch::normalizedQuery(*query.searchText),
                                                 query.sortOrder, limit, offset, query.payload);
        }
        const std::string sql = selectStatement(librarySelection(query.payload, db), clauses,
                                                libraryOrderClause(query.sortOrder)) +
                                " LIMIT ? OFFSET ?";
        // One row beyond the page tells whether more follow; the largest
        // limit reads everything and must not overflow into a negative LIMIT.
        std::vector<DatabaseValue> values = arguments;
        values.emplace_back(query.limit == largestLimit ? largestLimit : limit + 1);
        values.emplace_back(offset);
        std::vector<Transcription> rows;
        db.forEach(sql, values, [&](const Row& row) { rows.push_back(Transcription::fromRow(row)); });

        TranscriptionLibraryPage page;
        page.hasMore = static_cast<std::int64_t>(rows.size()) > limit;
        if (query.limit >= 1) {
            if (static_cast<std::int64_t>(rows.size()) > limit) rows.resize(static_cast<std::size_t>(limit));
            page.items = std::move(rows);
        }
        page.effectiveTranscriptTextByID = effectiveLibraryTranscriptTexts(page.items, query.payload, db);
        return page;
    });
}

TranscriptionLibraryPage TranscriptionRepository::fetchUnicodeSearchLibraryPage(
    Database& db, const std::vector<std::string>& whereClauses, const std::vector<DatabaseValue>& arguments,
    const std::string& normalizedQuery, TranscriptionLibrarySortOrder sortOrder, std::int64_t limit, std::int64_t offset,
    TranscriptionLibraryPayload payload) {
    const std::string sql = selectStatement(librarySelection(payload, db), whereClauses, libraryOrderClause(sortOrder));
    const auto corrected = activeTextCorrectionTranscriptionIDs(db);
    TranscriptionLibraryPage page;
    std::int64_t skipped = 0;
    bool done = false;
    // Rows are visited one at a time; once the page is full and one more
    // match is seen the rest of the cursor is skipped.
    db.forEach(sql, arguments, [&](const Row& row) {
        if (done) return;
        Transcription transcription = Transcription::fromRow(row);
        std::optional<std::string> effective;
        if (corrected.contains(transcription.id)) {
            if (payload == TranscriptionLibraryPayload::summary) {
                const auto full = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {transcription.id});
                effective = effectiveTranscriptText(full ? Transcription::fromRow(*full) : transcription, db);
            } else {
                effective = effectiveTranscriptText(transcription, db);
            }
        }
        if (!transcriptionMatchesLibrarySearch(transcription, normalizedQuery, effective)) return;
        if (skipped < offset) {
            ++skipped;
            return;
        }
        if (static_cast<std::int64_t>(page.items.size()) >= limit) {
            page.hasMore = true;
            done = true;
            return;
        }
        if (effective) page.effectiveTranscriptTextByID.emplace(transcription.id, std::move(*effective));
        page.items.push_back(std::move(transcription));
    });
    return page;
}

std::optional<TranscriptionLibraryItem> TranscriptionRepository::fetchLibraryItem(const UUID& id) {
    return dbQueue_->read([&](Database& db) -> std::optional<TranscriptionLibraryItem> {
        const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id});
        if (!row) return std::nullopt;
        TranscriptionLibraryItem item{Transcription::fromRow(*row), std::nullopt};
        if (activeTextCorrectionTranscriptionIDs(db).contains(id)) {
            item.effectiveTranscriptText = effectiveTranscriptText(item.transcription, db);
        }
        return item;
    });
}

std::vector<Transcription> TranscriptionRepository::search(const std::string& query, std::optional<std::int64_t> limit) {
    const std::string trimmed = platform::trimmed(query);
    if (trimmed.empty()) return {};
    const std::string normalizedQuery = UnicodeSearch::makeKey(trimmed);
    return dbQueue_->read([&](Database& db) {
        std::vector<Transcription> result;
        const auto corrected = activeTextCorrectionTranscriptionIDs(db);
        bool done = false;
        db.forEach("SELECT * FROM transcriptions ORDER BY createdAt DESC", {}, [&](const Row& row) {
            if (done) return;
            Transcription transcription = Transcription::fromRow(row);
            std::optional<std::string> effective;
            if (corrected.contains(transcription.id)) effective = effectiveTranscriptText(transcription, db);
            if (!transcriptionMatchesLibrarySearch(transcription, normalizedQuery, effective)) return;
            result.push_back(std::move(transcription));
            if (limit && static_cast<std::int64_t>(result.size()) >= *limit) done = true;
        });
        return result;
    });
}

// ---------------------------------------------------------------- in-memory default

TranscriptionLibraryPage TranscriptionRepositoryProtocol::fetchLibraryPage(const TranscriptionLibraryQuery& query) {
    std::vector<Transcription> rows;
    for (auto& row : fetchAll(std::nullopt)) {
        if (!query.includeProcessing && row.status == Status::processing &&
            !(query.includeProcessingMeetings && row.sourceType == SourceType::meeting)) {
            continue;
        }
        if (query.sourceType && row.sourceType != *query.sourceType) continue;
        if (query.favoritesOnly && !row.isFavorite) continue;
        if (!query.meetingTypeIDs.empty() && (!row.meetingTypeId || !query.meetingTypeIDs.contains(*row.meetingTypeId))) {
            continue;
        }
        if (query.unclassifiedMeetingsOnly && (row.sourceType != SourceType::meeting || row.meetingTypeId)) continue;
        if (!query.meetingLabelIDs.empty()) continue;
        rows.push_back(std::move(row));
    }
    if (query.searchText && !platform::isBlank(*query.searchText)) {
        const std::string normalizedQuery = UnicodeSearch::normalizedQuery(*query.searchText);
        std::erase_if(rows, [&](const Transcription& row) {
            return !transcriptionMatchesLibrarySearch(row, normalizedQuery, std::nullopt);
        });
    }
    switch (query.sortOrder) {
    case TranscriptionLibrarySortOrder::dateDescending:
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
        break;
    case TranscriptionLibrarySortOrder::dateAscending:
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
        break;
    case TranscriptionLibrarySortOrder::titleAscending: {
        const auto collator = platform::Collator::localizedCaseInsensitive();
        std::stable_sort(rows.begin(), rows.end(), [&](const Transcription& a, const Transcription& b) {
            const int order = collator.compare(a.effectiveDisplayTitle(), b.effectiveDisplayTitle());
            if (order != 0) return order < 0;
            return a.createdAt > b.createdAt;
        });
        break;
    }
    }
    TranscriptionLibraryPage page;
    const auto count = static_cast<std::int64_t>(rows.size());
    const std::int64_t start = std::max<std::int64_t>(query.offset, 0);
    if (start >= count) return page;
    const std::int64_t end = query.limit >= 0 ? (query.limit > count - start ? count + 1 : start + query.limit) : start;
    const std::int64_t stop = std::min(end, count);
    page.items.assign(std::make_move_iterator(rows.begin() + start), std::make_move_iterator(rows.begin() + stop));
    page.hasMore = end < count;
    return page;
}

}  // namespace tolvane
