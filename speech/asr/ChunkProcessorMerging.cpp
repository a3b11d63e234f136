// Joining the token streams of overlapping windows: alignment on agreeing
// tokens, splicing at word boundaries, the midpoint cut, and the clean-up of
// the joined stream.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "platform/text/Text.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/SequenceMatcher.hpp"

namespace sonarith {

namespace {

constexpr double kFrameSeconds = 0.08;

// One token of an overlap region: its place in its own stream and its time.
struct IndexedToken {
    std::size_t index = 0;
    ChunkToken token;
    double start = 0;
    double end = 0;
};

double startTime(const ChunkToken& token) { return static_cast<double>(token.timestamp) * kFrameSeconds; }

bool isSafe(const std::unordered_set<int>& safeIds, const ChunkToken& token) { return safeIds.contains(token.token); }

// The last position at or before `endingAt` whose id is splice-safe.
std::optional<std::size_t> wordInitialIndex(const std::vector<ChunkToken>& tokens, std::size_t endingAt,
                                            const std::unordered_set<int>& safeIds) {
    if (tokens.empty() || safeIds.empty()) return std::nullopt;
    for (std::size_t i = std::min(endingAt, tokens.size() - 1) + 1; i-- > 0;) {
        if (isSafe(safeIds, tokens[i])) return i;
    }
    return std::nullopt;
}

// Removes the last word: everything from the last splice-safe token on.
bool popSeamWord(std::vector<ChunkToken>& tokens, const std::unordered_set<int>& safeIds) {
    if (tokens.empty() || safeIds.empty()) return false;
    for (std::size_t i = tokens.size(); i-- > 0;) {
        if (isSafe(safeIds, tokens[i])) {
            tokens.resize(i);
            return true;
        }
    }
    return false;
}

void appendTokenRange(std::vector<ChunkToken>& out, const std::vector<ChunkToken>& from, std::size_t begin, std::size_t end) {
    if (begin < end) out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                                from.begin() + static_cast<std::ptrdiff_t>(end));
}

using MatchList = std::vector<std::pair<std::size_t, std::size_t>>;

std::vector<ChunkToken> mergeUsingMatches(const MatchList& matches, const std::vector<IndexedToken>& overlapLeft,
                                          const std::vector<IndexedToken>& overlapRight,
                                          const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                          const ChunkProcessor::SpliceSafeTokenIds& safeIds) {
    const auto leftAt = [&](std::size_t k) { return overlapLeft[matches[k].first].index; };
    const auto rightAt = [&](std::size_t k) { return overlapRight[matches[k].second].index; };
    std::vector<ChunkToken> out;
    appendTokenRange(out, left, 0, leftAt(0));
    for (std::size_t k = 0; k < matches.size(); ++k) {
        out.push_back(left[leftAt(k)]);
        if (k + 1 == matches.size()) break;
        const std::size_t leftGap = leftAt(k + 1) - leftAt(k) - 1;
        const std::size_t rightGap = rightAt(k + 1) - rightAt(k) - 1;
        if (rightGap > leftGap) {
            appendTokenRange(out, right, rightAt(k) + 1, rightAt(k + 1));
        } else {
            appendTokenRange(out, left, leftAt(k) + 1, leftAt(k + 1));
        }
    }

    const std::size_t lastLeft = leftAt(matches.size() - 1);
    const std::size_t lastRight = rightAt(matches.size() - 1);
    const std::size_t next = lastRight + 1;
    if (next >= right.size()) return out;
    if (!safeIds || isSafe(*safeIds, right[next])) {
        appendTokenRange(out, right, next, right.size());
        return out;
    }
    // The right stream continues a word that began at or before the last
    // match: take the straddling word whole from the right stream ...
    if (const auto wordStart = wordInitialIndex(right, lastRight, *safeIds)) {
        if (popSeamWord(out, *safeIds)) {
            appendTokenRange(out, right, *wordStart, right.size());
            return out;
        }
    }
    // ... or finish it from the left stream and go on at the right stream's next word.
    for (std::size_t i = lastLeft + 1; i < left.size() && !isSafe(*safeIds, left[i]); ++i) out.push_back(left[i]);
    std::size_t resume = next;
    while (resume < right.size() && !isSafe(*safeIds, right[resume])) ++resume;
    appendTokenRange(out, right, resume < right.size() ? resume : next, right.size());
    return out;
}

std::vector<ChunkToken> mergeByMidpoint(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                        double leftEndTime, double rightStartTime, double frameDuration,
                                        const ChunkProcessor::SpliceSafeTokenIds& safeIds) {
    const double midpoint = (leftEndTime + rightStartTime) * 0.5;
    const auto firstAtOrAfterMidpoint = [&](const std::vector<ChunkToken>& tokens) {
        std::size_t i = 0;
        while (i < tokens.size() && static_cast<double>(tokens[i].timestamp) * frameDuration < midpoint) ++i;
        return i;
    };
    std::size_t cut = firstAtOrAfterMidpoint(left);
    std::size_t resume = firstAtOrAfterMidpoint(right);
    if (safeIds) {
        // The left stream keeps its last word whole; the right one starts at a word.
        if (cut > 0 && cut < left.size()) {
            while (cut < left.size() && !isSafe(*safeIds, left[cut])) ++cut;
        }
        std::size_t safe = resume;
        while (safe < right.size() && !isSafe(*safeIds, right[safe])) ++safe;
        if (safe < right.size()) resume = safe;
    }
    std::vector<ChunkToken> out;
    appendTokenRange(out, left, 0, cut);
    appendTokenRange(out, right, resume, right.size());
    return out;
}

// ---- Text of pieces

bool isMergingBlank(char32_t scalar) { return platform::isInTrimSet(scalar, platform::TrimSet::whitespaces); }

// Without punctuation and blanks at both ends.
std::u32string coreOf(std::u32string text) {
    const auto strip = [](char32_t c) { return platform::isPunctuation(c) || isMergingBlank(c); };
    std::size_t begin = 0;
    while (begin < text.size() && strip(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && strip(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

bool ChunkProcessor::isPurePunctuation(std::string_view piece) {
    if (piece.empty()) return false;
    const std::u32string scalars = platform::toUTF32(piece);
    return std::all_of(scalars.begin(), scalars.end(),
                       [](char32_t c) { return platform::isPunctuation(c) || platform::isSymbol(c); });
}

// ---------------------------------------------------------------- Merging

std::vector<ChunkToken> ChunkProcessor::mergeChunks(const std::vector<ChunkToken>& left,
                                                    const std::vector<ChunkToken>& right,
                                                    const SpliceSafeTokenIds& safeIds,
                                                    const CaseVariantIds& caseIds) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEndTime = startTime(left.back()) + kFrameSeconds;
    const double rightStartTime = startTime(right.front());
    if (leftEndTime <= rightStartTime) {
        std::vector<ChunkToken> out = left;
        out.insert(out.end(), right.begin(), right.end());
        return out;
    }

    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double start = startTime(left[i]);
        if (start + kFrameSeconds > rightStartTime - overlapSeconds) {
            overlapLeft.push_back({i, left[i], start, start + kFrameSeconds});
        }
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t i = 0; i < right.size(); ++i) {
        const double start = startTime(right[i]);
        if (start < leftEndTime + overlapSeconds) overlapRight.push_back({i, right[i], start, start + kFrameSeconds});
    }
    if (overlapLeft.size() <= 1 || overlapRight.size() <= 1) {
        return mergeByMidpoint(left, right, leftEndTime, rightStartTime, kFrameSeconds, safeIds);
    }

    const double tolerance = overlapSeconds * 0.5;
    const bool useCaseVariants = caseIds && !caseIds->empty();
    const auto sameToken = [&](int a, int b) {
        if (a == b) return true;
        if (!useCaseVariants) return false;
        const auto first = caseIds->find(a);
        const auto second = caseIds->find(b);
        return first != caseIds->end() && second != caseIds->end() && first->second == second->second;
    };
    const auto agree = [&](const IndexedToken& a, const IndexedToken& b) {
        return sameToken(a.token.token, b.token.token) && std::abs(a.start - b.start) < tolerance;
    };

    // The longest contiguous run of agreeing tokens; the first found wins a tie.
    std::size_t bestLeft = 0;
    std::size_t bestRight = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t j = 0; j < overlapRight.size(); ++j) {
            std::size_t k = 0;
            while (i + k < overlapLeft.size() && j + k < overlapRight.size() &&
                   agree(overlapLeft[i + k], overlapRight[j + k])) {
                ++k;
            }
            if (k > bestLength) {
                bestLength = k;
                bestLeft = i;
                bestRight = j;
            }
        }
    }
    const std::size_t minimumRun = std::max<std::size_t>(3, overlapLeft.size()) / 2;
    if (bestLength >= minimumRun) {
        MatchList run;
        for (std::size_t k = 0; k < bestLength; ++k) run.emplace_back(bestLeft + k, bestRight + k);
        return mergeUsingMatches(run, overlapLeft, overlapRight, left, right, safeIds);
    }

    const auto common = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, agree);
    if (!common.empty()) {
        MatchList pairs;
        for (const SequenceMatch& match : common) {
            pairs.emplace_back(static_cast<std::size_t>(match.leftStartIndex),
                               static_cast<std::size_t>(match.rightStartIndex));
        }
        return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, safeIds);
    }
    return mergeByMidpoint(left, right, leftEndTime, rightStartTime, kFrameSeconds, safeIds);
}

std::vector<ChunkToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<ChunkToken> tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    }
    return tokens;
}

std::vector<ChunkToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens,
                                                                   const TokenVocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() <= 1) return tokens;
    const auto overlapFrames = static_cast<int>(std::lround(overlapSeconds / kFrameSeconds));

    struct Word {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::u32string core;
        std::string lowerCore;
        int startTimestamp = 0;
        bool endsSentence = false;
        bool kept = true;
    };
    const auto pieceOf = [&](int id) -> std::string_view {
        const auto found = vocabulary.find(id);
        return found == vocabulary.end() ? std::string_view{} : std::string_view(found->second);
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i == 0 || startsWithWordMarker(pieceOf(tokens[i].token))) {
            words.push_back({i, i, {}, {}, tokens[i].timestamp, false, true});
        }
        words.back().end = i + 1;
    }
    for (Word& word : words) {
        std::string text;
        for (std::size_t i = word.begin; i < word.end; ++i) {
            const std::string_view piece = pieceOf(tokens[i].token);
            const auto rest = afterLeadingWordMarker(piece);
            text += rest ? *rest : piece;
        }
        const std::u32string scalars = platform::toUTF32(text);
        word.core = coreOf(scalars);
        word.lowerCore = platform::lowercased(platform::toUTF8(word.core));
        word.endsSentence = !scalars.empty() && std::u32string_view(U".?!:").find(scalars.back()) != std::u32string::npos;
    }

    Word* reference = nullptr;
    for (Word& word : words) {
        const bool sameWordInOtherCase = reference != nullptr && !reference->core.empty() && !word.core.empty() &&
                                         reference->core != word.core && reference->lowerCore == word.lowerCore;
        if (!sameWordInOtherCase || !platform::isLetter(word.core.front()) || reference->endsSentence ||
            word.startTimestamp - reference->startTimestamp > overlapFrames) {
            reference = &word;
            continue;
        }
        // One word written twice across the seam: the lower-case form stays.
        if (platform::toUTF8(word.core) != word.lowerCore) {
            word.kept = false;
        } else {
            reference->kept = false;
            reference = &word;
        }
    }

    std::vector<ChunkToken> out;
    out.reserve(tokens.size());
    for (const Word& word : words) {
        if (word.kept) appendTokenRange(out, tokens, word.begin, word.end);
    }
    return out;
}

// ---------------------------------------------------------------- Vocabulary tables

ChunkProcessor::SpliceSafeTokenIds ChunkProcessor::spliceSafeTokenIds(const TokenVocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::unordered_set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        if (!piece.empty() && (startsWithWordMarker(piece) || isPurePunctuation(piece))) ids.insert(id);
    }
    return ids;
}

ChunkProcessor::CaseVariantIds ChunkProcessor::caseVariantCanonicalIds(const TokenVocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Lower-case form to its ids, each group in ascending id order.
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : vocabulary) groups[platform::lowercased(piece)].push_back(id);
    std::unordered_map<int, int> canonical;
    for (auto& [lower, ids] : groups) {
        if (ids.size() < 2) continue;
        std::sort(ids.begin(), ids.end());
        int chosen = ids.front();
        for (const int id : ids) {
            if (vocabulary.at(id) == lower) {
                chosen = id;
                break;
            }
        }
        for (const int id : ids) canonical[id] = chosen;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

}  // namespace sonarith
