#pragma once
// The live transcript of a meeting being recorded, assembled from the
// results of the overlapping live chunks of each source (delivered per
// source in chunk order). Each result's words are placed on the source's
// live timeline (chunk start added; a result without word timings has its
// tokens spread over the part of the chunk after what was already committed,
// minus a repeated prefix), and only words ending after the source's last
// committed word are kept. Committed words never change.
//
// A plain value its owner serialises: no locking, no input or output, no
// errors. Speaker ids are the source raw values, labelled "Me" and "Others".

#include "core/capture/AudioChunker.hpp"
#include "core/capture/AudioSource.hpp"
#include "core/stt/STTResult.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// One published state of the live transcript.
struct MeetingTranscriptUpdate {
    // Both sources merged in time order, shifted so the earliest starts at 0.
    std::vector<WordTimestamp> words;
    // The speakers owning at least one of the words.
    std::vector<SpeakerInfo> speakers;
    // Set by the recording service while live transcription is behind.
    bool isTranscriptionLagging = false;
    bool operator==(const MeetingTranscriptUpdate&) const = default;
};

// A realtime transcript as presented to callers; the core builds none itself.
struct MeetingRealtimeTranscript {
    std::string rawTranscript;
    std::vector<WordTimestamp> words;
    std::int64_t speakerCount = 0;
    std::vector<SpeakerInfo> speakers;
    std::vector<DiarizationSegmentRecord> diarizationSegments;
    std::optional<std::int64_t> durationMs;
    bool operator==(const MeetingRealtimeTranscript&) const = default;
};

struct MeetingTranscriptAssembler {
    // How many of the last committed words a text-only result is compared with.
    static constexpr std::size_t overlapComparedWordCount = 6;

    // The committed words of each source, in commit order, on its live timeline.
    std::map<AudioSource, std::vector<WordTimestamp>> wordsBySource;
    // The end of each source's last committed word.
    std::map<AudioSource, std::int64_t> lastCommittedEndMs;

    // Commits the chunk's new words; answers the current transcript (never lagging).
    MeetingTranscriptUpdate apply(const STTResult& result, const AudioChunker::AudioChunk& chunk, AudioSource source);

    // Microphone then system words, sorted stably by start (then speaker id),
    // shifted so that the earliest starts at 0.
    [[nodiscard]] std::vector<WordTimestamp> normalizedWords() const;
    // {"microphone", "Me"} and {"system", "Others"}, for the ids that occur.
    [[nodiscard]] static std::vector<SpeakerInfo> activeSpeakers(const std::vector<WordTimestamp>& words);
};

}  // namespace tolvane
