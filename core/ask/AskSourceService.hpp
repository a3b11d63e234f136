#pragma once
// The read-only view of saved recordings that Ask works on: the recordings a
// user may choose, snapshots of a chosen set, each recording as a numbered
// list of passages with a revision (the SHA-256 of that list), pages of
// passages, single cited passages, and the still-fresh prompt results of a
// recording as summaries.
//
// Passages are derived afresh on every call: the recording's speaker-turn
// lines with its effective speaker attribution (the clean text cut into
// pieces when the transcript was edited as a whole), lines longer than 500
// scalars cut into pieces. Operations that read passages take a scope, the
// revision a conversation pinned for each recording; a recording whose
// revision changed is reported stale.
//
// Each public operation runs in one read access of the queue. Long reads
// check `stop` at each recording and every 256 passages and end with
// CancellationError, returning nothing partial. Sizes are bounded before any
// transcript is decoded (64 MiB of stored columns per request) and after
// (50,000 passages and 32 MiB of passage text per recording and per
// request).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/ask/AskConversation.hpp"
#include "core/transcription/Segment.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionMeetingLabelRepository.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class Database;
class DatabaseQueue;

class AskSourceError final : public Error {
public:
    enum class Kind { outOfScope, unavailable, stale, invalidReference, invalidQuery, retrievalLimitExceeded };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{outOfScope, "outOfScope"},
                                    {unavailable, "unavailable"},
                                    {stale, "stale"},
                                    {invalidReference, "invalidReference"},
                                    {invalidQuery, "invalidQuery"},
                                    {retrievalLimitExceeded, "retrievalLimitExceeded"}});
    }

    explicit AskSourceError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    // Only the retrieval limit has a sentence for users; callers translate
    // the other cases.
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AskSourceError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    [[nodiscard]] long bridgedCode() const override { return static_cast<long>(kind_); }

private:
    Kind kind_;
};

class AskSourceService {
public:
    static constexpr std::size_t maximumSources = 32;
    static constexpr std::int64_t maximumStoredBytes = 67'108'864;
    static constexpr std::size_t maximumPassageScalars = 500;
    static constexpr std::int64_t maximumPassages = 50'000;
    static constexpr std::int64_t maximumPassageBytes = 33'554'432;
    static constexpr std::int64_t maximumListingPage = 100;
    static constexpr std::int64_t maximumPassagePage = 25;
    static constexpr std::int64_t examinedSummaries = 10;
    static constexpr std::size_t maximumSummaryCharacters = 4'000;
    static constexpr std::string_view unavailableTitle = "Recording unavailable";
    static constexpr std::size_t maximumQueryCharacters = 500;
    static constexpr std::int64_t maximumSearchStart = 1'000'000;

    // A recording as passages: the transcription, its bounded passages and
    // their revision.
    struct Loaded {
        Transcription transcription;
        std::vector<Segment> segments;
        std::string revision;
    };

    explicit AskSourceService(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // Labels not archived, by sort order then name (case-insensitive).
    [[nodiscard]] std::vector<MeetingLabel> listLabels();
    // A page of completed recordings, newest first.
    [[nodiscard]] std::vector<AskSourceDescriptor> listSources(const AskSourceFilter& filter);
    // One snapshot per distinct id in order of first occurrence; a missing or
    // unfinished recording gives a placeholder. More than 32 ids (repeats
    // counted) fail with invalidQuery before the database is touched.
    [[nodiscard]] std::vector<AskSourceSnapshot> snapshot(const std::vector<UUID>& sourceIDs,
                                                          std::stop_token stop = {});
    // The passages of the scope that best match `query`: each recording's
    // passages ranked on their own (full-text, or substring scoring for
    // Thai, kana and CJK), the rankings interleaved level by level, `start`
    // hits skipped, at most min(`limit`, 25) returned. A blank query, one of
    // more than 500 characters, more than 32 recordings and a start outside
    // 0...1,000,000 fail with invalidQuery before the database is touched; a
    // limit below 1 gives an empty page at once.
    [[nodiscard]] std::vector<AskPassage> search(const std::string& query, const AskSourceRevisions& sourceRevisions,
                                                 std::int64_t limit, std::int64_t start = 0, std::stop_token stop = {});
    // Up to 25 passages from `start`.
    [[nodiscard]] std::vector<AskPassage> passages(const UUID& sourceID, std::int64_t start, std::int64_t limit,
                                                   const AskSourceRevisions& sourceRevisions,
                                                   std::stop_token stop = {});
    [[nodiscard]] AskPassage read(const AskEvidenceReference& reference, const AskSourceRevisions& sourceRevisions,
                                  std::stop_token stop = {});
    // The fresh prompt results of the recording, newest first (of the 10 newest).
    [[nodiscard]] std::vector<AskSummary> summaries(const UUID& sourceID, const AskSourceRevisions& sourceRevisions,
                                                    std::stop_token stop = {});
    // A citation's status; throws only database, size and cancellation errors.
    [[nodiscard]] AskEvidenceStatus validate(const AskEvidenceReference& reference,
                                             const AskSourceRevisions& sourceRevisions, std::stop_token stop = {});

    // For the conversation store, inside its access: every pinned revision
    // is still the recording's current one.
    static void validateRevisions(const AskSourceRevisions& revisions, Database& db, std::stop_token stop = {});
    // Every summary receipt still matches its stored result.
    static void validateSummaries(const std::vector<AskSummary>& summaries, Database& db);

    // The revision of a passage list: SHA-256 (lower-case hex) of its
    // compact, key-sorted JSON form.
    [[nodiscard]] static std::string revision(const std::vector<Segment>& passages);
    // Cuts and numbers base lines into passages, failing with
    // retrievalLimitExceeded past 50,000 passages or 32 MiB.
    [[nodiscard]] static std::vector<Segment> boundedSegments(const std::vector<Segment>& base,
                                                              std::stop_token stop = {});

    // Loading, for the passage search: none when the recording is missing or
    // not completed.
    [[nodiscard]] static std::optional<Loaded> load(const UUID& id, Database& db, std::stop_token stop);
    // The stored-size check over the distinct ids.
    static void checkInputSize(const std::vector<UUID>& sourceIDs, Database& db, std::stop_token stop);
    // The request-wide passage count and byte total over loaded recordings.
    static void checkCanonicalSize(const std::vector<Segment>& passages, std::int64_t& count, std::int64_t& bytes,
                                   std::stop_token stop);
    [[nodiscard]] static AskPassage passage(const Segment& segment, const std::string& revision);

    // A run of characters of one kind: of the substring-search scripts, or not.
    struct ScriptRun {
        bool isFallback = false;
        std::string text;
        bool operator==(const ScriptRun&) const = default;
    };
    // The runs of a text; white space, punctuation and symbols end a run and
    // are dropped, and a change of kind starts a new run.
    [[nodiscard]] static std::vector<ScriptRun> fallbackScriptRuns(std::string_view text);
    // A text with a substring-search character as its runs joined by single
    // spaces; any other text unchanged.
    [[nodiscard]] static std::string searchableText(std::string_view text);
    // The fold of the substring path: NFC, then full- and half-width forms
    // to their plain forms, then full case folding.
    [[nodiscard]] static std::string searchFolded(std::string_view text);

    [[nodiscard]] const std::shared_ptr<DatabaseQueue>& dbQueue() const { return dbQueue_; }

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane

