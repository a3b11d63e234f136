#pragma once
// Reading a decoded window back into timed segments: the token list is cut
// after every pair of consecutive timestamp tokens, each slice becomes a
// TranscriptionSegment timed by its first and last timestamp, and the next
// window starts at the last timestamp that closed a slice (or one window on).
// A window the decoder judged to be silence gives no segments.
//
//   SegmentSeeker seeker;
//   const auto found = seeker.findSeekPointAndSegments(result, {.noSpeechThreshold = 0.6F},
//       {.allSegmentsCount = 0, .currentSeek = 0, .segmentSize = 480000, .sampleRate = 16000,
//        .timeToken = special.timeTokenBegin, .specialToken = special.specialTokenBegin}, tokenizer);
//
// Times are single-precision seconds computed as written below (one timestamp
// step is 0.02 s); seek values are sample indices. The seeker keeps no state.

#include <cstdint>
#include <optional>
#include <vector>

#include "whisper/DecodingResult.hpp"
#include "whisper/TranscriptionSegment.hpp"
#include "whisper/WhisperTokenizer.hpp"

namespace lyrebox {

// The decoding options segment seeking reads.
struct SegmentSeekingOptions {
    std::optional<float> noSpeechThreshold{};
    std::optional<float> logProbThreshold{};
    bool skipSpecialTokens = false;
    bool operator==(const SegmentSeekingOptions&) const = default;
};

// Where the window lies and how its tokens are numbered.
struct SegmentSeekingWindow {
    std::int64_t allSegmentsCount = 0;
    std::int64_t currentSeek = 0;
    std::int64_t segmentSize = 0;
    std::int64_t sampleRate = 16000;
    // The first timestamp token (0.00 s).
    std::int64_t timeToken = 0;
    // Kept for callers; the tokenizer's own specialTokenBegin is what counts.
    std::int64_t specialToken = 0;
    bool operator==(const SegmentSeekingWindow&) const = default;
};

struct SeekPointAndSegments {
    std::int64_t seek = 0;
    // Absent for a silent window.
    std::optional<std::vector<TranscriptionSegment>> segments{};
    bool operator==(const SeekPointAndSegments&) const = default;
};

class SegmentSeeker {
public:
    static constexpr float secondsPerTimeToken = 0.02F;

    [[nodiscard]] SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                                const SegmentSeekingOptions& options,
                                                                const SegmentSeekingWindow& window,
                                                                const WhisperTokenizer& tokenizer) const;
};

}  // namespace lyrebox
