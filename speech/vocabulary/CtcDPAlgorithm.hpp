#pragma once
// Constrained CTC word spotting: aligns one keyword, a sequence of CTC token
// ids, against per-frame log-probabilities, letting it start and end at any
// frame, and reports where the whole keyword scores best.
//
// Rows of `logProbs` are frames in time order, each holding the natural-log
// probability of every token (blank included), indexed by token id; an id is
// tested against the length of its own row. A token id outside its row makes
// the cell unreachable; a blank id outside it costs nothing. The keyword id
// `ContextBiasingConstants::wildcardTokenId` matches one or more frames at no
// cost.
//
// Table rows t = 0 … T describe paths that have consumed frames 0 … t−1.
// Unreachable cells hold `floor` (the most negative finite float); a value at
// or below `floor / 2` counts as unreachable.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace sonarith {

using CtcLogProbs = std::vector<std::vector<float>>;

class CtcDPAlgorithm {
public:
    CtcDPAlgorithm() = delete;

    static constexpr float floor = std::numeric_limits<float>::lowest();

    // One detection of a whole keyword: `startFrame` inclusive, `endFrame`
    // exclusive, `score` the total log-probability per non-wildcard token.
    struct Detection {
        float score = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        bool operator==(const Detection&) const = default;
    };

    // (T + 1) × (N + 1) tables: dp[t][i] the best score of a path that has
    // emitted the first i keyword symbols by row t, backtrack[t][i] its start
    // frame and lastMatch[t][i] one past the last frame it spent in a keyword
    // symbol. Column 0 is 0 in every table; unreachable cells keep 0 in the
    // two integer tables.
    struct Tables {
        std::vector<std::vector<float>> dp;
        std::vector<std::vector<std::int64_t>> backtrack;
        std::vector<std::vector<std::int64_t>> lastMatch;
        bool operator==(const Tables&) const = default;
    };

    // Column N of the three tables, one entry per row 0 … T.
    struct FinalColumn {
        std::vector<float> dp;
        std::vector<std::int64_t> backtrack;
        std::vector<std::int64_t> lastMatch;
        bool operator==(const FinalColumn&) const = default;
    };

    // No frames: the tables of row 0 alone.
    [[nodiscard]] static Tables fillDPTable(const CtcLogProbs& logProbs, std::span<const std::int64_t> keywordTokens,
                                            std::int64_t blankId);

    // The same values as column N of `fillDPTable`, computed in memory that
    // does not grow with the number of frames beyond the column itself.
    [[nodiscard]] static FinalColumn fillFinalColumn(const CtcLogProbs& logProbs,
                                                     std::span<const std::int64_t> keywordTokens,
                                                     std::int64_t blankId);

    // Local peaks over time of the whole keyword's per-token score at or above
    // `minScore` (or the best row alone when there is no peak). With
    // `mergeOverlap`, detections whose spans overlap or touch are merged: the
    // higher score, the start of the strictly better one, the later end.
    // An empty keyword, no frames, or fewer frames than ids give nothing.
    [[nodiscard]] static std::vector<Detection> ctcWordSpotMultiple(const CtcLogProbs& logProbs,
                                                                    std::span<const std::int64_t> keywordTokens,
                                                                    float minScore, bool mergeOverlap,
                                                                    std::int64_t blankId);

    // Detections sorted by start (stably) and folded: an entry whose start is
    // at or before the end of the one kept last is merged into it.
    [[nodiscard]] static std::vector<Detection> mergeOverlapping(std::vector<Detection> detections);

    // The number of ids that are not the wildcard.
    [[nodiscard]] static std::int64_t nonWildcardCount(std::span<const std::int64_t> keywordTokens);
};

}  // namespace sonarith
