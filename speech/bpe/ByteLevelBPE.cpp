#include "speech/bpe/ByteLevelBPE.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "base/UTF8.hpp"

namespace sonarith {

namespace {

struct ByteLevelTables {
    std::array<char32_t, 256> characters{};
    std::array<std::string, 256> utf8{};
    // Character → byte + 1 for the characters below U+0200 (0: none).
    std::array<std::uint16_t, 512> bytes{};
};

std::string byteLevelUTF8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

const ByteLevelTables& byteLevelTables() {
    static const ByteLevelTables tables = [] {
        ByteLevelTables t;
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            t.characters[static_cast<std::size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
            t.utf8[static_cast<std::size_t>(b)] = byteLevelUTF8(t.characters[static_cast<std::size_t>(b)]);
            t.bytes[t.characters[static_cast<std::size_t>(b)]] = static_cast<std::uint16_t>(b + 1);
        }
        return t;
    }();
    return tables;
}

// The scalar of the well-formed sequence of `length` bytes at `at`.
char32_t byteLevelScalar(std::string_view text, std::size_t at, std::size_t length) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 1: return b(0);
        case 2: return static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
        case 3: return static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
        default:
            return static_cast<char32_t>(((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                                         (b(3) & 0x3F));
    }
}

}  // namespace

char32_t ByteLevelAlphabet::character(std::uint8_t byte) { return byteLevelTables().characters[byte]; }

std::optional<std::uint8_t> ByteLevelAlphabet::byte(char32_t character) {
    if (character >= byteLevelTables().bytes.size()) return std::nullopt;
    const std::uint16_t entry = byteLevelTables().bytes[character];
    if (entry == 0) return std::nullopt;
    return static_cast<std::uint8_t>(entry - 1);
}

std::string ByteLevelAlphabet::encode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) out += byteLevelTables().utf8[static_cast<unsigned char>(c)];
    return out;
}

std::optional<std::string> ByteLevelAlphabet::decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = tolvane::utf8SequenceLength(text, i);
        if (length == 0) return std::nullopt;
        const auto b = byte(byteLevelScalar(text, i, length));
        if (!b) return std::nullopt;
        bytes += static_cast<char>(*b);
        i += length;
    }
    return bytes;
}

std::size_t BytePairMerges::PairHash::operator()(const Pair& pair) const noexcept {
    const std::size_t left = std::hash<std::string>{}(pair.first);
    return left ^ (std::hash<std::string>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (left << 6) + (left >> 2));
}

BytePairMerges::BytePairMerges(const std::vector<Pair>& merges) {
    ranks_.reserve(merges.size());
    for (std::size_t rank = 0; rank < merges.size(); ++rank) ranks_.emplace(merges[rank], rank);
}

std::optional<std::size_t> BytePairMerges::rank(const std::string& left, const std::string& right) const {
    const auto it = ranks_.find(Pair{left, right});
    if (it == ranks_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> BytePairMerges::merge(const std::string& word) const {
    {
        std::lock_guard guard(cacheMutex_);
        if (const auto it = cache_.find(word); it != cache_.end()) return it->second;
    }
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < word.size();) {
        // A byte that starts no well-formed sequence stays a piece of its own.
        const std::size_t length = std::max<std::size_t>(tolvane::utf8SequenceLength(word, i), 1);
        pieces.push_back(word.substr(i, length));
        i += length;
    }
    while (pieces.size() > 1) {
        std::size_t best = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            if (const auto r = rank(pieces[i], pieces[i + 1]); r && *r < best) best = *r;
        }
        if (best == std::numeric_limits<std::size_t>::max()) break;
        std::vector<std::string> merged;
        merged.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size();) {
            if (i + 1 < pieces.size()) {
                if (const auto r = rank(pieces[i], pieces[i + 1]); r && *r == best) {
                    merged.push_back(pieces[i] + pieces[i + 1]);
                    i += 2;
                    continue;
                }
            }
            merged.push_back(std::move(pieces[i]));
            ++i;
        }
        pieces = std::move(merged);
    }
    {
        std::lock_guard guard(cacheMutex_);
        if (cache_.size() >= cacheCapacity) cache_.clear();
        cache_.emplace(word, pieces);
    }
    return pieces;
}

}  // namespace sonarith
