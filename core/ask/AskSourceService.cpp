#include "core/ask/AskSourceService.hpp"

#include "base/JSONEncoder.hpp"
#include "core/attribution/SpeakerAttributionReadService.hpp"
#include "core/automation/PromptResultFreshness.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/LikePattern.hpp"
#include "core/database/Row.hpp"
#include "core/prompts/Prompt.hpp"
#include "core/prompts/PromptResult.hpp"
#include "core/prompts/PromptVersion.hpp"
#include "core/transcription/KnowledgeSegmenter.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace tolvane {

std::string AskSourceError::description() const {
    switch (kind_) {
    case Kind::retrievalLimitExceeded:
        return "These recordings exceed the retrieval limit. Select fewer or smaller recordings.";
    case Kind::outOfScope: return "The recording is not among the sources of this conversation.";
    case Kind::unavailable: return "The recording is unavailable.";
    case Kind::stale: return "The recording changed since it was read.";
    case Kind::invalidReference: return "The passage reference is outside the recording.";
    case Kind::invalidQuery: return "The source request is not valid.";
    }
    return {};
}

namespace {

using SourceKind = AskSourceError::Kind;

[[noreturn]] void throwAskSource(SourceKind kind) { throw AskSourceError(kind); }

void checkAskCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

std::int64_t askPassageBytes(const Segment& segment) {
    return static_cast<std::int64_t>(segment.text.size() + (segment.speaker ? segment.speaker->size() : 0));
}

// The distinct ids in order of first occurrence.
std::vector<UUID> distinctAskSourceIDs(const std::vector<UUID>& ids) {
    std::vector<UUID> out;
    std::set<UUID> seen;
    for (const auto& id : ids) {
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

std::vector<UUID> askLabelIDs(const UUID& sourceID, Database& db) {
    std::vector<UUID> ids;
    db.forEach("SELECT labelId FROM transcription_meeting_labels WHERE transcriptionId = ?", {sourceID},
               [&](const Row& row) { ids.push_back(row.uuid("labelId")); });
    // Byte order of a UUID is the order of its upper-case text.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The loaded recording within a scope: in scope, with passages, at the
// scope's revision.
AskSourceService::Loaded scopedAskSource(const UUID& sourceID, const AskSourceRevisions& scope, Database& db,
                                         const std::stop_token& stop) {
    const auto pinned = scope.find(sourceID);
    if (pinned == scope.end()) throwAskSource(SourceKind::outOfScope);
    auto loaded = AskSourceService::load(sourceID, db, stop);
    if (!loaded || loaded->segments.empty()) throwAskSource(SourceKind::unavailable);
    if (loaded->revision != pinned->second) throwAskSource(SourceKind::stale);
    return std::move(*loaded);
}

std::string firstAskCharacters(std::string_view text) {
    return platform::graphemePrefix(text, AskSourceService::maximumSummaryCharacters);
}

// The instant placeholders are dated: 0001-01-01T00:00:00Z.
Date distantPastAskDate() { return Date::fromMillisecondsSince1970(-62'135'596'800'000); }

// The listing's "has text" trim set.
constexpr std::string_view askWhitespaceCharacters =
    "char(9,10,11,12,13,32,133,160,5760,8192,8193,8194,8195,8196,8197,8198,8199,8200,8201,8202,8232,8233,8239,8287,"
    "12288)";

std::string askListingSQL(const std::vector<std::string>& conditions) {
    std::string sql =
        "SELECT t.id, t.fileName, t.titleOverride, t.derivedTitle,\n"
        "       CASE WHEN t.isTranscriptEdited OR EXISTS (\n"
        "           SELECT 1 FROM speaker_correction_states s\n"
        "           WHERE s.transcriptionId = t.id AND s.headId IS NOT NULL\n"
        "       ) THEN NULL ELSE t.derivedSnippet END AS preview,\n"
        "       t.createdAt, t.sourceType, t.durationMs,\n"
        "       CASE WHEN t.isTranscriptEdited THEN\n"
        "           trim(coalesce(t.cleanTranscript, ''), char(9,10,11,12,13,32)) <> ''\n"
        "       ELSE\n"
        "           trim(coalesce(t.cleanTranscript, ''), ";
    sql += askWhitespaceCharacters;
    sql += ") <> ''\n           OR trim(coalesce(t.rawTranscript, ''), ";
    sql += askWhitespaceCharacters;
    sql +=
        ") <> ''\n"
        "           OR EXISTS (\n"
        "               SELECT 1 FROM json_each(CASE WHEN json_valid(t.transcriptSegments)\n"
        "                   THEN t.transcriptSegments ELSE '[]' END) s\n"
        "               WHERE trim(coalesce(json_extract(CASE WHEN s.type = 'object'\n"
        "                   THEN s.value ELSE '{}' END, '$.text'), ''), ";
    sql += askWhitespaceCharacters;
    sql +=
        ") <> ''\n"
        "           ) OR EXISTS (\n"
        "               SELECT 1 FROM json_each(CASE WHEN json_valid(t.wordTimestamps)\n"
        "                   THEN t.wordTimestamps ELSE '[]' END) w\n"
        "               WHERE trim(coalesce(json_extract(CASE WHEN w.type = 'object'\n"
        "                   THEN w.value ELSE '{}' END, '$.word'), ''), ";
    sql += askWhitespaceCharacters;
    sql += ") <> ''\n           )\n       END AS hasText\nFROM transcriptions t\nWHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) sql += " AND ";
        sql += conditions[i];
    }
    sql += "\nORDER BY t.createdAt DESC, t.id ASC\nLIMIT ? OFFSET ?";
    return sql;
}

std::string askListingTitle(const Row& row, TranscriptionSourceType type) {
    const std::string fileName = row.text("fileName");
    if (type == TranscriptionSourceType::meeting) return fileName;
    const auto trimmedColumn = [&](std::string_view column) -> std::optional<std::string> {
        if (const auto value = row.optionalText(column)) {
            std::string t = platform::trimmed(*value);
            if (!t.empty()) return t;
        }
        return std::nullopt;
    };
    if (auto title = trimmedColumn("titleOverride")) return *title;
    if (type == TranscriptionSourceType::youtube || type == TranscriptionSourceType::podcast) {
        if (auto title = trimmedColumn("derivedTitle")) return *title;
    }
    return fileName;
}

}  // namespace

// ---------------------------------------------------------------- loading

std::vector<Segment> AskSourceService::boundedSegments(const std::vector<Segment>& base, std::stop_token stop) {
    std::vector<Segment> out;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    for (const auto& segment : base) {
        checkAskCancellation(stop);
        std::vector<std::string> pieces;
        if (platform::scalarCount(segment.text) <= maximumPassageScalars) {
            pieces.push_back(segment.text);
        } else {
            pieces = KnowledgeSegmenter::pseudoSegment(segment.text);
        }
        for (auto& piece : pieces) {
            Segment passage = segment;
            passage.seq = count;
            passage.text = std::move(piece);
            if (pieces.size() >= 2) {
                passage.startMs.reset();
                passage.endMs.reset();
            }
            bytes += askPassageBytes(passage);
            if (count >= maximumPassages || bytes > maximumPassageBytes) {
                throwAskSource(SourceKind::retrievalLimitExceeded);
            }
            out.push_back(std::move(passage));
            ++count;
        }
    }
    return out;
}

std::string AskSourceService::revision(const std::vector<Segment>& passages) {
    static const JSONEncoder encoder(JSONEncoder::Options{.pretty = false, .sortedKeys = true, .escapeSlashes = true});
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : passages) {
        nlohmann::json item = nlohmann::json::object();
        item["seq"] = p.seq;
        item["text"] = p.text;
        if (p.speaker) item["speaker"] = *p.speaker;
        if (p.startMs) item["startMs"] = *p.startMs;
        if (p.endMs) item["endMs"] = *p.endMs;
        list.push_back(std::move(item));
    }
    return platform::sha256Hex(encoder.encode(list));
}

void AskSourceService::checkInputSize(const std::vector<UUID>& sourceIDs, Database& db, std::stop_token stop) {
    std::int64_t total = 0;
    for (const auto& id : distinctAskSourceIDs(sourceIDs)) {
        checkAskCancellation(stop);
        total += db.fetchInt64("SELECT coalesce(length(CAST(rawTranscript AS BLOB)), 0)\n"
                               "     + coalesce(length(CAST(cleanTranscript AS BLOB)), 0)\n"
                               "     + coalesce(length(CAST(wordTimestamps AS BLOB)), 0)\n"
                               "     + coalesce(length(CAST(transcriptSegments AS BLOB)), 0)\n"
                               "     + coalesce(length(CAST(diarizationSegments AS BLOB)), 0)\n"
                               "     + coalesce(length(CAST(speakers AS BLOB)), 0)\n"
                               "FROM transcriptions WHERE id = ?",
                               {id})
                     .value_or(0);
        total += db.fetchInt64("SELECT coalesce(sum(length(CAST(payload AS BLOB))), 0)\n"
                               "FROM speaker_corrections WHERE transcriptionId = ?",
                               {id})
                     .value_or(0);
        if (total > maximumStoredBytes) throwAskSource(SourceKind::retrievalLimitExceeded);
    }
}

void AskSourceService::checkCanonicalSize(const std::vector<Segment>& passages, std::int64_t& count,
                                          std::int64_t& bytes, std::stop_token stop) {
    for (const auto& p : passages) {
        if (count % 256 == 0) checkAskCancellation(stop);
        ++count;
        bytes += askPassageBytes(p);
        if (count > maximumPassages || bytes > maximumPassageBytes) throwAskSource(SourceKind::retrievalLimitExceeded);
    }
}

std::optional<AskSourceService::Loaded> AskSourceService::load(const UUID& id, Database& db, std::stop_token stop) {
    checkAskCancellation(stop);
    checkInputSize({id}, db, stop);
    const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id});
    if (!row) return std::nullopt;
    Transcription transcription = Transcription::fromRow(*row);
    if (transcription.status != Transcription::TranscriptionStatus::completed) return std::nullopt;
    std::vector<Segment> base;
    if (transcription.isTranscriptEdited) {
        std::int64_t seq = 0;
        for (auto& piece : KnowledgeSegmenter::pseudoSegment(transcription.cleanTranscript.value_or(""))) {
            Segment segment;
            segment.transcriptionId = id;
            segment.seq = seq++;
            segment.text = std::move(piece);
            segment.segmenterVersion = KnowledgeSegmenter::currentVersion;
            base.push_back(std::move(segment));
        }
    } else {
        base = SegmentRepository::deriveResolvedSegments(transcription, db);
    }
    std::vector<Segment> segments = boundedSegments(base, stop);
    std::string passagesRevision = revision(segments);
    return Loaded{std::move(transcription), std::move(segments), std::move(passagesRevision)};
}

AskPassage AskSourceService::passage(const Segment& segment, const std::string& revision) {
    return {AskEvidenceReference{segment.transcriptionId, revision, segment.seq, std::nullopt, std::nullopt},
            segment.text, segment.speaker, segment.startMs, segment.endMs};
}

// ---------------------------------------------------------------- public reads

std::vector<MeetingLabel> AskSourceService::listLabels() {
    return dbQueue_->read([&](Database& db) {
        std::vector<MeetingLabel> labels;
        db.forEach("SELECT * FROM meeting_labels WHERE isArchived = 0 ORDER BY sortOrder ASC, name COLLATE NOCASE ASC",
                   {}, [&](const Row& row) { labels.push_back(MeetingLabel::fromRow(row)); });
        return labels;
    });
}

std::vector<AskSourceDescriptor> AskSourceService::listSources(const AskSourceFilter& filter) {
    std::vector<std::string> conditions{"t.status = ?"};
    StatementArguments arguments{std::string(rawValue(Transcription::TranscriptionStatus::completed))};
    if (filter.sourceType) {
        conditions.emplace_back("t.sourceType = ?");
        arguments.emplace_back(std::string(rawValue(*filter.sourceType)));
    }
    if (filter.since) {
        conditions.emplace_back("t.createdAt >= ?");
        arguments.emplace_back(*filter.since);
    }
    if (filter.until) {
        conditions.emplace_back("t.createdAt <= ?");
        arguments.emplace_back(*filter.until);
    }
    const std::string searchText = platform::trimmed(filter.searchText);
    if (!searchText.empty()) {
        conditions.emplace_back(
            "(t.fileName LIKE ? ESCAPE '!' OR t.titleOverride LIKE ? ESCAPE '!' OR t.derivedTitle LIKE ? ESCAPE '!')");
        const std::string pattern = containsLikePattern(searchText, '!');
        for (int i = 0; i < 3; ++i) arguments.emplace_back(pattern);
    }
    if (!filter.labelIDs.empty()) {
        std::string condition =
            "EXISTS (SELECT 1 FROM transcription_meeting_labels l WHERE l.transcriptionId = t.id AND l.labelId IN (";
        bool first = true;
        // A std::set of UUIDs ascends in byte order, the order of their upper-case text.
        for (const auto& id : filter.labelIDs) {
            condition += first ? "?" : ",?";
            first = false;
            arguments.emplace_back(id);
        }
        condition += "))";
        conditions.push_back(std::move(condition));
    }
    arguments.emplace_back(std::clamp<std::int64_t>(filter.limit, 0, maximumListingPage));
    arguments.emplace_back(std::max<std::int64_t>(filter.offset, 0));
    const std::string sql = askListingSQL(conditions);
    return dbQueue_->read([&](Database& db) {
        std::vector<AskSourceDescriptor> out;
        for (const Row& row : db.fetchAll(sql, arguments)) {
            AskSourceDescriptor d;
            d.id = row.uuid("id");
            d.sourceType = fromRaw<TranscriptionSourceType>(row.optionalText("sourceType").value_or(""))
                               .value_or(TranscriptionSourceType::file);
            d.title = askListingTitle(row, d.sourceType);
            d.recordedAt = row.date("createdAt");
            d.durationMs = row.optionalInteger("durationMs");
            d.labelIDs = askLabelIDs(d.id, db);
            d.preview = row.optionalText("preview");
            d.isAvailable = row.optionalBoolean("hasText").value_or(false);
            out.push_back(std::move(d));
        }
        return out;
    });
}

std::vector<AskSourceSnapshot> AskSourceService::snapshot(const std::vector<UUID>& sourceIDs, std::stop_token stop) {
    if (sourceIDs.size() > maximumSources) throwAskSource(SourceKind::invalidQuery);
    return dbQueue_->read([&](Database& db) {
        checkInputSize(sourceIDs, db, stop);
        std::vector<AskSourceSnapshot> out;
        std::int64_t count = 0;
        std::int64_t bytes = 0;
        for (const auto& id : distinctAskSourceIDs(sourceIDs)) {
            const auto loaded = load(id, db, stop);
            if (!loaded) {
                out.push_back({AskSourceDescriptor{id, std::string(unavailableTitle), distantPastAskDate(),
                                                   TranscriptionSourceType::file, std::nullopt, {}, std::nullopt,
                                                   false},
                               "", 0, AskEvidenceStatus::unavailable});
                continue;
            }
            checkCanonicalSize(loaded->segments, count, bytes, stop);
            const auto& t = loaded->transcription;
            const auto state = SpeakerCorrectionState::fetch(db, id);
            const bool hasHead = state && state->headId.has_value();
            const bool hasPassages = !loaded->segments.empty();
            AskSourceDescriptor d{id,
                                  t.effectiveDisplayTitle(),
                                  t.createdAt,
                                  t.sourceType,
                                  t.durationMs,
                                  askLabelIDs(id, db),
                                  (!t.isTranscriptEdited && !hasHead) ? t.derivedSnippet : std::nullopt,
                                  hasPassages};
            out.push_back({std::move(d), loaded->revision, static_cast<std::int64_t>(loaded->segments.size()),
                           hasPassages ? AskEvidenceStatus::available : AskEvidenceStatus::unavailable});
        }
        return out;
    });
}

std::vector<AskPassage> AskSourceService::passages(const UUID& sourceID, std::int64_t start, std::int64_t limit,
                                                   const AskSourceRevisions& sourceRevisions, std::stop_token stop) {
    if (start < 0 || limit < 1) throwAskSource(SourceKind::invalidReference);
    return dbQueue_->read([&](Database& db) {
        const Loaded loaded = scopedAskSource(sourceID, sourceRevisions, db, stop);
        const auto total = static_cast<std::int64_t>(loaded.segments.size());
        if (start >= total) throwAskSource(SourceKind::invalidReference);
        const std::int64_t end = std::min(start + std::min(limit, maximumPassagePage), total);
        std::vector<AskPassage> out;
        for (std::int64_t i = start; i < end; ++i) {
            out.push_back(passage(loaded.segments[static_cast<std::size_t>(i)], sourceRevisions.at(sourceID)));
        }
        return out;
    });
}

AskPassage AskSourceService::read(const AskEvidenceReference& reference, const AskSourceRevisions& sourceRevisions,
                                  std::stop_token stop) {
    if (reference.segmentIndex < 0) throwAskSource(SourceKind::invalidReference);
    return dbQueue_->read([&](Database& db) {
        const Loaded loaded = scopedAskSource(reference.sourceID, sourceRevisions, db, stop);
        if (reference.sourceRevision != loaded.revision) throwAskSource(SourceKind::stale);
        if (reference.segmentIndex >= static_cast<std::int64_t>(loaded.segments.size())) {
            throwAskSource(SourceKind::invalidReference);
        }
        return passage(loaded.segments[static_cast<std::size_t>(reference.segmentIndex)], loaded.revision);
    });
}

AskEvidenceStatus AskSourceService::validate(const AskEvidenceReference& reference,
                                             const AskSourceRevisions& sourceRevisions, std::stop_token stop) {
    const auto pinned = sourceRevisions.find(reference.sourceID);
    if (pinned == sourceRevisions.end()) return AskEvidenceStatus::outOfScope;
    if (reference.segmentIndex < 0) return AskEvidenceStatus::invalid;
    return dbQueue_->read([&](Database& db) {
        const auto loaded = load(reference.sourceID, db, stop);
        if (!loaded || loaded->segments.empty()) return AskEvidenceStatus::unavailable;
        if (pinned->second != loaded->revision || reference.sourceRevision != loaded->revision) {
            return AskEvidenceStatus::stale;
        }
        return reference.segmentIndex < static_cast<std::int64_t>(loaded->segments.size())
                   ? AskEvidenceStatus::available
                   : AskEvidenceStatus::invalid;
    });
}

std::vector<AskSummary> AskSourceService::summaries(const UUID& sourceID, const AskSourceRevisions& sourceRevisions,
                                                    std::stop_token stop) {
    return dbQueue_->read([&](Database& db) {
        const Loaded loaded = scopedAskSource(sourceID, sourceRevisions, db, stop);
        const auto projection = SpeakerAttributionReadService::resolve(loaded.transcription, db);
        const std::string currentHash =
            PromptResultFreshness::sourceTranscriptHash(projection.effectiveTranscription());
        const std::int64_t currentCorrection = projection.correctionRevision();
        std::vector<PromptResult> results;
        db.forEach("SELECT * FROM summaries WHERE transcriptionId = ? ORDER BY createdAt DESC LIMIT ?",
                   {sourceID, examinedSummaries}, [&](const Row& row) { results.push_back(PromptResult::fromRow(row)); });
        const std::string promptSQL = std::string(Prompt::joinedSelectSQL) + " WHERE p.id = ?";
        std::vector<AskSummary> out;
        for (const auto& result : results) {
            if (!result.sourceTranscriptHash || !result.sourceCorrectionRevision) continue;
            if (*result.sourceTranscriptHash != currentHash || *result.sourceCorrectionRevision != currentCorrection) {
                continue;
            }
            if (!result.promptId) continue;
            const auto promptRow = db.fetchOne(promptSQL, {*result.promptId});
            if (!promptRow) continue;
            if (Prompt::fromRow(*promptRow).category != Prompt::Category::result) continue;
            if (result.promptVersionId) {
                const auto versionRow = db.fetchOne("SELECT * FROM prompt_versions WHERE id = ?", {*result.promptVersionId});
                if (!versionRow || PromptVersion::fromRow(*versionRow).promptId != *result.promptId) continue;
            }
            out.push_back({result.id, sourceID, result.promptName, firstAskCharacters(result.content),
                           result.createdAt, result.contentEditedAt.has_value()});
        }
        return out;
    });
}

// ---------------------------------------------------------------- store checks

void AskSourceService::validateRevisions(const AskSourceRevisions& revisions, Database& db, std::stop_token stop) {
    if (revisions.size() > maximumSources) throwAskSource(SourceKind::invalidQuery);
    for (const auto& [id, pinned] : revisions) {
        const auto loaded = load(id, db, stop);
        if (!loaded || loaded->segments.empty()) throwAskSource(SourceKind::unavailable);
        if (loaded->revision != pinned) throwAskSource(SourceKind::stale);
    }
}

void AskSourceService::validateSummaries(const std::vector<AskSummary>& summaries, Database& db) {
    for (const auto& summary : summaries) {
        const auto row = db.fetchOne("SELECT * FROM summaries WHERE id = ?", {summary.id});
        if (!row) throwAskSource(SourceKind::unavailable);
        const PromptResult result = PromptResult::fromRow(*row);
        const bool matches = result.transcriptionId == summary.sourceID && result.promptName == summary.title &&
                             firstAskCharacters(result.content) == summary.content &&
                             result.createdAt == summary.createdAt &&
                             result.contentEditedAt.has_value() == summary.isUserEdited;
        if (!matches) throwAskSource(SourceKind::stale);
    }
}

}  // namespace tolvane
