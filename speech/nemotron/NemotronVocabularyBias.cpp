#include "speech/nemotron/NemotronVocabularyBias.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/Text.hpp"

namespace sonarith {

namespace {

constexpr char32_t kBiasWordMarker = U'\u2581';

// Kana, CJK ideographs (with extension A and the compatibility block) and
// Hangul syllables.
constexpr std::array<std::pair<char32_t, char32_t>, 5> kBiasCJKRanges{{
    {0x3040, 0x30FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xAC00, 0xD7AF},
    {0xF900, 0xFAFF},
}};

// Surfaces shorter than this many characters, white space aside, are not
// used; with a CJK scalar the shorter limit holds.
constexpr std::size_t kBiasShortestSurface = 3;
constexpr std::size_t kBiasShortestCJKSurface = 2;

bool isBiasCJKScalar(char32_t scalar) {
    for (const auto& [first, last] : kBiasCJKRanges) {
        if (scalar >= first && scalar <= last) return true;
    }
    return false;
}

// Lower-cased, then composed: pieces and surfaces compare scalar by scalar.
std::string normalizedForBias(std::string_view text) {
    return platform::normalized(platform::lowercased(text), platform::NormalizationForm::nfc);
}

// A character is white space when its first scalar is.
bool isBiasWhiteSpaceCharacter(std::string_view character) {
    const std::u32string scalars = platform::toUTF32(character);
    return !scalars.empty() && platform::isWhiteSpace(scalars.front());
}

bool isUsableBiasSurface(std::string_view surface) {
    std::size_t characters = 0;
    for (const std::string& character : platform::graphemes(surface)) {
        if (!isBiasWhiteSpaceCharacter(character)) ++characters;
    }
    bool hasCJK = false;
    for (const char32_t scalar : platform::toUTF32(surface)) hasCJK = hasCJK || isBiasCJKScalar(scalar);
    return characters >= (hasCJK ? kBiasShortestCJKSurface : kBiasShortestSurface);
}

// The surfaces of a term that take part, with the term's boost.
std::pair<std::vector<std::string>, float> usableBiasSurfaces(const CustomVocabularyTerm& term,
                                                              float defaultBoost) {
    const float boost = term.weight && *term.weight <= NemotronVocabularyBias::largestLogitWeight
                            ? *term.weight
                            : defaultBoost;
    std::vector<std::string> surfaces;
    if (!(boost > 0)) return {surfaces, boost};
    if (isUsableBiasSurface(term.text)) surfaces.push_back(term.text);
    for (const std::string& alias : term.aliases.value_or(std::vector<std::string>{})) {
        if (isUsableBiasSurface(alias)) surfaces.push_back(alias);
    }
    return {surfaces, boost};
}

// "New York" gives "▁new▁york"; a surface that starts with a CJK scalar gets
// no marker anywhere.
std::u32string biasPieceForm(std::string_view surface) {
    const std::string normalized = normalizedForBias(surface);
    const std::u32string scalars = platform::toUTF32(normalized);
    const bool startsWithCJK = !scalars.empty() && isBiasCJKScalar(scalars.front());
    std::u32string form;
    bool atWordStart = true;
    for (const std::string& character : platform::graphemes(normalized)) {
        if (isBiasWhiteSpaceCharacter(character)) {
            atWordStart = true;
            continue;
        }
        if (atWordStart && !startsWithCJK) form.push_back(kBiasWordMarker);
        atWordStart = false;
        form += platform::toUTF32(character);
    }
    return form;
}

bool isBracketedBiasPiece(std::string_view piece) { return piece.starts_with('<') && piece.ends_with('>'); }

}  // namespace

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<CustomVocabularyTerm>& terms, const std::unordered_map<std::int64_t, std::string>& pieces,
    float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const CustomVocabularyTerm& term : terms) {
        auto [surfaces, boost] = usableBiasSurfaces(term, defaultBoost);
        for (const std::string& surface : surfaces) {
            bias->entries_.push_back(Entry{biasPieceForm(surface), boost});
            bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
        }
    }
    if (bias->entries_.empty()) return nullptr;

    for (const auto& [id, piece] : pieces) {
        if (isBracketedBiasPiece(piece)) continue;
        std::u32string normalized = platform::toUTF32(normalizedForBias(piece));
        bias->idsByPiece_[normalized].push_back(id);
        bias->pieceById_[id] = std::move(normalized);
    }

    bias->trie_.emplace_back();
    for (std::size_t index = 0; index < bias->entries_.size(); ++index) {
        std::size_t node = 0;
        for (const char32_t scalar : bias->entries_[index].pieceForm) {
            const auto [child, added] = bias->trie_[node].children.try_emplace(scalar, bias->trie_.size());
            const std::size_t next = child->second;
            if (added) bias->trie_.emplace_back();
            node = next;
            bias->trie_[node].entryIndices.push_back(index);
        }
    }

    for (const Entry& entry : bias->entries_) bias->accumulate(entry, 0, bias->freshStart_);
    return bias;
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset,
                                        std::map<std::int64_t, float>& into) const {
    const std::u32string& form = entry.pieceForm;
    std::size_t letters = 0;  // scalars of the piece that are not the marker
    for (std::size_t end = offset + 1; end <= form.size(); ++end) {
        if (form[end - 1] != kBiasWordMarker) ++letters;
        if (letters == 0) continue;
        // A term is never started by its one-letter piece.
        if (offset == 0 && form.front() == kBiasWordMarker && letters <= 1) continue;
        const auto found = idsByPiece_.find(form.substr(offset, end - offset));
        if (found == idsByPiece_.end()) continue;
        for (const std::int64_t id : found->second) {
            const auto [slot, added] = into.try_emplace(id, entry.boost);
            if (!added && slot->second < entry.boost) slot->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end()) return;
    tail_ += found->second;
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    std::map<std::int64_t, float> boosts = freshStart_;
    const std::size_t n = tail_.size();
    for (std::size_t start = n > tailCap_ ? n - tailCap_ : 0; start < n; ++start) {
        std::size_t node = 0;
        bool inTree = true;
        for (std::size_t k = start; k < n && inTree; ++k) {
            const auto child = trie_[node].children.find(tail_[k]);
            inTree = child != trie_[node].children.end();
            if (inTree) node = child->second;
        }
        if (!inTree) continue;
        for (const std::size_t index : trie_[node].entryIndices) accumulate(entries_[index], n - start, boosts);
    }
    std::vector<Candidate> list;
    list.reserve(boosts.size());
    for (const auto& [id, boost] : boosts) list.push_back(Candidate{id, boost});
    cached_ = std::move(list);
    return *cached_;
}

}  // namespace sonarith
