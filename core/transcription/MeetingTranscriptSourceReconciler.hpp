#pragma once
// Removes from a meeting's microphone words the far end's voice that the
// microphone picked up from the loudspeakers, by comparing stretches of
// continuous microphone speech ("runs": a word more than 1,200 ms after the
// previous word's end opens a new one) in time and text with the system
// words. Every time comparison between the sources allows 600 ms of slack.
//
// Tokens: a word lower-cased (root locale), keeping only letters, marks,
// numbers and the apostrophe; a word whose token is empty takes no part in
// any comparison but goes with its run. A run is removed whole when
//   1. it has 1...10 tokens, a mean confidence of at most 0.65 (at most 0.8
//      with 1 or 2 tokens) and its tokens occur consecutively among the
//      system tokens at the same time (`lowConfidenceSystemDuplicate`), or
//   2. it has at least 3 tokens occurring that way (`simultaneousSystemEcho`);
// otherwise, when more than 4 of its tokens overlap system tokens in time and
// at least 5 and at least 80 % of those (rounded up) match a system token
// (equal, or both of at least 4 characters within one edit), only the
// matched words go (`simultaneousSystemEcho`).
//
// Pure functions over values: no input or output, no logging, no errors. The
// inputs are taken in their given (time) order and never sorted.

#include "base/EnumTable.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstdint>
#include <vector>

namespace tolvane {

struct MeetingTranscriptSourceReconciler {
    enum class RemovalReason { lowConfidenceSystemDuplicate, simultaneousSystemEcho };
    friend constexpr auto enumTable(RemovalReason) {
        using enum RemovalReason;
        return enumRawValues<RemovalReason>({{lowConfidenceSystemDuplicate, "lowConfidenceSystemDuplicate"},
                                             {simultaneousSystemEcho, "simultaneousSystemEcho"}});
    }

    // The microphone words one decision removed, in run order.
    struct MicrophoneRemoval {
        RemovalReason reason = RemovalReason::simultaneousSystemEcho;
        std::vector<WordTimestamp> words;
        bool operator==(const MicrophoneRemoval&) const = default;
    };

    struct Result {
        // The microphone words that stay, in input order.
        std::vector<WordTimestamp> microphoneWords;
        std::int64_t removedWordCount = 0;
        // One entry per run that lost words, in run order.
        std::vector<MicrophoneRemoval> removals;
        bool operator==(const Result&) const = default;
    };

    static constexpr std::int64_t runGapMs = 1200;
    static constexpr std::int64_t timingToleranceMs = 600;

    [[nodiscard]] static Result reconcile(const std::vector<WordTimestamp>& microphoneWords,
                                          const std::vector<WordTimestamp>& systemWords);

    // Whether two texts are at most one inserted, removed or replaced
    // user-perceived character apart.
    [[nodiscard]] static bool editDistanceIsAtMostOne(std::string_view lhs, std::string_view rhs);
};

}  // namespace tolvane
