#pragma once
// Searches for the run of elements that two overlapping token sequences
// share, under a caller-given predicate that says whether two elements count
// as equal. Sequences are random-access containers (vectors, spans). The
// chunk seams of long recordings use them to find the tokens that a newer
// chunk repeats from the end of an earlier one.

#include <algorithm>
#include <optional>
#include <vector>

namespace sonarith {

// One aligned run: where it starts in the earlier (left) and the newer
// (right) sequence, and how many elements it covers.
struct SequenceMatch {
    int leftStartIndex = 0;
    int rightStartIndex = 0;
    int length = 0;
    bool operator==(const SequenceMatch&) const = default;
};

namespace SequenceMatcher {

namespace detail {
template <typename Left, typename Right, typename Matcher>
bool runMatches(const Left& left, std::size_t leftStart, const Right& right, std::size_t rightStart, std::size_t length,
                Matcher& matcher) {
    for (std::size_t i = 0; i < length; ++i) {
        if (!matcher(left[leftStart + i], right[rightStart + i])) return false;
    }
    return true;
}
}  // namespace detail

// The longest k from min(|previous|, |current|, maxOverlap) down to 2 for
// which the last k previous elements match the first k current ones; a
// single common element is never reported.
template <typename Sequence, typename Matcher>
[[nodiscard]] std::optional<SequenceMatch> findSuffixPrefixMatch(const Sequence& previous, const Sequence& current,
                                                                 int maxOverlap, Matcher matcher) {
    const long a = std::min<long>(static_cast<long>(previous.size()), maxOverlap);
    const long b = std::min<long>(static_cast<long>(current.size()), maxOverlap);
    if (a < 2 || b < 2) return std::nullopt;
    for (long length = std::min(a, b); length >= 2; --length) {
        const auto start = previous.size() - static_cast<std::size_t>(length);
        if (detail::runMatches(previous, start, current, 0, static_cast<std::size_t>(length), matcher)) {
            return SequenceMatch{static_cast<int>(start), 0, static_cast<int>(length)};
        }
    }
    return std::nullopt;
}

// A common run of at least 2 elements among the last `maxSearchLength`
// previous elements and the runs of `current` that start before
// `boundarySearchFrames`: the longest wins, then the smallest left start,
// then the smallest right start. Callers pass maxSearchLength ≥ 2 and a
// boundarySearchFrames that is not negative.
template <typename Sequence, typename Matcher>
[[nodiscard]] std::optional<SequenceMatch> findBoundedSubstringMatch(const Sequence& previous, const Sequence& current,
                                                                     int maxSearchLength, int boundarySearchFrames,
                                                                     Matcher matcher) {
    const long p = static_cast<long>(previous.size());
    const long c = static_cast<long>(current.size());
    if (p < 2 || c < 2) return std::nullopt;
    const long low = std::max<long>(0, p - maxSearchLength);
    for (long length = std::min<long>(c, maxSearchLength); length >= 2; --length) {
        const long rightStarts = std::min<long>(c - length + 1, boundarySearchFrames);
        for (long j = low; j <= p - length; ++j) {
            for (long k = 0; k < rightStarts; ++k) {
                if (detail::runMatches(previous, static_cast<std::size_t>(j), current, static_cast<std::size_t>(k),
                                       static_cast<std::size_t>(length), matcher)) {
                    return SequenceMatch{static_cast<int>(j), static_cast<int>(k), static_cast<int>(length)};
                }
            }
        }
    }
    return std::nullopt;
}

// The pairs of one longest common subsequence, each of length 1, ascending in
// both sequences. On a tie the walk back skips the right element. Both
// sequences must be non-empty.
template <typename Left, typename Right, typename Matcher>
[[nodiscard]] std::vector<SequenceMatch> findLongestCommonSubsequence(const Left& left, const Right& right,
                                                                      Matcher matcher) {
    const std::size_t m = left.size();
    const std::size_t n = right.size();
    std::vector<int> table((m + 1) * (n + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return table[i * (n + 1) + j]; };
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
        }
    }
    std::vector<SequenceMatch> pairs;
    std::size_t i = m;
    std::size_t j = n;
    while (i > 0 && j > 0) {
        if (matcher(left[i - 1], right[j - 1])) {
            pairs.push_back(SequenceMatch{static_cast<int>(i - 1), static_cast<int>(j - 1), 1});
            --i;
            --j;
        } else if (at(i - 1, j) > at(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace SequenceMatcher
}  // namespace sonarith
