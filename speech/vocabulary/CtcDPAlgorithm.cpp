#include "speech/vocabulary/CtcDPAlgorithm.hpp"

#include "speech/vocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

namespace sonarith {
namespace {

constexpr float unreachableBound = CtcDPAlgorithm::floor / 2;

enum class SymbolKind { token, blank, wildcard };

struct ExpandedSymbol {
    SymbolKind kind = SymbolKind::blank;
    std::int64_t id = 0;
};

// [blank, s1, blank, s2, …, blank, sN, blank]
std::vector<ExpandedSymbol> buildExpandedSequence(std::span<const std::int64_t> keywordTokens) {
    std::vector<ExpandedSymbol> sequence;
    sequence.reserve(2 * keywordTokens.size() + 1);
    sequence.push_back({SymbolKind::blank, 0});
    for (const std::int64_t id : keywordTokens) {
        if (id == ContextBiasingConstants::wildcardTokenId) {
            sequence.push_back({SymbolKind::wildcard, id});
        } else {
            sequence.push_back({SymbolKind::token, id});
        }
        sequence.push_back({SymbolKind::blank, 0});
    }
    return sequence;
}

// One row of the working tables over the expanded sequence.
struct StateRow {
    std::vector<float> score;
    std::vector<std::int64_t> start;
    std::vector<std::int64_t> last;

    explicit StateRow(std::size_t width) : score(width, CtcDPAlgorithm::floor), start(width, 0), last(width, 0) {}
};

float lookup(const std::vector<float>& row, std::int64_t id, float outside) {
    if (id < 0 || static_cast<std::size_t>(id) >= row.size()) return outside;
    return row[static_cast<std::size_t>(id)];
}

// Row t of the working tables from row t − 1 and frame t − 1.
void advanceRow(const std::vector<ExpandedSymbol>& sequence, const StateRow& previous, StateRow& current,
                const std::vector<float>& frame, std::int64_t t, std::int64_t blankId) {
    const std::size_t width = sequence.size();
    // The leading blank may be left at any frame for free.
    current.score[0] = 0;
    current.start[0] = t;
    current.last[0] = 0;
    for (std::size_t j = 1; j < width; ++j) {
        const ExpandedSymbol& symbol = sequence[j];
        float emission = 0;
        switch (symbol.kind) {
            case SymbolKind::blank: emission = lookup(frame, blankId, 0.0f); break;
            case SymbolKind::wildcard: emission = 0; break;
            case SymbolKind::token: emission = lookup(frame, symbol.id, CtcDPAlgorithm::floor); break;
        }
        bool skipAllowed = false;
        if (j >= 2) {
            const ExpandedSymbol& before = sequence[j - 2];
            switch (symbol.kind) {
                case SymbolKind::token:
                    skipAllowed = !(before.kind == SymbolKind::token && before.id == symbol.id);
                    break;
                case SymbolKind::wildcard: skipAllowed = before.kind != SymbolKind::wildcard; break;
                case SymbolKind::blank: skipAllowed = false; break;
            }
        }
        std::size_t chosen = j;  // ties prefer staying, then advancing
        float best = previous.score[j];
        if (previous.score[j - 1] > best) {
            best = previous.score[j - 1];
            chosen = j - 1;
        }
        if (skipAllowed && previous.score[j - 2] > best) {
            best = previous.score[j - 2];
            chosen = j - 2;
        }
        if (best <= unreachableBound) {
            current.score[j] = CtcDPAlgorithm::floor;
            current.start[j] = 0;
            current.last[j] = 0;
            continue;
        }
        current.score[j] = emission + best;
        current.start[j] = previous.start[chosen];
        current.last[j] = symbol.kind == SymbolKind::blank ? previous.last[chosen] : t;
    }
}

// Runs the recursion over every row, calling `project(t, row)` for rows 0 … T.
// Only two rows of working state are alive at a time: each row is rewritten
// in full from the one before, so the reused row carries nothing stale.
void runRecursion(const CtcLogProbs& logProbs, std::span<const std::int64_t> keywordTokens, std::int64_t blankId,
                  const std::function<void(std::size_t, const StateRow&)>& project) {
    const auto sequence = buildExpandedSequence(keywordTokens);
    StateRow previous(sequence.size());
    StateRow current(sequence.size());
    previous.score[0] = 0;
    project(0, previous);
    for (std::size_t t = 1; t <= logProbs.size(); ++t) {
        advanceRow(sequence, previous, current, logProbs[t - 1], static_cast<std::int64_t>(t), blankId);
        project(t, current);
        std::swap(previous, current);
    }
}

// The column of the expanded sequence that keyword column i + 1 copies: the
// symbol i, or the blank after it when that scores strictly better.
std::size_t projectedColumn(const StateRow& row, std::size_t i) {
    return row.score[2 * i + 2] > row.score[2 * i + 1] ? 2 * i + 2 : 2 * i + 1;
}

}  // namespace

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillDPTable(const CtcLogProbs& logProbs,
                                                    std::span<const std::int64_t> keywordTokens,
                                                    std::int64_t blankId) {
    const std::size_t rows = logProbs.size() + 1;
    const std::size_t columns = keywordTokens.size() + 1;
    Tables tables{
        .dp = std::vector<std::vector<float>>(rows, std::vector<float>(columns, floor)),
        .backtrack = std::vector<std::vector<std::int64_t>>(rows, std::vector<std::int64_t>(columns, 0)),
        .lastMatch = std::vector<std::vector<std::int64_t>>(rows, std::vector<std::int64_t>(columns, 0)),
    };
    for (auto& row : tables.dp) row[0] = 0;
    if (keywordTokens.empty()) return tables;
    // The whole working table, row by row; the final column alone needs only two rows (below).
    const auto sequence = buildExpandedSequence(keywordTokens);
    std::vector<StateRow> states(rows, StateRow(sequence.size()));
    for (std::size_t t = 0; t < rows; ++t) {
        states[t].score[0] = 0;
        states[t].start[0] = static_cast<std::int64_t>(t);
    }
    for (std::size_t t = 1; t < rows; ++t) {
        advanceRow(sequence, states[t - 1], states[t], logProbs[t - 1], static_cast<std::int64_t>(t), blankId);
    }
    for (std::size_t t = 0; t < rows; ++t) {
        for (std::size_t i = 0; i < keywordTokens.size(); ++i) {
            const std::size_t column = projectedColumn(states[t], i);
            tables.dp[t][i + 1] = states[t].score[column];
            tables.backtrack[t][i + 1] = states[t].start[column];
            tables.lastMatch[t][i + 1] = states[t].last[column];
        }
    }
    return tables;
}

CtcDPAlgorithm::FinalColumn CtcDPAlgorithm::fillFinalColumn(const CtcLogProbs& logProbs,
                                                            std::span<const std::int64_t> keywordTokens,
                                                            std::int64_t blankId) {
    const std::size_t rows = logProbs.size() + 1;
    FinalColumn column{
        .dp = std::vector<float>(rows, keywordTokens.empty() ? 0.0f : floor),
        .backtrack = std::vector<std::int64_t>(rows, 0),
        .lastMatch = std::vector<std::int64_t>(rows, 0),
    };
    if (keywordTokens.empty()) return column;
    const std::size_t last = keywordTokens.size() - 1;
    runRecursion(logProbs, keywordTokens, blankId, [&](std::size_t t, const StateRow& row) {
        const std::size_t chosen = projectedColumn(row, last);
        column.dp[t] = row.score[chosen];
        column.backtrack[t] = row.start[chosen];
        column.lastMatch[t] = row.last[chosen];
    });
    return column;
}

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::ctcWordSpotMultiple(
    const CtcLogProbs& logProbs, std::span<const std::int64_t> keywordTokens, float minScore, bool mergeOverlap,
    std::int64_t blankId) {
    if (keywordTokens.empty() || logProbs.empty()) return {};
    const std::size_t frameCount = logProbs.size();
    const std::size_t n = keywordTokens.size();
    if (frameCount < n) return {};
    const std::int64_t count = nonWildcardCount(keywordTokens);
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    const FinalColumn column = fillFinalColumn(logProbs, keywordTokens, blankId);
    const auto s = [&](std::size_t t) { return column.dp[t] / divisor; };

    std::vector<Detection> detections;
    for (std::size_t t = n; t <= frameCount; ++t) {
        const float here = s(t);
        const float before = t > n ? s(t - 1) : floor;
        const float after = t < frameCount ? s(t + 1) : floor;
        if (before <= here && after < here && here >= minScore) {
            detections.push_back({here, column.backtrack[t], column.lastMatch[t]});
        }
    }
    if (detections.empty()) {
        std::size_t bestRow = n;
        float best = floor;
        for (std::size_t t = n; t <= frameCount; ++t) {
            if (s(t) > best) {
                best = s(t);
                bestRow = t;
            }
        }
        if (s(bestRow) >= minScore) detections.push_back({s(bestRow), column.backtrack[bestRow], column.lastMatch[bestRow]});
    }
    return mergeOverlap ? mergeOverlapping(std::move(detections)) : detections;
}

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::mergeOverlapping(std::vector<Detection> detections) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const Detection& next : detections) {
        if (!merged.empty() && merged.back().endFrame >= next.startFrame) {
            Detection& last = merged.back();
            const bool nextBetter = next.score > last.score;
            last = Detection{
                .score = std::max(last.score, next.score),
                .startFrame = nextBetter ? next.startFrame : last.startFrame,
                .endFrame = std::max(last.endFrame, next.endFrame),
            };
        } else {
            merged.push_back(next);
        }
    }
    return merged;
}

std::int64_t CtcDPAlgorithm::nonWildcardCount(std::span<const std::int64_t> keywordTokens) {
    return static_cast<std::int64_t>(std::count_if(keywordTokens.begin(), keywordTokens.end(), [](std::int64_t id) {
        return id != ContextBiasingConstants::wildcardTokenId;
    }));
}

}  // namespace sonarith
