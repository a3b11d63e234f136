#pragma once
// Joining several Whisper results into one, and small segment and word-list
// operations for streaming transcription and display. Each operation is also
// reachable as a free function of the same name in `lyrebox`. None fails and
// none keeps state.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "whisper/TranscriptionResult.hpp"

namespace lyrebox::TranscriptionUtilities {

// A new result from `results` (absent entries allowed); the inputs are read
// field by field through their locks and not changed.
// - text: the confirmed words run together when given (even empty), else the
//   texts joined by one space, an absent entry counting as "" (so k absent
//   entries give k - 1 spaces);
// - segments: copies of every present result's segments in order, each copy's
//   id = the result's index among the present results + the segment's index
//   (ids repeat across results); times and words stay as they are;
// - language: the first present result's, else "en";
// - timings: built field by field (minimum of the start times, maximum of the
//   load times, 0 for the specialization times, sums for the rest, 0 for each
//   when no result is present); fullPipeline is the smaller of the summed
//   durations and the span from the earliest start to the latest end;
// - seekTime: absent.
[[nodiscard]] std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

// The leading entries of `second` whose normalised words equal those of
// `first` pairwise (lower-cased, "-" as a space, punctuation removed, space
// runs collapsed, trimmed).
[[nodiscard]] std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                              const std::vector<WordTiming>& second);
// The entries of `second` after its common prefix with `first`.
[[nodiscard]] std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                                 const std::vector<WordTiming>& second);

// The segment moved later by `seekTime` seconds: start, end and every word's
// times plus seekTime, seek plus trunc(seekTime × 16000) computed in 32-bit float.
[[nodiscard]] TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);

// One line per segment: "[start --> end] text" with two decimals, or the text alone.
[[nodiscard]] std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                      bool withTimestamps);

}  // namespace lyrebox::TranscriptionUtilities

namespace lyrebox {

using TranscriptionUtilities::findLongestCommonPrefix;
using TranscriptionUtilities::findLongestDifferentSuffix;
using TranscriptionUtilities::formatSegments;
using TranscriptionUtilities::mergeTranscriptionResults;
using TranscriptionUtilities::updateSegmentTimings;

}  // namespace lyrebox
