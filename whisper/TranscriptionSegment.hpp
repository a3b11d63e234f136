#pragma once
// The timed pieces of a Whisper transcription: segments, and the word
// timings inside them.
//
// Equality compares every field (so -0 and +0 are equal); hashing takes every
// field in order, zeros normalised so that equal values hash alike, and an
// absent word list as a 0 flag, a present one as a 1 flag and its words.
//
// JSON: keys are the field names, written in field order. Every key is
// required on reading except a segment's `words`, which may be missing or
// null (absent) and is left out when absent. `tokenLogProbs` is a list of
// objects whose keys are token ids in decimal ({"50364" : -0.25}); a key that
// is not a decimal integer fails the reading.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lyrebox {

struct WordTiming {
    // The word as decoded from its tokens.
    std::string word{};
    std::vector<std::int64_t> tokens{};
    // Seconds from the beginning of the audio.
    float start = 0;
    float end = 0;
    // e raised to the mean log-probability of the word's tokens.
    float probability = 0;

    [[nodiscard]] float duration() const { return end - start; }

    [[nodiscard]] nlohmann::ordered_json toJSON() const;
    // Throws RecordDecodingError.
    [[nodiscard]] static WordTiming fromJSON(const nlohmann::json& value);

    bool operator==(const WordTiming&) const = default;
};

struct TranscriptionSegment {
    // Position in the whole transcription, from 0.
    std::int64_t id = 0;
    // First 16 kHz sample of the window that produced the segment.
    std::int64_t seek = 0;
    // Seconds from the beginning of the audio.
    float start = 0;
    float end = 0;
    std::string text{};
    std::vector<std::int64_t> tokens{};
    // One map per token: its id mapped to its log-probability.
    std::vector<std::map<std::int64_t, float>> tokenLogProbs{};
    // The statistics of the decoded window, the same for all its segments.
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    // Absent unless word timestamps were computed.
    std::optional<std::vector<WordTiming>> words{};

    [[nodiscard]] float duration() const { return end - start; }

    [[nodiscard]] nlohmann::ordered_json toJSON() const;
    // Throws RecordDecodingError.
    [[nodiscard]] static TranscriptionSegment fromJSON(const nlohmann::json& value);

    bool operator==(const TranscriptionSegment&) const = default;
};

// JSON arrays of segments, written and read element by element.
[[nodiscard]] nlohmann::ordered_json toJSON(const std::vector<TranscriptionSegment>& segments);
[[nodiscard]] std::vector<TranscriptionSegment> segmentsFromJSON(const nlohmann::json& value);

}  // namespace lyrebox

template <>
struct std::hash<lyrebox::WordTiming> {
    std::size_t operator()(const lyrebox::WordTiming& word) const noexcept;
};

template <>
struct std::hash<lyrebox::TranscriptionSegment> {
    std::size_t operator()(const lyrebox::TranscriptionSegment& segment) const noexcept;
};
