// Passage search over the recordings of an Ask scope.

#include "core/ask/AskSourceService.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "platform/text/Text.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace tolvane {

namespace {

void checkAskSearchCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The connection's own `unicode61` tokenizer, reached through the FTS5
// extension interface, so that query terms and passage words are exactly the
// tokens the full-text table makes.
class AskSearchTokenizer {
public:
    explicit AskSearchTokenizer(Database& db) {
        sqlite3* handle = db.handle();
        fts5_api* api = nullptr;
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
            rc = sqlite3_step(statement);
            rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_OK || api == nullptr) {
            throw DatabaseError(rc == SQLITE_OK ? SQLITE_ERROR : rc, "fts5 tokenizer", "SELECT fts5(?1)");
        }
        void* userData = nullptr;
        rc = api->xFindTokenizer(api, "unicode61", &userData, &methods_);
        if (rc == SQLITE_OK) rc = methods_.xCreate(userData, nullptr, 0, &tokenizer_);
        if (rc != SQLITE_OK || tokenizer_ == nullptr) throw DatabaseError(rc, "fts5 tokenizer", "unicode61");
    }
    ~AskSearchTokenizer() {
        if (tokenizer_ != nullptr) methods_.xDelete(tokenizer_);
    }
    AskSearchTokenizer(const AskSearchTokenizer&) = delete;
    AskSearchTokenizer& operator=(const AskSearchTokenizer&) = delete;

    // The tokens of `text`, in order, repeats kept.
    [[nodiscard]] std::vector<std::string> tokens(std::string_view text, int flags) const {
        std::vector<std::string> out;
        const int rc = methods_.xTokenize(tokenizer_, &out, flags, text.data(), static_cast<int>(text.size()),
                                          [](void* context, int, const char* token, int length, int, int) {
                                              static_cast<std::vector<std::string>*>(context)->emplace_back(
                                                  token, static_cast<std::size_t>(length));
                                              return SQLITE_OK;
                                          });
        if (rc != SQLITE_OK) throw DatabaseError(rc, "fts5 tokenizer", "xTokenize");
        return out;
    }
    // The distinct tokens of a query, in order of first occurrence.
    [[nodiscard]] std::vector<std::string> queryTerms(std::string_view text) const {
        std::vector<std::string> out;
        std::unordered_set<std::string> seen;
        for (auto& token : tokens(text, FTS5_TOKENIZE_QUERY)) {
            if (seen.insert(token).second) out.push_back(std::move(token));
        }
        return out;
    }

private:
    fts5_tokenizer methods_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

// Each term quoted (inner quotes doubled) and joined with OR, so the user's
// text never reaches MATCH as syntax.
std::string askFTSQuery(const std::vector<std::string>& terms) {
    std::string out;
    for (const auto& term : terms) {
        if (!out.empty()) out += " OR ";
        out += '"';
        for (const char c : term) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

struct AskSearchSource {
    std::vector<AskPassage> passages;
};

// Positions into each source's passages, best first, at most `cap`.
using AskRankings = std::vector<std::vector<std::size_t>>;

AskRankings rankAskPassagesByIndex(Database& db, const std::vector<AskSearchSource>& sources, const std::vector<std::string>& terms,
                                   std::int64_t cap, const std::stop_token& stop) {
    AskRankings rankings(sources.size());
    db.execute("CREATE VIRTUAL TABLE passages USING fts5(text, source UNINDEXED, tokenize='unicode61')");
    std::vector<std::size_t> firstRow(sources.size());
    std::int64_t rows = 0;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        checkAskSearchCancellation(stop);
        firstRow[s] = static_cast<std::size_t>(rows);
        for (const auto& passage : sources[s].passages) {
            if (rows % 256 == 0) checkAskSearchCancellation(stop);
            db.execute("INSERT INTO passages(rowid, text, source) VALUES (?, ?, ?)",
                       {rows, AskSourceService::searchableText(passage.text), static_cast<std::int64_t>(s)});
            ++rows;
        }
    }
    const std::string match = askFTSQuery(terms);
    for (std::size_t s = 0; s < sources.size(); ++s) {
        checkAskSearchCancellation(stop);
        db.forEach("SELECT rowid FROM passages WHERE passages MATCH ? AND source = ?\nORDER BY rank, rowid LIMIT ?",
                   {match, static_cast<std::int64_t>(s), cap}, [&](const Row& row) {
                       rankings[s].push_back(static_cast<std::size_t>(row[0].asInt64().value_or(0)) - firstRow[s]);
                   });
    }
    return rankings;
}

AskRankings rankAskPassagesBySubstring(const AskSearchTokenizer& tokenizer, const std::vector<AskSearchSource>& sources,
                                       const std::string& query, std::int64_t cap, const std::stop_token& stop) {
    std::set<std::string> fallbackTerms;
    std::vector<std::string> wordTerms;
    std::unordered_set<std::string> seenWords;
    for (const auto& run : AskSourceService::fallbackScriptRuns(query)) {
        if (run.isFallback) {
            fallbackTerms.insert(AskSourceService::searchFolded(run.text));
            continue;
        }
        for (auto& token : tokenizer.tokens(run.text, FTS5_TOKENIZE_QUERY)) {
            if (seenWords.insert(token).second) wordTerms.push_back(std::move(token));
        }
    }
    AskRankings rankings(sources.size());
    for (std::size_t s = 0; s < sources.size(); ++s) {
        std::vector<std::pair<std::size_t, std::size_t>> scored;  // (score, position)
        const auto& passages = sources[s].passages;
        for (std::size_t i = 0; i < passages.size(); ++i) {
            if (i % 256 == 0) checkAskSearchCancellation(stop);
            const std::string folded = AskSourceService::searchFolded(passages[i].text);
            std::size_t score = 0;
            for (const auto& term : fallbackTerms) score += folded.find(term) != std::string::npos ? 1 : 0;
            if (!wordTerms.empty()) {
                const auto words = tokenizer.tokens(AskSourceService::searchableText(passages[i].text), FTS5_TOKENIZE_DOCUMENT);
                const std::unordered_set<std::string> wordSet(words.begin(), words.end());
                for (const auto& term : wordTerms) score += wordSet.contains(term) ? 1 : 0;
            }
            if (score > 0) scored.emplace_back(score, i);
        }
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t k = 0; k < scored.size() && static_cast<std::int64_t>(k) < cap; ++k) {
            rankings[s].push_back(scored[k].second);
        }
    }
    return rankings;
}

}  // namespace

std::vector<AskSourceService::ScriptRun> AskSourceService::fallbackScriptRuns(std::string_view text) {
    std::vector<ScriptRun> runs;
    ScriptRun current;
    for (const auto& character : platform::graphemes(text)) {
        const auto scalars = platform::toUTF32(character);
        const char32_t first = scalars.empty() ? U'\0' : scalars.front();
        if (platform::isWhiteSpace(first) || platform::isPunctuation(first) || platform::isSymbol(first)) {
            if (!current.text.empty()) runs.push_back(current);
            current.text.clear();
            continue;
        }
        const bool fallback = SegmentRepository::requiresSubstringFallback(character);
        if (!current.text.empty() && fallback != current.isFallback) {
            runs.push_back(current);
            current.text.clear();
        }
        current.text += character;
        current.isFallback = fallback;
    }
    if (!current.text.empty()) runs.push_back(current);
    return runs;
}

std::string AskSourceService::searchableText(std::string_view text) {
    if (!SegmentRepository::requiresSubstringFallback(text)) return std::string(text);
    std::string out;
    for (const auto& run : fallbackScriptRuns(text)) {
        if (!out.empty()) out += ' ';
        out += run.text;
    }
    return out;
}

std::string AskSourceService::searchFolded(std::string_view text) {
    const std::u32string composed = platform::toUTF32(platform::normalized(text, platform::NormalizationForm::nfc));
    // Width forms: the ideographic space and the full- and half-width block
    // take their compatibility forms; runs of them are normalised together so
    // that a half-width sound mark joins its letter.
    std::string widened;
    std::u32string run;
    const auto flush = [&] {
        if (run.empty()) return;
        widened += platform::normalized(platform::toUTF8(run), platform::NormalizationForm::nfkc);
        run.clear();
    };
    for (const char32_t c : composed) {
        if (c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF)) {
            run.push_back(c);
            continue;
        }
        flush();
        widened += platform::toUTF8(c);
    }
    flush();
    return platform::caseFolded(widened);
}

std::vector<AskPassage> AskSourceService::search(const std::string& query, const AskSourceRevisions& sourceRevisions,
                                                 std::int64_t limit, std::int64_t start, std::stop_token stop) {
    const auto invalid = [] { throw AskSourceError(AskSourceError::Kind::invalidQuery); };
    if (platform::isBlank(query)) invalid();
    if (platform::graphemeCount(query) > maximumQueryCharacters) invalid();
    if (sourceRevisions.size() > maximumSources) invalid();
    if (start < 0 || start > maximumSearchStart) invalid();
    if (limit < 1) return {};

    // A map of UUIDs ascends in byte order, the order of their upper-case text.
    std::vector<UUID> ids;
    for (const auto& [id, revision] : sourceRevisions) ids.push_back(id);

    std::vector<AskSearchSource> sources = dbQueue_->read([&](Database& db) {
        checkInputSize(ids, db, stop);
        std::vector<AskSearchSource> gathered;
        std::int64_t count = 0;
        std::int64_t bytes = 0;
        for (const auto& id : ids) {
            checkAskSearchCancellation(stop);
            const auto loaded = load(id, db, stop);
            if (!loaded || loaded->segments.empty()) throw AskSourceError(AskSourceError::Kind::unavailable);
            const std::string& pinned = sourceRevisions.at(id);
            if (loaded->revision != pinned) throw AskSourceError(AskSourceError::Kind::stale);
            checkCanonicalSize(loaded->segments, count, bytes, stop);
            AskSearchSource source;
            source.passages.reserve(loaded->segments.size());
            for (const auto& segment : loaded->segments) source.passages.push_back(passage(segment, pinned));
            gathered.push_back(std::move(source));
        }
        return gathered;
    });
    checkAskSearchCancellation(stop);

    const std::int64_t pageSize = std::min(limit, maximumPassagePage);
    std::size_t largest = 0;
    for (const auto& source : sources) largest = std::max(largest, source.passages.size());
    const std::int64_t cap = std::min(static_cast<std::int64_t>(largest), pageSize + start);

    const auto index = DatabaseQueue::inMemory();
    const AskRankings rankings = index->write([&](Database& db) {
        const AskSearchTokenizer tokenizer(db);
        const auto terms = tokenizer.queryTerms(query);
        if (terms.empty() || sources.empty()) return AskRankings(sources.size());
        if (SegmentRepository::requiresSubstringFallback(query)) {
            return rankAskPassagesBySubstring(tokenizer, sources, query, cap, stop);
        }
        return rankAskPassagesByIndex(db, sources, terms, cap, stop);
    });

    std::vector<AskPassage> out;
    std::int64_t passed = 0;
    for (std::int64_t level = 0; level < cap; ++level) {
        for (std::size_t s = 0; s < sources.size(); ++s) {
            const auto& ranking = rankings[s];
            if (static_cast<std::size_t>(level) >= ranking.size()) continue;
            if (passed >= start) {
                out.push_back(sources[s].passages[ranking[static_cast<std::size_t>(level)]]);
                if (static_cast<std::int64_t>(out.size()) == pageSize) return out;
            }
            ++passed;
        }
    }
    return out;
}

}  // namespace tolvane
