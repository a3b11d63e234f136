#include "cli/commands/search/SearchCommand.hpp"

#include "base/UTF8.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/contract/CLISuccessEnvelope.hpp"
#include "cli/contract/TranscriptClockLabel.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace tolvane {

namespace {

constexpr std::string_view jsonEnvelopeConflict = "--json and --envelope are mutually exclusive.";
constexpr std::string_view databaseHelp = "Path to SQLite database file (defaults to the app database).";
constexpr std::string_view envelopeHelp = "Wrap JSON output in an ok/data/meta envelope.";

std::optional<int> parseDigits(std::string_view piece) {
    int value = 0;
    const auto* end = piece.data() + piece.size();
    const auto [ptr, ec] = std::from_chars(piece.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Local midnight of the given calendar day, normalised by mktime.
std::optional<std::tm> localMidnight(int year, int month, int day, std::time_t& out) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_isdst = -1;
    out = std::mktime(&fields);
    if (out == static_cast<std::time_t>(-1) && (fields.tm_year != year - 1900 || fields.tm_mon != month - 1)) {
        return std::nullopt;
    }
    return fields;
}

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or "±hh:mm", nothing else.
bool isInternetDateTime(std::string_view text) {
    if (text.size() != 20 && text.size() != 25) return false;
    const auto digitsAt = [&](std::initializer_list<std::size_t> positions) {
        for (const auto p : positions) {
            if (text[p] < '0' || text[p] > '9') return false;
        }
        return true;
    };
    if (!digitsAt({0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
    if (text.size() == 20) return text[19] == 'Z';
    return (text[19] == '+' || text[19] == '-') && digitsAt({20, 21, 23, 24}) && text[22] == ':';
}

std::optional<SegmentSearchSource> parseSource(std::string_view text) { return fromRaw<SegmentSearchSource>(text); }

}  // namespace

std::optional<SearchDay> localSearchDay(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
        const auto dash = text.find('-', from);
        pieces.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
        if (dash == std::string_view::npos) break;
        from = dash + 1;
    }
    if (pieces.size() != 3 || pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2) {
        return std::nullopt;
    }
    const auto year = parseDigits(pieces[0]);
    const auto month = parseDigits(pieces[1]);
    const auto day = parseDigits(pieces[2]);
    if (!year || !month || !day) return std::nullopt;
    std::time_t start = 0;
    const auto fields = localMidnight(*year, *month, *day, start);
    if (!fields || fields->tm_year != *year - 1900 || fields->tm_mon != *month - 1 || fields->tm_mday != *day) {
        return std::nullopt;
    }
    std::time_t next = 0;
    if (!localMidnight(*year, *month, *day + 1, next)) return std::nullopt;
    return SearchDay{Date::fromMillisecondsSince1970(static_cast<std::int64_t>(start) * 1000),
                     Date::fromMillisecondsSince1970(static_cast<std::int64_t>(next) * 1000)};
}

Date parseSearchDate(std::string_view text, SearchDateBoundary boundary) {
    if (const auto day = localSearchDay(text)) {
        // Dates carry milliseconds, so the last moment of the day is one
        // millisecond before the next one starts.
        return boundary == SearchDateBoundary::start ? day->start : day->end - std::chrono::milliseconds(1);
    }
    if (isInternetDateTime(text)) {
        if (const auto date = Date::fromISO8601(text)) return *date;
    }
    throw ValidationError(std::string(boundary == SearchDateBoundary::start ? "--since" : "--until") +
                          " must be ISO-8601 (for example 2026-07-10 or 2026-07-10T18:30:00Z).");
}

// ---------------------------------------------------------------- everyday words

std::string phraseQuotedSearchQuery(std::string_view query) {
    std::string quoted;
    for (const auto& term : platform::splitAtWhitespace(query)) {
        if (!quoted.empty()) quoted += ' ';
        quoted += '"';
        for (const char c : term) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        quoted += '"';
    }
    return quoted;
}

bool isRejectedSearchQuery(const DatabaseError& error) {
    const std::string& message = error.message();
    return message.starts_with("fts5: ") || message.starts_with("no such column: ") ||
           message == "unterminated string";
}

std::vector<SegmentSearchHit> searchSegmentsAcceptingEverydayWords(SegmentRepository& repository,
                                                                   const SegmentSearchQuery& query) {
    try {
        return repository.search(query);
    } catch (const DatabaseError& error) {
        if (!isRejectedSearchQuery(error)) throw;
    }
    SegmentSearchQuery quoted = query;
    quoted.query = phraseQuotedSearchQuery(query.query);
    try {
        return repository.search(quoted);
    } catch (const DatabaseError& error) {
        if (!isRejectedSearchQuery(error)) throw;
        throw SearchQueryError(platform::trimmed(query.query), error.message());
    }
}

std::string SearchQueryError::description() const {
    return "Could not search the transcripts for \"" + query_ + "\": " + reason_ + ".";
}

// ---------------------------------------------------------------- search

CommandConfiguration SearchCommand::configuration() const {
    return {
        .commandName = "search",
        .abstract = "Search meeting and file/URL transcript segments.",
        .discussion = "Queries use SQLite FTS5 syntax, including quoted phrases, prefix terms\n"
                      "(term*), and AND/OR. Queries containing Han, Kana, or Thai characters\n"
                      "automatically use an exact substring fallback.",
    };
}

void SearchCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("query", query_, {.help = "FTS5 query (phrase, prefix, and AND/OR syntax are supported)."});
    arguments.option("--since", since_,
                     {.help = "Only recordings at or after this ISO-8601 timestamp or local date (start of day)."});
    arguments.option("--until", until_,
                     {.help = "Only recordings at or before this ISO-8601 timestamp or local date (end of day)."});
    arguments.option("--source", source_, {.help = "Filter source: meeting, file, or url.",
                                           .allowedValues = {"meeting", "file", "url"}});
    arguments.option("--speaker", speaker_, {.help = "Filter by speaker label substring."});
    arguments.option("-l,--limit", limit_, {.help = "Maximum number of segment hits.", .defaultDescription = "20"});
    arguments.flag("--json", json_, {.help = "Emit the segment-hit array as JSON."});
    arguments.flag("--envelope", envelope_, {.help = std::string(envelopeHelp)});
    arguments.option("--database", database_, {.help = std::string(databaseHelp)});
}

void SearchCommand::validate() {
    if (platform::trimmed(query_).empty()) throw ValidationError("Pass a non-empty search query.");
    if (limit_ < 0) throw ValidationError("--limit must be >= 0.");
    if (json_ && envelope_) throw ValidationError(std::string(jsonEnvelopeConflict));
    if (since_) (void)parseSearchDate(*since_, SearchDateBoundary::start);
    if (until_) (void)parseSearchDate(*until_, SearchDateBoundary::end);
}

void SearchCommand::run() {
    try {
        AppPaths::ensureDirectories();
        DatabaseManager manager(resolvedDatabasePath(database_));
        SegmentRepository repository(manager.dbQueue());
        SegmentSearchQuery query{.query = query_, .limit = static_cast<std::int64_t>(limit_)};
        if (since_) query.since = parseSearchDate(*since_, SearchDateBoundary::start);
        if (until_) query.until = parseSearchDate(*until_, SearchDateBoundary::end);
        if (source_) query.source = parseSource(*source_);
        query.speaker = speaker_;
        const auto hits = searchSegmentsAcceptingEverydayWords(repository, query);

        if (json_ || envelope_) {
            nlohmann::json array = nlohmann::json::array();
            for (const auto& hit : hits) array.push_back(hit.toJSON(cliJSONEncoder()));
            if (envelope_) {
                printJSON(CLISuccessEnvelope("search", std::move(array), CLIEnvelopeMeta::now()).toJSON());
            } else {
                printJSON(array);
            }
            return;
        }
        if (hits.empty()) {
            printOut("No transcript segments matched.");
            return;
        }
        std::string text;
        for (const auto& hit : hits) {
            if (!text.empty()) text += '\n';
            text += '[';
            text += hit.recordedAt.iso8601String();
            text += "] " + terminalSafeText(hit.title) + " ";
            if (hit.startMs) {
                text += transcriptClockLabel(*hit.startMs);
            } else {
                text += '#';
                text += std::to_string(hit.seq);
            }
            if (hit.speaker) text += " [" + terminalSafeText(*hit.speaker) + "]";
            text += "\n  " + hit.snippet;
        }
        printOut(text);
    } catch (const ExitCode&) {
        throw;
    } catch (const CleanExit&) {
        throw;
    } catch (...) {
        rethrowWithOptionalJSONEnvelope(std::current_exception(), json_ || envelope_);
    }
}

// ---------------------------------------------------------------- search-reindex

CommandConfiguration SearchReindexCommand::configuration() const {
    return {
        .commandName = "search-reindex",
        .abstract = "Deterministically rebuild transcript segments and their FTS index.",
    };
}

void SearchReindexCommand::defineArguments(ArgumentSet& arguments) {
    arguments.flag("--json", json_, {.help = "Emit the rebuild result as JSON."});
    arguments.flag("--envelope", envelope_, {.help = std::string(envelopeHelp)});
    arguments.option("--database", database_, {.help = std::string(databaseHelp)});
}

void SearchReindexCommand::validate() {
    if (json_ && envelope_) throw ValidationError(std::string(jsonEnvelopeConflict));
}

void SearchReindexCommand::run() {
    try {
        AppPaths::ensureDirectories();
        DatabaseManager manager(resolvedDatabasePath(database_));
        SegmentRepository repository(manager.dbQueue());
        const auto result = repository.rebuildAll();
        std::vector<std::string> warnings;
        if (result.transcriptionsSkipped > 0) {
            warnings.push_back("Skipped " + std::to_string(result.transcriptionsSkipped) +
                               " transcriptions whose saved data could not be read; their previous segments were "
                               "kept.");
        }
        if (envelope_) {
            printJSON(CLISuccessEnvelope("search-reindex", result.toJSON(), CLIEnvelopeMeta::now(warnings)).toJSON());
        } else if (json_) {
            printJSON(result.toJSON());
        } else {
            printOut("Indexed " + std::to_string(result.segmentsIndexed) + " segments from " +
                     std::to_string(result.transcriptionsIndexed) + " transcriptions.");
        }
        for (const auto& warning : warnings) printErr(warning);
    } catch (const ExitCode&) {
        throw;
    } catch (const CleanExit&) {
        throw;
    } catch (...) {
        rethrowWithOptionalJSONEnvelope(std::current_exception(), json_ || envelope_);
    }
}

}  // namespace tolvane
