#pragma once
// Small operations on numbers, lists, texts and paths that the Whisper
// package uses: rounding timings, batching work, removing repeats in order,
// matching model names against glob patterns, trimming file names, finding a
// natural break in a text and resolving user-given paths. Texts are UTF-8 and
// "character" means a user-perceived character.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvexcore {

// The value rounded to `places` decimal places, halves away from zero,
// computed in float: round(value × 10^places) / 10^places.
[[nodiscard]] float rounded(float value, int places);

// Consecutive slices of at most `size` items, in order; none for an empty
// list or a size below 1.
template <class T>
[[nodiscard]] std::vector<std::vector<T>> batched(const std::vector<T>& items, std::int64_t size) {
    std::vector<std::vector<T>> batches;
    if (size < 1) return batches;
    const auto step = static_cast<std::size_t>(size);
    for (std::size_t start = 0; start < items.size(); start += step) {
        const std::size_t end = items.size() - start > step ? start + step : items.size();
        batches.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                             items.begin() + static_cast<std::ptrdiff_t>(end));
        if (end == items.size()) break;
    }
    return batches;
}

// The items without repeats, each kept at its first occurrence.
template <class T, class Hash = std::hash<T>>
[[nodiscard]] std::vector<T> orderedSet(const std::vector<T>& items) {
    std::unordered_set<T, Hash> seen;
    std::vector<T> kept;
    for (const T& item : items) {
        if (seen.insert(item).second) kept.push_back(item);
    }
    return kept;
}

// The texts that the shell pattern `glob` matches (fnmatch(3) without flags,
// so "*" and "?" also match "/" and a leading "."), in order.
[[nodiscard]] std::vector<std::string> matching(const std::vector<std::string>& texts, std::string_view glob);

// The text with at most `upto` trailing occurrences of `character` (one
// character) removed; `upto` of 0 or less changes nothing.
[[nodiscard]] std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto);

// Turns a text into token ids, for lastNaturalBoundary.
using TokenEncoder = std::function<std::vector<int>(std::string_view text)>;

// The longest leading part of `text` that ends at a natural break and still
// counts at least `minTokenCount` tokens, trimmed of white space and line
// breaks; none when no such part exists. Breaks are tried strongest first:
// the last of ". ! ? line feed", then the last of ", ; : - –", then the last
// space (the part before it).
[[nodiscard]] std::optional<std::string> lastNaturalBoundary(std::string_view text, std::int64_t minTokenCount,
                                                             const TokenEncoder& encode);

// An absolute path for a user-given one: a leading "~" or "~user" expanded to
// the home folder, an absolute result kept as it is, a relative one placed in
// the current folder (without a trailing "/").
[[nodiscard]] std::string resolveAbsolutePath(std::string_view path);

}  // namespace quorvexcore
