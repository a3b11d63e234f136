// Consecutive windows of a stream decoded with the caller's decoder state,
// and the word rules that join them without repeated or half-cut words.

#include <algorithm>

#include "base/NumberText.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrManagerTokens.hpp"

namespace sonarith {

namespace {

// Frames between the previous output's last word and the restarted decoder's
// emission threshold; seam jitter and tolerance; repeated-run removal.
constexpr int kRestartMarginFrames = 5;
constexpr int kSeamJitterFrames = 5;
constexpr int kSeamFrameTolerance = 10;
constexpr int kRepeatedRunMaxOverlap = 12;
constexpr int kRepeatedRunTolerance = 25;
constexpr int kRepeatedRunToleranceAfterRestart = 10;

bool isStreamingBlank(char32_t scalar) { return platform::isInTrimSet(scalar, platform::TrimSet::whitespaces); }

bool hasMarker(std::string_view piece) { return startsWithWordMarker(piece); }

std::u32string trimmedScalars(std::u32string text, bool alsoPunctuation) {
    const auto strip = [&](char32_t c) { return isStreamingBlank(c) || (alsoPunctuation && platform::isPunctuation(c)); };
    std::size_t begin = 0;
    while (begin < text.size() && strip(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && strip(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Without one leading "▁", trimmed of blanks.
std::u32string pieceCore(std::string_view piece) {
    if (piece.starts_with(kWordBoundaryMarker)) piece.remove_prefix(kWordBoundaryMarker.size());
    return trimmedScalars(platform::toUTF32(piece), false);
}

bool isPunctuationOnly(const std::u32string& scalars) {
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return platform::isPunctuation(c); });
}

bool isJoiner(std::string_view piece) { return piece == "'" || piece == "\u2019" || piece == "-"; }

// Continues a word from position `a` on: the end of the word.
std::size_t continueWord(std::span<const std::string> pieces, std::size_t a) {
    while (a < pieces.size()) {
        if (hasMarker(pieces[a])) break;
        const std::u32string core = pieceCore(pieces[a]);
        if (core.empty() || !isPunctuationOnly(core)) {
            ++a;
            continue;
        }
        // Punctuation without a marker joins two plain pieces only as a joiner.
        if (!isJoiner(pieces[a]) || a + 1 >= pieces.size() || hasMarker(pieces[a + 1])) break;
        const std::u32string next = pieceCore(pieces[a + 1]);
        if (!next.empty() && isPunctuationOnly(next)) break;
        a += 2;
    }
    return a;
}

}  // namespace

// ---------------------------------------------------------------- Word rules

std::optional<std::size_t> AsrManager::trailingWordStartIndex(std::span<const std::string> pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (hasMarker(pieces[i])) return i > 0 ? std::optional(i) : std::nullopt;
    }
    return std::nullopt;
}

bool AsrManager::isPunctuationPiece(std::string_view piece) {
    const std::u32string core = pieceCore(piece);
    return !core.empty() && isPunctuationOnly(core);
}

bool AsrManager::startsWordPiece(std::span<const std::string> pieces, std::size_t index) {
    const std::string& piece = pieces[index];
    if (!hasMarker(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    const std::string bare = platform::toUTF8(trimmedScalars(platform::toUTF32(removingWordMarkers(piece)), false));
    if (!isJoiner(bare)) return false;
    if (index + 1 >= pieces.size()) return false;
    return !hasMarker(pieces[index + 1]) && !isPunctuationPiece(pieces[index + 1]);
}

std::size_t AsrManager::wordExtent(std::span<const std::string> pieces, std::size_t from) {
    return std::min(continueWord(pieces, from + 1), pieces.size());
}

std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    std::u32string scalars = platform::toUTF32(platform::lowercased(replacingWordMarkersWithSpaces(joined)));
    std::replace(scalars.begin(), scalars.end(), U'\u2019', U'\'');
    return platform::toUTF8(trimmedScalars(std::move(scalars), true));
}

std::vector<AsrManager::WordAtFrame> AsrManager::words(std::span<const std::string> pieces,
                                                       std::span<const int> timestamps, std::size_t upTo) {
    const std::size_t n = std::min({upTo, pieces.size(), timestamps.size()});
    std::vector<WordAtFrame> found;
    std::size_t i = 0;
    while (i < n) {
        if (!startsWordPiece(pieces, i)) {
            ++i;
            continue;
        }
        const std::size_t end = std::min(wordExtent(pieces, i), n);
        found.push_back({wordCore(pieces.subspan(i, end - i)), timestamps[i]});
        i = end;
    }
    return found;
}

std::vector<std::string> AsrManager::firstWordPieces(std::span<const std::string> pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (startsWordPiece(pieces, i)) {
            const std::size_t end = wordExtent(pieces, i);
            return {pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(end)};
        }
    }
    return {};
}

// ---------------------------------------------------------------- The seam rule

AsrManager::SeamDrops AsrManager::reconcileFinalWindowSeam(const WindowSeam& seam) {
    const auto& previous = seam.previousTokens;
    const auto& previousFrames = seam.previousTimestamps;
    const auto& current = seam.currentTokens;
    const auto& currentFrames = seam.currentTimestamps;
    const std::span<const std::string> currentPieces = seam.currentPieces;
    const std::span<const std::string> previousPieces = seam.previousPieces;
    const std::size_t t = seam.trailingWordStart;
    const std::size_t n = current.size();
    if (t < 1 || t >= previous.size() || previousFrames.size() != previous.size() ||
        previousPieces.size() != previous.size() || currentFrames.size() != n || currentPieces.size() != n || n == 0) {
        return {};
    }
    using Frame = std::int64_t;
    const Frame jitter = seam.jitterFrames;
    const Frame tolerance = seam.frameTolerance;
    const Frame lastWordFrame = previousFrames[t];
    const Frame lastPreviousFrame = previousFrames.back();
    const Frame lastCurrentFrame = *std::max_element(currentFrames.begin(), currentFrames.end());
    const auto frameAt = [&](std::size_t i) { return static_cast<Frame>(currentFrames[i]); };
    const auto starts = [&](std::size_t i) { return startsWordPiece(currentPieces, i); };
    const auto extent = [&](std::size_t i) { return wordExtent(currentPieces, i); };
    const auto core = [&](std::size_t begin, std::size_t end) {
        return wordCore(currentPieces.subspan(begin, end - begin));
    };
    // Punctuation that trails a word the previous window already holds.
    const auto isTrailingPunctuation = [&](std::size_t i) {
        return isPunctuationPiece(currentPieces[i]) && !starts(i) && frameAt(i) <= lastWordFrame;
    };

    // Leading pieces that continue a word the previous window holds.
    std::size_t e = std::min(continueWord(currentPieces, 0), n);
    const std::size_t fragmentEnd = e;

    // Complete words the previous window already has before its last word.
    const std::vector<WordAtFrame> previousWords = words(previousPieces, previousFrames, t);
    while (e < n) {
        if (isTrailingPunctuation(e)) {
            ++e;
            continue;
        }
        if (!starts(e)) break;
        const std::size_t x = extent(e);
        const std::string word = core(e, x);
        const bool repeated = std::any_of(previousWords.begin(), previousWords.end(), [&](const WordAtFrame& w) {
            return w.core == word && std::abs(w.frame - frameAt(e)) <= tolerance;
        });
        if (frameAt(e) > lastWordFrame + jitter || word.empty() || !repeated) break;
        e = x;
    }

    // The previous last word against the window's first word.
    const std::string previousCore = wordCore(previousPieces.subspan(t));
    std::optional<std::size_t> firstWord;
    for (std::size_t i = e; i < n && !firstWord; ++i) {
        if (starts(i)) firstWord = i;
    }
    const std::string currentCore = firstWord ? core(*firstWord, extent(*firstWord)) : std::string();
    int droppedPrevious = 0;
    if (lastCurrentFrame > lastPreviousFrame + jitter && firstWord && frameAt(*firstWord) <= lastPreviousFrame + jitter &&
        !previousCore.empty() && !currentCore.empty() && previousCore != currentCore &&
        (currentCore.starts_with(previousCore) || !(fragmentEnd > 0 && frameAt(0) >= lastWordFrame))) {
        droppedPrevious = static_cast<int>(previous.size() - t);
    }
    const std::size_t kept = droppedPrevious > 0 ? t : previous.size();
    const Frame lastKeptFrame = kept == 0 ? -1 : previousFrames[kept - 1];

    // The window's own copy of the previous last word, unless the decoder
    // met that word among the suppressed tokens.
    bool seenSuppressed = false;
    if (seam.suppressedPieces.size() == seam.suppressedTimestamps.size()) {
        for (const WordAtFrame& word :
             words(seam.suppressedPieces, seam.suppressedTimestamps, seam.suppressedPieces.size())) {
            if (word.core == previousCore && std::abs(word.frame - lastWordFrame) <= tolerance) seenSuppressed = true;
        }
    }
    if (droppedPrevious == 0 && firstWord && currentCore == previousCore && !seenSuppressed &&
        std::abs(frameAt(*firstWord) - lastWordFrame) <= tolerance) {
        e = extent(*firstWord);
        if (isPunctuationPiece(previousPieces.back())) {
            while (e < n && isPunctuationPiece(currentPieces[e]) && !starts(e)) ++e;
        }
    }

    // Tokens that repeat the kept previous output.
    while (e < n) {
        if (isTrailingPunctuation(e)) {
            ++e;
            continue;
        }
        if (frameAt(e) > lastKeptFrame + jitter || kept == 0) break;
        const std::size_t x = starts(e) ? extent(e) : e + 1;
        bool repeated = true;
        for (std::size_t j = e; j < x && repeated; ++j) {
            repeated = false;
            for (std::size_t i = 0; i < kept && !repeated; ++i) {
                repeated = previous[i] == current[j] &&
                           std::abs(static_cast<Frame>(previousFrames[i]) - frameAt(j)) <= tolerance;
            }
        }
        if (!repeated) break;
        e = x;
    }
    return {droppedPrevious, static_cast<int>(e)};
}

// ---------------------------------------------------------------- Stream windows

AsrManager::ChunkTranscription AsrManager::transcribeChunk(const StreamWindow& window, TdtDecoderState& decoderState,
                                                           std::stop_token stop) {
    const std::vector<int>& previous = window.previousTokens;
    const auto vocabulary = this->vocabulary();
    const auto piecesOf = [&](const std::vector<int>& ids) {
        std::vector<std::string> pieces;
        pieces.reserve(ids.size());
        for (const int id : ids) {
            const auto found = vocabulary->find(id);
            pieces.push_back(found == vocabulary->end() ? std::string() : found->second);
        }
        return pieces;
    };

    FrameAlignedAudio aligned = frameAlignedAudio(window.samples, previous.empty());
    if (aligned.samples.size() < static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        aligned.samples.resize(ASRConstants::maxModelSamples, 0.0f);
    }
    InferenceRequest request;
    request.samples = std::move(aligned.samples);
    request.originalLength = aligned.frameAlignedLength;
    request.isLastChunk = window.isLastChunk;
    request.language = window.language;

    // A restart: a fresh decoder walks the window from its first frame and
    // sets aside what lies before the previous output's last word.
    std::optional<std::size_t> trailingWord;
    std::vector<std::string> previousPieces;
    const bool restart = !previous.empty() && window.previousTokenTimestamps.has_value();
    if (restart) {
        const std::vector<int>& frames = *window.previousTokenTimestamps;
        std::int64_t anchor = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
        if (frames.size() == previous.size()) {
            previousPieces = piecesOf(previous);
            trailingWord = trailingWordStartIndex(previousPieces);
            if (trailingWord) anchor = frames[*trailingWord];
        }
        const std::int64_t threshold = anchor - window.globalFrameOffset - kRestartMarginFrames;
        // The throwing constructor: an allocation failure fails the call.
        decoderState = TdtDecoderState(decoderLayerCount());
        request.emitTokensAfterGlobalFrame = static_cast<int>(std::max<std::int64_t>(0, threshold));
        request.initialTimeIndexOverride = 0;
    }
    const InferenceResult inference = executeMLInferenceWithTimings(request, decoderState, std::move(stop));
    const TdtHypothesis& hypothesis = inference.hypothesis;
    std::vector<int> tokens = hypothesis.ySequence;
    std::vector<int> frames = hypothesis.timestamps;
    std::vector<float> confidences = hypothesis.tokenConfidences;
    const auto globalFrames = [&](const std::vector<int>& local) {
        std::vector<int> global = local;
        for (int& frame : global) frame += window.globalFrameOffset;
        return global;
    };

    int droppedPrevious = 0;
    std::vector<int> comparison = previous;
    std::optional<std::vector<int>> comparisonFrames = window.previousTokenTimestamps;
    if (trailingWord) {
        WindowSeam seam;
        seam.previousTokens = previous;
        seam.previousTimestamps = *window.previousTokenTimestamps;
        seam.trailingWordStart = *trailingWord;
        seam.currentTokens = tokens;
        seam.currentTimestamps = globalFrames(frames);
        seam.currentPieces = piecesOf(tokens);
        seam.previousPieces = previousPieces;
        seam.suppressedPieces = piecesOf(hypothesis.suppressedTokens);
        seam.suppressedTimestamps = globalFrames(hypothesis.suppressedTimestamps);
        seam.jitterFrames = kSeamJitterFrames;
        seam.frameTolerance = kSeamFrameTolerance;
        const SeamDrops drops = reconcileFinalWindowSeam(seam);
        const auto droppedCurrent = static_cast<std::size_t>(drops.droppedCurrent);
        if (droppedCurrent > 0) {
            tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(droppedCurrent));
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(droppedCurrent));
            confidences.erase(confidences.begin(),
                              confidences.begin() + static_cast<std::ptrdiff_t>(std::min(droppedCurrent, confidences.size())));
        }
        // The previous last word stays out of the comparison either way.
        comparison.resize(*trailingWord);
        comparisonFrames->resize(*trailingWord);
        droppedPrevious = drops.droppedPrevious;
        if (drops.droppedPrevious > 0 || drops.droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + tolvane::numberText(drops.droppedPrevious) +
                          " trailing previous token(s), " + tolvane::numberText(drops.droppedCurrent) +
                          " leading current token(s)");
        }
    }

    if (!comparison.empty() && !tokens.empty()) {
        DuplicateTokenRemovalRequest removal;
        removal.previous = comparison;
        removal.current = tokens;
        removal.maxOverlap = kRepeatedRunMaxOverlap;
        removal.previousTimestamps = comparisonFrames;
        if (comparisonFrames) removal.currentTimestamps = globalFrames(frames);
        removal.frameTolerance = restart ? kRepeatedRunToleranceAfterRestart : kRepeatedRunTolerance;
        removal.punctuationTokens = punctuationTokenIds();
        const DeduplicatedTokens deduplicated =
            removeDuplicateTokenSequence(logger_, config_.tdtConfig.boundarySearchFrames, removal);
        if (deduplicated.removedCount >= 1) {
            const auto removed = static_cast<std::size_t>(deduplicated.removedCount);
            tokens = deduplicated.deduped;
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(removed, frames.size())));
            confidences.erase(confidences.begin(),
                              confidences.begin() + static_cast<std::ptrdiff_t>(std::min(removed, confidences.size())));
        }
    }
    return {std::move(tokens), std::move(frames), std::move(confidences), inference.encoderSequenceLength,
            droppedPrevious};
}

}  // namespace sonarith
