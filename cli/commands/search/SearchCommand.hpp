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

#include "cli/runner/ParsableCommand.hpp"
#include "base/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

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
