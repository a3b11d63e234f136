#include "core/transcription/SegmentRepository.hpp"

#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/LikePattern.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "base/JSONFieldReader.hpp"
#include "core/transcription/KnowledgeSegmenter.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>

namespace tolvane {

namespace {

constexpr std::string_view completed = "completed";
constexpr int sqliteError = 1;     // SQLITE_ERROR
constexpr int sqliteReadOnly = 8;  // SQLITE_READONLY

// Lines of transcriptions that are gone or no longer completed.
constexpr std::string_view staleLinesExist =
    "SELECT EXISTS(SELECT 1 FROM segments WHERE transcriptionId NOT IN (\n"
    "    SELECT id FROM transcriptions WHERE status = ?\n))";
constexpr std::string_view staleLinesDeletion =
    "DELETE FROM segments WHERE transcriptionId NOT IN (\n"
    "    SELECT id FROM transcriptions WHERE status = ?\n)";

// How long one write transaction of a rebuild may run before it commits and
// lets other processes take the lock.
constexpr auto rebuildBatchDuration = std::chrono::milliseconds(200);

const platform::Logger& segmentRepositoryLogger() {
    static const platform::Logger instance("com.tolvane.core", "SegmentRepository");
    return instance;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return result;
}

const std::string& titleExpression() {
    static const std::string expression = TranscriptionRepository::effectiveDisplayTitleExpression("t");
    return expression;
}

const std::string& sourceExpression() {
    static const std::string expression =
        "CASE\n"
        "WHEN t.sourceType = 'meeting' THEN 'meeting'\n"
        "WHEN t.sourceType IN ('youtube', 'podcast') THEN 'url'\n"
        "ELSE 'file'\n"
        "END";
    return expression;
}

void appendFilters(const SegmentSearchQuery& query, std::vector<std::string>& predicates,
                   StatementArguments& arguments) {
    if (query.since) {
        predicates.emplace_back("t.createdAt >= ?");
        arguments.emplace_back(*query.since);
    }
    if (query.until) {
        predicates.emplace_back("t.createdAt <= ?");
        arguments.emplace_back(*query.until);
    }
    if (query.source) {
        switch (*query.source) {
            case SegmentSearchSource::meeting: predicates.emplace_back("t.sourceType = 'meeting'"); break;
            case SegmentSearchSource::file: predicates.emplace_back("t.sourceType = 'file'"); break;
            case SegmentSearchSource::url: predicates.emplace_back("t.sourceType IN ('youtube', 'podcast')"); break;
        }
    }
    if (query.speaker) {
        const auto speaker = platform::trimmed(*query.speaker);
        if (!speaker.empty()) {
            predicates.emplace_back("s.speaker LIKE ? ESCAPE '\\'");
            arguments.emplace_back(containsLikePattern(speaker));
        }
    }
}

std::string joinedWithAnd(const std::vector<std::string>& predicates) {
    std::string result;
    for (const auto& predicate : predicates) {
        if (!result.empty()) result += " AND ";
        result += predicate;
    }
    return result;
}

SegmentSearchHit hitFromRow(const Row& row, std::string snippet) {
    const auto sourceText = row.text("source");
    const auto source = fromRaw<SegmentSearchSource>(sourceText);
    if (!source) throw DatabaseError(sqliteError, "Invalid segment search source");
    SegmentSearchHit hit;
    hit.transcriptionId = row.uuid("transcriptionId");
    hit.title = row.text("title");
    hit.recordedAt = row.date("recordedAt");
    hit.source = *source;
    hit.seq = row.integer("seq");
    hit.startMs = row.optionalInteger("startMs");
    hit.speaker = row.optionalText("speaker");
    hit.snippet = std::move(snippet);
    hit.rank = row.optionalReal("rank");
    return hit;
}

std::vector<UUID> fetchIds(Database& db, std::string_view sql, const StatementArguments& arguments) {
    std::vector<UUID> ids;
    db.forEach(sql, arguments, [&](const Row& row) { ids.push_back(row.uuid(row.columnName(0))); });
    return ids;
}

// Two user-perceived characters match when both are single ASCII scalars equal
// ignoring A-Z case, or when they are the same character.
bool charactersMatch(const std::string& a, const std::string& b) {
    if (a.size() == 1 && b.size() == 1 && static_cast<unsigned char>(a[0]) < 0x80 &&
        static_cast<unsigned char>(b[0]) < 0x80) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a[0]) == lower(b[0]);
    }
    return a == b;
}

}  // namespace

// ---------------------------------------------------------------- value types

nlohmann::json SegmentSearchHit::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["transcriptionId"] = transcriptionId.uuidString();
    o["title"] = title;
    o["recordedAt"] = encoder.dateValue(recordedAt);
    o["source"] = std::string(rawValue(source));
    o["seq"] = seq;
    o["startMs"] = startMs ? nlohmann::json(*startMs) : nlohmann::json(nullptr);
    o["speaker"] = speaker ? nlohmann::json(*speaker) : nlohmann::json(nullptr);
    o["snippet"] = snippet;
    o["rank"] = rank ? nlohmann::json(*rank) : nlohmann::json(nullptr);
    return o;
}

nlohmann::json SegmentReindexResult::toJSON() const {
    return nlohmann::json{{"transcriptionsIndexed", transcriptionsIndexed},
                          {"segmentsIndexed", segmentsIndexed},
                          {"transcriptionsSkipped", transcriptionsSkipped}};
}

SegmentReindexResult SegmentReindexResult::fromJSON(const nlohmann::json& value) {
    using Reader = detail::JSONFieldReader<SegmentDecodingError>;
    const Reader r(value, "SegmentReindexResult");
    return SegmentReindexResult{.transcriptionsIndexed = r.integer("transcriptionsIndexed"),
                                .segmentsIndexed = r.integer("segmentsIndexed"),
                                .transcriptionsSkipped = r.optionalInteger("transcriptionsSkipped").value_or(0)};
}

std::string SegmentRepositoryError::description() const {
    return "A transcript segment of transcription " + found_.uuidString() +
           " cannot be stored as a segment of transcription " + expected_.uuidString() + ".";
}

// ---------------------------------------------------------------- repository

SegmentRepository::SegmentRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

void SegmentRepository::deleteSegments(const UUID& transcriptionId) {
    dbQueue_->write([&](Database& db) { db.execute("DELETE FROM segments WHERE transcriptionId = ?", {transcriptionId}); });
}

void SegmentRepository::replaceSegments(const Transcription& transcription) {
    dbQueue_->write([&](Database& db) {
        const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {transcription.id});
        const Transcription current = row ? Transcription::fromRow(*row) : transcription;
        replaceSegments(deriveResolvedSegments(current, db), current.id, db);
    });
}

std::vector<Segment> SegmentRepository::fetch(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        std::vector<Segment> segments;
        db.forEach("SELECT * FROM segments WHERE transcriptionId = ? ORDER BY seq", {transcriptionId},
                   [&](const Row& row) { segments.push_back(Segment::fromRow(row)); });
        return segments;
    });
}

void SegmentRepository::replaceSegments(std::vector<Segment> segments, const UUID& transcriptionId, Database& db) {
    for (const auto& segment : segments) {
        if (segment.transcriptionId != transcriptionId) {
            throw SegmentRepositoryError(SegmentRepositoryError::Case::mismatchedTranscriptionId, transcriptionId,
                                         segment.transcriptionId);
        }
    }
    db.execute("DELETE FROM segments WHERE transcriptionId = ?", {transcriptionId});
    for (auto& segment : segments) segment.insert(db);
}

std::vector<Segment> SegmentRepository::deriveResolvedSegments(const Transcription& transcription, Database& db) {
    if (const auto replay = installedSpeakerCorrectionReplay()) {
        if (const auto attribution = replay->effectiveAttribution(transcription, db)) {
            return KnowledgeSegmenter::deriveSegments(transcription, *attribution);
        }
    }
    return KnowledgeSegmenter::deriveSegments(transcription);
}

std::vector<Segment> SegmentRepository::fetchSlice(const UUID& transcriptionId, std::optional<std::int64_t> aroundMs,
                                                   std::int64_t windowMs, std::optional<std::int64_t> aroundSeq,
                                                   std::int64_t context) {
    return dbQueue_->read([&](Database& db) {
        std::vector<Segment> segments;
        const auto collect = [&](std::string_view sql, const StatementArguments& arguments) {
            segments.clear();
            db.forEach(sql, arguments, [&](const Row& row) { segments.push_back(Segment::fromRow(row)); });
        };
        if (aroundSeq) {
            const std::int64_t w = std::max<std::int64_t>(context, 0);
            const std::int64_t lower = std::max<std::int64_t>(saturatingSubtract(*aroundSeq, w), 0);
            const std::int64_t upper = saturatingAdd(*aroundSeq, w);
            collect("SELECT * FROM segments WHERE transcriptionId = ? AND seq >= ? AND seq <= ? ORDER BY seq",
                    {transcriptionId, lower, upper});
            return segments;
        }
        if (aroundMs) {
            const std::int64_t w = std::max<std::int64_t>(windowMs, 0);
            const std::int64_t lower = std::max<std::int64_t>(saturatingSubtract(*aroundMs, w), 0);
            const std::int64_t upper = saturatingAdd(*aroundMs, w);
            collect(
                "SELECT * FROM segments WHERE transcriptionId = ? AND startMs IS NOT NULL AND startMs <= ? "
                "AND COALESCE(endMs, startMs) >= ? ORDER BY seq",
                {transcriptionId, upper, lower});
            if (!segments.empty()) return segments;
            const bool hasTimedLines =
                db.fetchBool("SELECT EXISTS(SELECT 1 FROM segments WHERE transcriptionId = ? AND startMs IS NOT NULL)",
                             {transcriptionId})
                    .value_or(false);
            if (hasTimedLines) return segments;
            collect("SELECT * FROM segments WHERE transcriptionId = ? AND seq <= 2 ORDER BY seq", {transcriptionId});
            return segments;
        }
        collect("SELECT * FROM segments WHERE transcriptionId = ? ORDER BY seq", {transcriptionId});
        return segments;
    });
}

// The lines a batch replaces are staged in two temporary tables of the
// connection and written with one DELETE and one INSERT when the batch ends.
// The full-text table writes its pending changes out at every statement that
// touches it, so a statement per line (or per transcription) would write a
// sliver of index each time; two statements per batch write it once.
class SegmentRepository::RebuildStage {
public:
    explicit RebuildStage(Database& db) : db_(db) {
        db_.execute(
            "CREATE TEMP TABLE IF NOT EXISTS segment_rebuild_lines (\n"
            "    transcriptionId, seq, startMs, endMs, speaker, text, segmenterVersion\n)");
        db_.execute("CREATE TEMP TABLE IF NOT EXISTS segment_rebuild_replaced (transcriptionId PRIMARY KEY)");
        clear();
    }

    void replace(const UUID& transcriptionId, const std::vector<Segment>& segments) {
        db_.execute("INSERT OR IGNORE INTO temp.segment_rebuild_replaced (transcriptionId) VALUES (?)",
                    {transcriptionId});
        for (const auto& segment : segments) {
            db_.execute(
                "INSERT INTO temp.segment_rebuild_lines\n"
                "    (transcriptionId, seq, startMs, endMs, speaker, text, segmenterVersion)\n"
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {segment.transcriptionId, segment.seq, segment.startMs, segment.endMs, segment.speaker, segment.text,
                 segment.segmenterVersion});
        }
        staged_ = true;
    }

    // Replaces the stored lines of every staged transcription.
    void write() {
        if (!staged_) return;
        db_.execute(
            "DELETE FROM segments WHERE transcriptionId IN (\n"
            "    SELECT transcriptionId FROM temp.segment_rebuild_replaced\n)");
        db_.execute(
            "INSERT INTO segments (transcriptionId, seq, startMs, endMs, speaker, text, segmenterVersion)\n"
            "SELECT transcriptionId, seq, startMs, endMs, speaker, text, segmenterVersion\n"
            "FROM temp.segment_rebuild_lines ORDER BY rowid");
        clear();
    }

private:
    void clear() {
        db_.execute("DELETE FROM temp.segment_rebuild_lines");
        db_.execute("DELETE FROM temp.segment_rebuild_replaced");
        staged_ = false;
    }

    Database& db_;
    bool staged_ = false;
};

SegmentRepository::RebuildOutcome SegmentRepository::rebuildOne(const UUID& transcriptionId, Database& db,
                                                                 RebuildStage& stage) {
    const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {transcriptionId});
    if (!row) return {};
    std::optional<Transcription> transcription;
    try {
        transcription = Transcription::fromRow(*row);
    } catch (const TranscriptionDecodingError& error) {
        segmentRepositoryLogger().error("segment_reindex_skipped", {{"id", transcriptionId.uuidString()}, {"error", error.caseName()}});
        return {.skipped = true};
    } catch (const RowDecodingError& error) {
        segmentRepositoryLogger().error("segment_reindex_skipped", {{"id", transcriptionId.uuidString()}, {"error", error.caseName()}});
        return {.skipped = true};
    }
    const auto segments = deriveResolvedSegments(*transcription, db);
    const auto count = static_cast<std::int64_t>(segments.size());
    // Lines that already read exactly as derived are left in place: the
    // full-text index then needs no work for them.
    std::vector<Segment> stored;
    db.forEach("SELECT * FROM segments WHERE transcriptionId = ? ORDER BY seq", {transcriptionId},
               [&](const Row& line) { stored.push_back(Segment::fromRow(line)); });
    const auto sameLine = [](Segment a, const Segment& b) {
        a.id = b.id;
        return a == b;
    };
    if (!std::equal(segments.begin(), segments.end(), stored.begin(), stored.end(), sameLine)) {
        stage.replace(transcriptionId, segments);
    }
    return {.indexed = true, .segments = count};
}

SegmentReindexResult SegmentRepository::rebuildInBatches(const std::vector<UUID>& ids,
                                                         const std::function<void(std::int64_t)>& afterEach) {
    SegmentReindexResult result;
    std::size_t next = 0;
    while (next < ids.size()) {
        // One transaction holds as many transcriptions as fit in the bound
        // (at least one), so a transcription is never half-indexed, the
        // commits stay few, and other processes get the lock between batches.
        SegmentReindexResult batch;
        std::exception_ptr stop;
        const auto started = std::chrono::steady_clock::now();
        const auto batchStart = next;
        dbQueue_->write([&](Database& db) {
            batch = {};
            next = batchStart;
            RebuildStage stage(db);
            do {
                const auto outcome = rebuildOne(ids[next++], db, stage);
                if (outcome.skipped) ++batch.transcriptionsSkipped;
                if (!outcome.indexed) continue;
                ++batch.transcriptionsIndexed;
                batch.segmentsIndexed += outcome.segments;
                if (!afterEach) continue;
                try {
                    afterEach(result.transcriptionsIndexed + batch.transcriptionsIndexed);
                } catch (...) {
                    // The transcriptions indexed so far are committed; the
                    // rebuild ends there.
                    stop = std::current_exception();
                    break;
                }
            } while (next < ids.size() && std::chrono::steady_clock::now() - started < rebuildBatchDuration);
            stage.write();
        });
        if (stop) std::rethrow_exception(stop);
        result.transcriptionsIndexed += batch.transcriptionsIndexed;
        result.segmentsIndexed += batch.segmentsIndexed;
        result.transcriptionsSkipped += batch.transcriptionsSkipped;
    }
    return result;
}

SegmentReindexResult SegmentRepository::rebuildAll(const std::function<void(std::int64_t)>& afterEachTranscription) {
    // Whole rebuilds of one library run one after another: two at once would
    // only take the write lock from each other batch by batch.
    std::optional<platform::LockFile> rebuildLock;
    if (dbQueue_->path() != ":memory:") {
        auto lockPath = dbQueue_->path();
        lockPath += ".reindex.lock";
        try {
            rebuildLock.emplace(lockPath);
            rebuildLock->lock();
        } catch (const platform::LockFileError& error) {
            if (error.errorCase() == platform::LockFileError::Case::openFailed &&
                (error.code() == EACCES || error.code() == EROFS || error.code() == EPERM)) {
                throw DatabaseReadOnlyError(dbQueue_->path(), DatabaseError(sqliteReadOnly, error.description()));
            }
            throw;
        }
    }
    const auto completedIds = dbQueue_->read([&](Database& db) {
        return fetchIds(db, "SELECT id FROM transcriptions WHERE status = ? ORDER BY id", {completed});
    });
    const bool hasStaleLines = dbQueue_->read([&](Database& db) {
        return db.fetchBool(staleLinesExist, {completed}).value_or(false);
    });
    if (hasStaleLines) {
        // One statement, re-checked inside the write (a transcription may
        // have completed meanwhile): the full-text table then writes its
        // changes once.
        dbQueue_->write([&](Database& db) { db.execute(staleLinesDeletion, {completed}); });
    }
    return rebuildInBatches(completedIds, afterEachTranscription);
}

SegmentReindexResult SegmentRepository::rebuildOutdated() {
    const auto ids = dbQueue_->read([&](Database& db) {
        return fetchIds(db,
                        "SELECT DISTINCT s.transcriptionId\n"
                        "FROM segments s\n"
                        "JOIN transcriptions t ON t.id = s.transcriptionId\n"
                        "WHERE t.status = ? AND s.segmenterVersion != ?\n"
                        "ORDER BY s.transcriptionId",
                        {completed, KnowledgeSegmenter::currentVersion});
    });
    return rebuildInBatches(ids, {});
}

// ---------------------------------------------------------------- search

std::vector<SegmentSearchHit> SegmentRepository::search(const SegmentSearchQuery& query) {
    const auto text = platform::trimmed(query.query);
    if (text.empty() || query.limit <= 0) return {};
    const bool substring = requiresSubstringFallback(text);

    std::vector<std::string> predicates;
    StatementArguments arguments;
    if (substring) {
        predicates.emplace_back("s.text LIKE ? ESCAPE '\\'");
        arguments.emplace_back(containsLikePattern(text));
    } else {
        predicates.emplace_back("segments_fts MATCH ?");
        arguments.emplace_back(text);
    }
    predicates.emplace_back("t.status = ?");
    arguments.emplace_back(completed);
    appendFilters(query, predicates, arguments);
    arguments.emplace_back(query.limit);

    std::string sql = "SELECT s.transcriptionId,\n" + titleExpression() + " AS title,\nt.createdAt AS recordedAt,\n" +
                      sourceExpression() + " AS source,\n";
    if (substring) {
        sql += "s.seq, s.startMs, s.speaker, s.text, NULL AS rank\n"
               "FROM segments s\n"
               "JOIN transcriptions t ON t.id = s.transcriptionId\n"
               "WHERE " + joinedWithAnd(predicates) + "\n"
               "ORDER BY t.createdAt DESC, s.seq ASC\n"
               "LIMIT ?";
    } else {
        sql += "s.seq, s.startMs, s.speaker,\n"
               "snippet(segments_fts, 0, '', '', ' \xE2\x80\xA6 ', 24) AS snippet,\n"
               "bm25(segments_fts) AS rank\n"
               "FROM segments_fts\n"
               "JOIN segments s ON s.id = segments_fts.rowid\n"
               "JOIN transcriptions t ON t.id = s.transcriptionId\n"
               "WHERE " + joinedWithAnd(predicates) + "\n"
               "ORDER BY rank ASC, t.createdAt DESC, s.seq ASC\n"
               "LIMIT ?";
    }
    return dbQueue_->read([&](Database& db) {
        std::vector<SegmentSearchHit> hits;
        db.forEach(sql, arguments, [&](const Row& row) {
            auto snippet = substring ? characterSafeSnippet(row.text("text"), text, substringSnippetMaximumCharacters)
                                     : row.text("snippet");
            hits.push_back(hitFromRow(row, std::move(snippet)));
        });
        return hits;
    });
}

bool SegmentRepository::requiresSubstringFallback(std::string_view text) {
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x0E00, 0x0E7F},   {0x3040, 0x30FF},   {0x31F0, 0x31FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xF900, 0xFAFF},   {0xFF65, 0xFF9F},   {0x1AFF0, 0x1AFFF},
        {0x1B000, 0x1B16F}, {0x20000, 0x2EBEF}, {0x2F800, 0x2FA1F}, {0x30000, 0x3134F},
    };
    for (const char32_t c : platform::toUTF32(text)) {
        for (const auto& [low, high] : ranges) {
            if (c >= low && c <= high) return true;
        }
    }
    return false;
}

std::string SegmentRepository::characterSafeSnippet(std::string_view line, std::string_view matching,
                                                     std::size_t maximumCharacters) {
    const auto characters = platform::graphemes(line);
    const std::size_t length = characters.size();
    if (length <= maximumCharacters) return std::string(line);

    const auto needle = platform::graphemes(matching);
    std::size_t position = 0;
    if (!needle.empty() && needle.size() <= length) {
        for (std::size_t i = 0; i + needle.size() <= length; ++i) {
            bool found = true;
            for (std::size_t j = 0; j < needle.size() && found; ++j) found = charactersMatch(characters[i + j], needle[j]);
            if (found) {
                position = i;
                break;
            }
        }
    }
    const auto signedStart = std::min<std::int64_t>(
        static_cast<std::int64_t>(position) - static_cast<std::int64_t>(maximumCharacters / 2),
        static_cast<std::int64_t>(length - maximumCharacters));
    const auto start = static_cast<std::size_t>(std::max<std::int64_t>(signedStart, 0));
    std::string excerpt;
    if (start > 0) excerpt += "\xE2\x80\xA6";
    for (std::size_t i = start; i < start + maximumCharacters; ++i) excerpt += characters[i];
    if (start + maximumCharacters < length) excerpt += "\xE2\x80\xA6";
    return excerpt;
}

}  // namespace tolvane
