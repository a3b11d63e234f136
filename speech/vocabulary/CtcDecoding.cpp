#include "speech/vocabulary/CtcDecoding.hpp"

#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Text.hpp"
#include "speech/vocabulary/ARPALanguageModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>

namespace sonarith {
namespace {

constexpr float decodingNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordBoundary = "\u2581";

std::string concatenated(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text += piece;
    return text;
}

// Frames of the first batch element as rows, read through the array's strides.
// None for an array that has no [batch, frames, vocabulary] form.
std::optional<CtcLogProbs> rowsOf(const platform::MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() < 3 || shape[0] < 1) return std::nullopt;
    const auto& strides = array.strides();
    CtcLogProbs rows(static_cast<std::size_t>(shape[1]), std::vector<float>(static_cast<std::size_t>(shape[2])));
    for (std::int64_t t = 0; t < shape[1]; ++t) {
        auto& row = rows[static_cast<std::size_t>(t)];
        for (std::int64_t v = 0; v < shape[2]; ++v) {
            row[static_cast<std::size_t>(v)] = static_cast<float>(array.valueAtOffset(t * strides[1] + v * strides[2]));
        }
    }
    return rows;
}

// Keys of the next beam set. A prefix that some earlier beam had is known by
// its node in the prefix tree ({node, −1}); a new one by its parent's node and
// its last id. Either way equal prefixes get equal keys without comparing them.
struct PrefixKey {
    std::int64_t node = 0;
    std::int64_t token = -1;
    bool operator==(const PrefixKey&) const = default;
};

struct PrefixKeyHash {
    std::size_t operator()(const PrefixKey& key) const noexcept {
        return std::hash<std::int64_t>()(key.node) * 1000003u ^ std::hash<std::int64_t>()(key.token);
    }
};

struct Hypothesis {
    CtcBeam beam;
    std::int64_t node = 0;
};

// An entry of the next beam set, before its prefix is built.
struct Candidate {
    std::size_t creator = 0;                // the beam it was made from
    std::optional<std::int64_t> extension;  // the id added to the creator's prefix
    std::int64_t node = -1;                 // its node, when the prefix is known
    float pBlank = decodingNegativeInfinity;
    float pNonBlank = decodingNegativeInfinity;
    float lmScore = 0;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    [[nodiscard]] float total() const { return logAddExp(pBlank, pNonBlank) + lmScore; }
};

class BeamSearch {
public:
    BeamSearch(const CtcVocabulary& vocabulary, const CtcBeamSearchOptions& options)
        : vocabulary_(vocabulary), options_(options) {}

    std::string run(const CtcLogProbs& logProbs) {
        if (logProbs.empty() || logProbs.front().empty()) return {};
        const std::size_t width = logProbs.front().size();
        std::vector<Hypothesis> beams{
            {CtcBeam{{}, 0.0f, decodingNegativeInfinity, 0.0f, {}, std::nullopt}, nextNode_++}};
        std::vector<std::int64_t> candidates;
        for (const auto& row : logProbs) {
            chooseCandidates(row, width, candidates);
            beams = step(beams, row, candidates);
        }
        if (options_.lm != nullptr) {
            for (auto& [beam, node] : beams) {
                const std::string word = concatenated(beam.wordPieces);
                if (!word.empty()) beam.lmScore += wordScore(word, beam.prevWord);
            }
        }
        const Hypothesis* best = nullptr;
        for (const auto& hypothesis : beams) {
            if (best == nullptr || hypothesis.beam.total() > best->beam.total()) best = &hypothesis;
        }
        return best == nullptr ? std::string() : decodeCtcTokenIds(best->beam.prefix, vocabulary_);
    }

private:
    // Ids of the first row's width without the blank, best first (a stable
    // sort, NaN last), cut to `tokenCandidates`.
    void chooseCandidates(const std::vector<float>& row, std::size_t width, std::vector<std::int64_t>& out) const {
        out.clear();
        for (std::size_t id = 0; id < width; ++id) {
            if (static_cast<std::int64_t>(id) != options_.blankId) out.push_back(static_cast<std::int64_t>(id));
        }
        const auto value = [&](std::int64_t id) {
            const float v = logProb(row, id);
            return std::isnan(v) ? decodingNegativeInfinity : v;
        };
        std::stable_sort(out.begin(), out.end(), [&](std::int64_t a, std::int64_t b) { return value(a) > value(b); });
        const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(options_.tokenCandidates, 0));
        if (out.size() > keep) out.resize(keep);
    }

    static float logProb(const std::vector<float>& row, std::int64_t id) {
        if (id < 0 || static_cast<std::size_t>(id) >= row.size()) return decodingNegativeInfinity;
        return row[static_cast<std::size_t>(id)];
    }

    float wordScore(const std::string& word, const std::optional<std::string>& prev) const {
        const auto previous = prev ? std::optional<std::string_view>(*prev) : std::nullopt;
        return options_.wordBonus + options_.lmWeight * options_.lm->score(word, previous);
    }

    // The entry for `key`, made by `make` when it is new.
    template <typename Make>
    Candidate& entry(const PrefixKey& key, Make&& make) {
        const auto [it, inserted] = index_.try_emplace(key, next_.size());
        if (inserted) next_.push_back(make());
        return next_[it->second];
    }

    Candidate extensionOf(std::size_t creator, const CtcBeam& beam, std::int64_t id, std::int64_t knownNode) const {
        Candidate candidate{.creator = creator, .extension = id, .node = knownNode,
                            .lmScore = beam.lmScore, .wordPieces = beam.wordPieces, .prevWord = beam.prevWord};
        if (options_.lm == nullptr) return candidate;
        const auto found = vocabulary_.find(id);
        const std::string_view piece = found != vocabulary_.end() ? std::string_view(found->second) : std::string_view();
        if (piece.starts_with(wordBoundary)) {
            const std::string word = concatenated(beam.wordPieces);
            if (!word.empty()) {
                candidate.lmScore = beam.lmScore + wordScore(word, beam.prevWord);
                candidate.prevWord = word;
            }
            candidate.wordPieces.clear();
            const std::string_view rest = piece.substr(wordBoundary.size());
            if (!rest.empty()) candidate.wordPieces.emplace_back(rest);
        } else {
            candidate.wordPieces.emplace_back(piece);
        }
        return candidate;
    }

    std::vector<Hypothesis> step(const std::vector<Hypothesis>& beams, const std::vector<float>& row,
                                 const std::vector<std::int64_t>& candidates) {
        next_.clear();
        index_.clear();
        const float blankLP = logProb(row, options_.blankId);
        for (std::size_t b = 0; b < beams.size(); ++b) {
            const CtcBeam& beam = beams[b].beam;
            const std::int64_t node = beams[b].node;
            const float total = logAddExp(beam.pBlank, beam.pNonBlank);
            const PrefixKey ownKey{node, -1};
            const auto makeOwn = [&] {
                return Candidate{.creator = b, .extension = std::nullopt, .node = node,
                                 .lmScore = beam.lmScore, .wordPieces = beam.wordPieces, .prevWord = beam.prevWord};
            };
            Candidate& own = entry(ownKey, makeOwn);
            own.pBlank = logAddExp(own.pBlank, total + blankLP);
            for (const std::int64_t id : candidates) {
                const float lp = logProb(row, id);
                const auto child = children_.find(PrefixKey{node, id});
                const std::int64_t knownNode = child != children_.end() ? child->second : -1;
                const PrefixKey extendedKey = knownNode >= 0 ? PrefixKey{knownNode, -1} : PrefixKey{node, id};
                const auto makeExtended = [&] { return extensionOf(b, beam, id, knownNode); };
                if (!beam.prefix.empty() && id == beam.prefix.back()) {
                    Candidate& same = entry(ownKey, makeOwn);
                    same.pNonBlank = logAddExp(same.pNonBlank, beam.pNonBlank + lp);
                    Candidate& extended = entry(extendedKey, makeExtended);
                    extended.pNonBlank = logAddExp(extended.pNonBlank, beam.pBlank + lp);
                } else {
                    Candidate& extended = entry(extendedKey, makeExtended);
                    extended.pNonBlank = logAddExp(extended.pNonBlank, total + lp);
                }
            }
        }
        // Entries in the order they were made, best total first.
        std::vector<std::size_t> order(next_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t c) { return next_[a].total() > next_[c].total(); });
        const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(options_.beamWidth, 0));
        if (order.size() > keep) order.resize(keep);

        std::vector<Hypothesis> survivors;
        survivors.reserve(order.size());
        for (const std::size_t i : order) {
            Candidate& candidate = next_[i];
            const Hypothesis& creator = beams[candidate.creator];
            std::vector<std::int64_t> prefix = creator.beam.prefix;
            if (candidate.extension) prefix.push_back(*candidate.extension);
            std::int64_t node = candidate.node;
            if (node < 0) {
                node = nextNode_++;
                children_.emplace(PrefixKey{creator.node, *candidate.extension}, node);
            }
            survivors.push_back(Hypothesis{
                CtcBeam{std::move(prefix), candidate.pBlank, candidate.pNonBlank, candidate.lmScore,
                        std::move(candidate.wordPieces), std::move(candidate.prevWord)},
                node});
        }
        return survivors;
    }

    const CtcVocabulary& vocabulary_;
    const CtcBeamSearchOptions& options_;
    std::vector<Candidate> next_;
    std::unordered_map<PrefixKey, std::size_t, PrefixKeyHash> index_;
    // (parent node, id) → node, for every prefix that has been a beam.
    std::unordered_map<PrefixKey, std::int64_t, PrefixKeyHash> children_;
    std::int64_t nextNode_ = 0;
};

}  // namespace

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

std::optional<std::int64_t> CtcBeam::lastToken() const {
    if (prefix.empty()) return std::nullopt;
    return prefix.back();
}

std::string decodeCtcTokenIds(std::span<const std::int64_t> ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (const std::int64_t id : ids) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
    }
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::string_view(text).substr(i).starts_with(wordBoundary)) {
            spaced += ' ';
            i += wordBoundary.size();
        } else {
            spaced += text[i++];
        }
    }
    return platform::trimmed(spaced, platform::TrimSet::whitespaces);
}

std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
    std::vector<std::int64_t> ids;
    std::int64_t previous = -1;
    for (const auto& row : logProbs) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t id = 1; id < row.size(); ++id) {
            if (row[id] > row[best]) best = id;
        }
        const auto id = static_cast<std::int64_t>(best);
        if (id != blankId && id != previous) ids.push_back(id);
        previous = id;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    const auto& shape = logProbs.shape();
    if (shape.size() < 3 || shape[0] < 1) return {};
    const auto& strides = logProbs.strides();
    std::vector<std::int64_t> ids;
    std::int64_t previous = -1;
    for (std::int64_t t = 0; t < shape[1]; ++t) {
        std::int64_t best = 0;
        float bestValue = decodingNegativeInfinity;
        for (std::int64_t v = 0; v < shape[2]; ++v) {
            const auto value = static_cast<float>(logProbs.valueAtOffset(t * strides[1] + v * strides[2]));
            if (value > bestValue) {
                bestValue = value;
                best = v;
            }
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

float logAddExp(float a, float b) {
    if (a == decodingNegativeInfinity) return b;
    if (b == decodingNegativeInfinity) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                          const CtcBeamSearchOptions& options) {
    return BeamSearch(vocabulary, options).run(logProbs);
}

std::string ctcBeamSearch(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const CtcBeamSearchOptions& options) {
    const auto rows = rowsOf(logProbs);
    return rows ? ctcBeamSearch(*rows, vocabulary, options) : std::string();
}

}  // namespace sonarith
