#pragma once
// Keeps the searchable lines of every saved transcription in step with the
// transcription and its speaker corrections, reads them whole or as a slice,
// rebuilds them in bulk, and searches them.
//
// Each operation is one read or one write on the database queue (a rebuild
// writes in time-bounded batches of whole transcriptions). The static operations run inside an access
// the caller already holds. Database errors reach the caller unchanged.
//
// Search: the query text is trimmed and otherwise handed to FTS5 as a bound
// MATCH argument, so every FTS5 operator works and a malformed query fails
// with SQLite's error. Text with a Han, Kana or Thai character, which the
// word tokenizer cannot split, is searched as one literal substring (LIKE
// with `\`, `%` and `_` escaped). Only lines of completed transcriptions are
// found.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"
#include "core/transcription/Segment.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class Database;
class DatabaseQueue;
struct Transcription;

enum class SegmentSearchSource { meeting, file, url };
constexpr auto enumTable(SegmentSearchSource) {
    using enum SegmentSearchSource;
    return enumRawValues<SegmentSearchSource>({{meeting, "meeting"}, {file, "file"}, {url, "url"}});
}

struct SegmentSearchQuery {
    std::string query;
    // Inclusive bounds on the transcription's `createdAt`.
    std::optional<Date> since{};
    std::optional<Date> until{};
    std::optional<SegmentSearchSource> source{};
    // A substring of the line's speaker label (ASCII letters in either case).
    std::optional<std::string> speaker{};
    std::int64_t limit = 0;

    bool operator==(const SegmentSearchQuery&) const = default;
};

struct SegmentSearchHit {
    UUID transcriptionId;
    std::string title;
    Date recordedAt;
    SegmentSearchSource source = SegmentSearchSource::file;
    std::int64_t seq = 0;
    std::optional<std::int64_t> startMs{};
    std::optional<std::string> speaker{};
    std::string snippet;
    // bm25 of a full-text hit (lower is better); none for substring hits.
    std::optional<double> rank{};

    bool operator==(const SegmentSearchHit&) const = default;

    // All nine keys always; `startMs`, `speaker` and `rank` are null when absent.
    [[nodiscard]] nlohmann::json toJSON(const JSONEncoder& encoder) const;
};

struct SegmentReindexResult {
    std::int64_t transcriptionsIndexed = 0;
    std::int64_t segmentsIndexed = 0;
    // Transcriptions whose stored row could not be read; their lines were left
    // as they were.
    std::int64_t transcriptionsSkipped = 0;

    bool operator==(const SegmentReindexResult&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // "transcriptionsIndexed" and "segmentsIndexed" are required.
    [[nodiscard]] static SegmentReindexResult fromJSON(const nlohmann::json& value);
};

class SegmentRepositoryError final : public Error {
public:
    enum class Case { mismatchedTranscriptionId };
    SegmentRepositoryError(Case errorCase, UUID expected, UUID found)
        : case_(errorCase), expected_(expected), found_(found) {}

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SegmentRepositoryError"; }
    [[nodiscard]] std::string caseName() const override { return "mismatchedTranscriptionId"; }
    [[nodiscard]] Case errorCase() const { return case_; }

private:
    Case case_;
    UUID expected_;
    UUID found_;
};

class SegmentRepositoryProtocol {
public:
    virtual ~SegmentRepositoryProtocol() = default;
    virtual void deleteSegments(const UUID& transcriptionId) = 0;
    virtual void replaceSegments(const Transcription& transcription) = 0;
    [[nodiscard]] virtual std::vector<Segment> fetch(const UUID& transcriptionId) = 0;
};

class SegmentRepository final : public SegmentRepositoryProtocol {
public:
    static constexpr std::size_t substringSnippetMaximumCharacters = 160;

    explicit SegmentRepository(std::shared_ptr<DatabaseQueue> dbQueue);

    [[nodiscard]] const std::shared_ptr<DatabaseQueue>& dbQueue() const { return dbQueue_; }

    // One write deleting every line of the transcription.
    void deleteSegments(const UUID& transcriptionId) override;
    // One write: re-reads the stored row (the argument when there is none),
    // derives its lines and replaces the stored ones.
    void replaceSegments(const Transcription& transcription) override;
    // All lines, by seq.
    [[nodiscard]] std::vector<Segment> fetch(const UUID& transcriptionId) override;

    // Inside the caller's write: deletes the transcription's lines and inserts
    // `segments` in order. Every segment must belong to `transcriptionId`;
    // otherwise SegmentRepositoryError is thrown before anything changes.
    static void replaceSegments(std::vector<Segment> segments, const UUID& transcriptionId, Database& db);
    // The lines the transcription should have, with its speaker corrections
    // applied when they belong to this version of its transcript.
    [[nodiscard]] static std::vector<Segment> deriveResolvedSegments(const Transcription& transcription, Database& db);

    // Around a line (± context lines), else around a moment (± window,
    // overlapping lines; the first three lines of an untimed transcript when
    // none overlap), else everything. Bounds saturate instead of overflowing.
    [[nodiscard]] std::vector<Segment> fetchSlice(const UUID& transcriptionId, std::optional<std::int64_t> aroundMs,
                                                  std::int64_t windowMs, std::optional<std::int64_t> aroundSeq,
                                                  std::int64_t context);

    // Removes lines of transcriptions that are no longer completed or gone,
    // then rebuilds every completed transcription, in id order. Writes are
    // batched: each transaction holds whole transcriptions (never half of
    // one) and commits after about 200 ms, so other processes get their turn
    // between batches; lines that already read as derived are left in place.
    // Rebuilds of one database file run one at a time across processes (an
    // exclusive flock on "<path>.reindex.lock", waited for). A transcription
    // whose row cannot be read is skipped (logged and counted) and the others
    // go on. `afterEachTranscription` gets the running count of indexed
    // transcriptions, inside the batch's transaction; an error it throws ends
    // the rebuild after committing the transcriptions indexed so far.
    SegmentReindexResult rebuildAll(const std::function<void(std::int64_t)>& afterEachTranscription = {});
    // Rebuilds the completed transcriptions that have a line of another
    // segmenter version.
    SegmentReindexResult rebuildOutdated();

    [[nodiscard]] std::vector<SegmentSearchHit> search(const SegmentSearchQuery& query);

    // True when the text holds a Han, Kana or Thai scalar.
    [[nodiscard]] static bool requiresSubstringFallback(std::string_view text);
    // An excerpt of at most `maximumCharacters` user-perceived characters
    // around the first match, with "…" where the line was cut.
    [[nodiscard]] static std::string characterSafeSnippet(std::string_view line, std::string_view matching,
                                                          std::size_t maximumCharacters);

private:
    // Rebuilds one transcription inside the caller's write (its new lines
    // are staged and written when the batch ends); not indexed when it no
    // longer exists or its row could not be read.
    struct RebuildOutcome {
        bool indexed = false;
        bool skipped = false;
        std::int64_t segments = 0;
    };
    class RebuildStage;
    static RebuildOutcome rebuildOne(const UUID& transcriptionId, Database& db, RebuildStage& stage);
    SegmentReindexResult rebuildInBatches(const std::vector<UUID>& ids,
                                          const std::function<void(std::int64_t)>& afterEach);

    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
