#pragma once
// The custom-vocabulary logit bias of one multilingual Nemotron session.
// Greedy decoding emits the token with the largest logit; at each step the
// tokens whose pieces would start one of the user's terms, or continue a term
// that the emitted text has begun, get a boost added to their logit.
//
// Terms are matched on the model's own pieces. Every usable surface (a term's
// text and its aliases) becomes a piece form: lower-cased (root locale),
// composed (NFC), white space dropped, and "▁" before each word unless the
// surface starts with a kana, CJK ideograph or Hangul scalar (then no marker
// at all). The forms live in a prefix tree; the tail of the emitted pieces,
// normalised the same way, is walked through it to find the terms it begins.
//
// Owned by one session and used only under that session's serialisation, one
// call at a time; it has no lock of its own.
//
//     auto bias = NemotronVocabularyBias::make(terms, pieces, NemotronVocabularyBias::defaultBoost);
//     if (bias) { bias->observe(emittedId); for (auto c : bias->candidates()) ... }

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/vocabulary/CustomVocabularyTerm.hpp"

namespace sonarith {

class NemotronVocabularyBias {
public:
    // The boost of a term without a usable weight.
    static constexpr float defaultBoost = 4.5f;
    // A weight up to and including this is the term's boost; a larger one
    // gives the default boost.
    static constexpr float largestLogitWeight = 6.0f;

    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };

    // One usable surface of a term.
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
        bool operator==(const Entry&) const = default;
    };

    // The bias over `pieces` (token id to raw piece; pieces in angle brackets
    // never take part), or none when no term has a usable surface. A term's
    // boost is its weight when that is at most `largestLogitWeight`, else
    // `defaultBoost`; a boost of 0 or less switches the term off. A surface
    // is used when, white space aside, it has at least 3 characters (grapheme
    // clusters), or 2 when any scalar is kana, CJK or Hangul.
    [[nodiscard]] static std::unique_ptr<NemotronVocabularyBias> make(
        const std::vector<CustomVocabularyTerm>& terms, const std::unordered_map<std::int64_t, std::string>& pieces,
        float defaultBoost);

    // Follows an emitted token: its normalised piece joins the tail (which
    // keeps the last `tailCap()` scalars) and the cached candidates go. An id
    // without an ordinary piece (a special or language-tag token) changes
    // nothing.
    void observe(std::int64_t tokenId);

    // Forgets the emitted text.
    void resetMatchState();
    // What `observe` has changed, to put back after a decoding that failed.
    struct MatchState {
        std::u32string tail;
        std::optional<std::vector<Candidate>> cached;
    };
    [[nodiscard]] MatchState matchState() const { return {tail_, cached_}; }
    void restoreMatchState(MatchState state) {
        tail_ = std::move(state.tail);
        cached_ = std::move(state.cached);
    }

    // The tokens that start a term, and those that continue a term the tail
    // has begun from where the tail leaves it, each with the largest boost
    // any term gives it, in ascending token id. Computed once per emitted
    // token. A term is never started by its one-letter piece ("▁k"). The
    // list stays valid until the next `observe` of an ordinary piece or
    // `resetMatchState`.
    [[nodiscard]] const std::vector<Candidate>& candidates();

    // One entry per usable surface, in term order and within a term its text
    // before its aliases.
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] const std::map<std::int64_t, float>& freshStartCandidates() const { return freshStart_; }
    [[nodiscard]] const std::u32string& tail() const { return tail_; }
    // The length of the longest piece form, in scalars.
    [[nodiscard]] std::size_t tailCap() const { return tailCap_; }
    [[nodiscard]] bool hasCachedCandidates() const { return cached_.has_value(); }

private:
    struct TrieNode {
        std::map<char32_t, std::size_t> children;  // scalar to node index
        std::vector<std::size_t> entryIndices;     // entries whose form passes here
    };

    NemotronVocabularyBias() = default;

    // Gives every token whose piece is the entry's form from `offset` up to
    // each later end the entry's boost, keeping the largest per token.
    void accumulate(const Entry& entry, std::size_t offset, std::map<std::int64_t, float>& into) const;

    std::vector<Entry> entries_;
    std::vector<TrieNode> trie_;  // the root is trie_[0]
    std::map<std::int64_t, float> freshStart_;
    std::unordered_map<std::u32string, std::vector<std::int64_t>> idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace sonarith
