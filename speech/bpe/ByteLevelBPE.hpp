#pragma once
// The byte-level core of byte-pair tokenizers in the GPT-2 family.
//
// Text is first turned into bytes and every byte into one printable
// character of the byte-level alphabet (the printable Latin-1 bytes stand
// for themselves, the others for U+0100 onwards), so a vocabulary of
// character strings covers every byte sequence. A pre-split word of such
// characters is then merged by rank:
//
//   sonarith::BytePairMerges merges({{"h", "e"}, {"l", "l"}, {"he", "ll"}});
//   merges.merge("hello");  // {"hell", "o"}
//
// Both are safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonarith {

namespace ByteLevelAlphabet {

// The character that stands for `byte`.
[[nodiscard]] char32_t character(std::uint8_t byte);
// The byte a character stands for; none for characters outside the alphabet.
[[nodiscard]] std::optional<std::uint8_t> byte(char32_t character);
// Every byte of `bytes` as its character, in UTF-8.
[[nodiscard]] std::string encode(std::string_view bytes);
// The bytes of a text all of whose characters lie in the alphabet; none when
// one does not (or the text is not well-formed UTF-8).
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace ByteLevelAlphabet

class BytePairMerges {
public:
    using Pair = std::pair<std::string, std::string>;

    // The merges in rank order (the first merges first); a repeated pair
    // keeps its first rank.
    explicit BytePairMerges(const std::vector<Pair>& merges);

    BytePairMerges(const BytePairMerges&) = delete;
    BytePairMerges& operator=(const BytePairMerges&) = delete;

    [[nodiscard]] std::size_t size() const { return ranks_.size(); }
    [[nodiscard]] std::optional<std::size_t> rank(const std::string& left, const std::string& right) const;

    // The pieces of `word` (UTF-8): its characters, then repeatedly every
    // occurrence of the lowest-ranked adjacent pair joined, until no adjacent
    // pair is in the table. Results are cached by word.
    [[nodiscard]] std::vector<std::string> merge(const std::string& word) const;

    // Most words the cache keeps; it starts over when full.
    static constexpr std::size_t cacheCapacity = 10000;

private:
    struct PairHash {
        std::size_t operator()(const Pair& pair) const noexcept;
    };

    std::unordered_map<Pair, std::size_t, PairHash> ranks_;
    mutable std::mutex cacheMutex_;
    mutable std::unordered_map<std::string, std::vector<std::string>> cache_;
};

}  // namespace sonarith
