#pragma once
// `tolvane-cli search` and `tolvane-cli search-reindex`: one query against the
// saved transcripts' searchable lines, and the rebuild of those lines and
// their full-text index.
//
// Date options take an ISO-8601 timestamp ("2026-07-10T18:30:00Z", a zone is
// required) or a local date ("2026-07-10"), which stands for the start of that
// day in the machine's time zone for --since and for the last millisecond
// before the next day starts for --until, so both bounds are inclusive and
// --until never reaches into the next day.
//
// Everyday words that the full-text query syntax rejects ("don't", "c++",
// "e-mail", "12:30", "U.S.", "foo:bar", "NEAR(") are still found: when the
// full-text parser rejects a query (a syntax error or an unknown column), the
// search runs once more with every whitespace-separated term quoted as a
// phrase. Queries that parse keep their meaning (phrases, prefixes, AND/OR).

#include "cli/runner/ParsableCommand.hpp"
#include "base/Date.hpp"
#include "base/Error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class DatabaseError;
class SegmentRepository;
struct SegmentSearchHit;
struct SegmentSearchQuery;

enum class SearchDateBoundary { start, end };

// The local day a plain "yyyy-MM-dd" names, as [start, next day's start), in
// the process's time zone (TZ); none for any other text or an impossible date.
struct SearchDay {
    Date start;
    Date end;
};
[[nodiscard]] std::optional<SearchDay> localSearchDay(std::string_view text);

// Throws ValidationError "--since must be ISO-8601 (...)" or "--until ...".
[[nodiscard]] Date parseSearchDate(std::string_view text, SearchDateBoundary boundary);

// The query with every whitespace-separated term quoted as a full-text
// phrase, double quotes doubled inside: `don't "e-mail` becomes
// `"don't" """e-mail"`.
[[nodiscard]] std::string phraseQuotedSearchQuery(std::string_view query);

// Whether the full-text parser rejected the query of a failed search: an FTS5
// syntax error, an unterminated string or an unknown column.
[[nodiscard]] bool isRejectedSearchQuery(const DatabaseError& error);

// `repository.search(query)`; when the full-text parser rejects the query,
// once more with `phraseQuotedSearchQuery`. A rejection of that too throws
// `SearchQueryError`; every other error passes through unchanged.
[[nodiscard]] std::vector<SegmentSearchHit> searchSegmentsAcceptingEverydayWords(SegmentRepository& repository,
                                                                                 const SegmentSearchQuery& query);

// A search query that not even its quoted form could run.
class SearchQueryError final : public Error {
public:
    SearchQueryError(std::string query, std::string reason) : query_(std::move(query)), reason_(std::move(reason)) {}

    // "Could not search the transcripts for "c++": <SQLite's message>." (never the statement).
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SearchQueryError"; }
    [[nodiscard]] std::string caseName() const override { return "rejectedQuery"; }

    [[nodiscard]] const std::string& query() const { return query_; }

private:
    std::string query_;
    std::string reason_;
};

class SearchCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;
    void run() override;

private:
    std::string query_;
    std::optional<std::string> since_;
    std::optional<std::string> until_;
    std::optional<std::string> source_;
    std::optional<std::string> speaker_;
    long long limit_ = 20;
    bool json_ = false;
    bool envelope_ = false;
    std::optional<std::string> database_;
};

class SearchReindexCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;
    void run() override;

private:
    bool json_ = false;
    bool envelope_ = false;
    std::optional<std::string> database_;
};

}  // namespace tolvane
