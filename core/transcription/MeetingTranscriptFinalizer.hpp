#pragma once
// Turns the per-source recognitions of a finished meeting (microphone and
// computer audio, each on its own track) into one transcript on the meeting
// timeline: word times shifted by each track's start offset, every word
// tagged with its source ("microphone", or "system"), the far end's echo
// removed from the microphone side (MeetingTranscriptSourceReconciler), the
// system words optionally given to diarized far-end speakers ("system:..."
// ids), both sides merged in time order (at equal starts: microphone, system,
// diarized speakers, others), the active speakers, the speaker turns (one
// speaker's words join while the gap is at most 1,500 ms) and the raw text.
//
// The raw text is the recognisers' own texts when they can simply stand one
// after the other (one source only, or each source speaking in one
// uninterrupted stretch), else it is rebuilt from the words; after any echo
// removal it is always rebuilt from the kept words.
//
// Pure functions over values: no input or output, no logging, no errors.

#include "core/capture/AudioSource.hpp"
#include "core/stt/STTResult.hpp"
#include "core/transcription/DiarizationServiceProtocol.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct MeetingTranscriptFinalizer {
    // The recognition of one track; word times relative to the track's start.
    struct SourceTranscript {
        AudioSource source = AudioSource::microphone;
        STTResult result;
        // Where the track's time zero lies on the meeting timeline.
        std::int64_t startOffsetMs = 0;
    };

    // The diarization of the system track, prepared by the caller.
    struct SystemDiarization {
        // The far-end speakers in the producer's order; ids begin "system:".
        std::vector<SpeakerInfo> speakers;
        // Their turns on the meeting timeline.
        std::vector<SpeakerSegment> segments;
        // Gives each system word the speaker of the turns; without one no
        // system word is attributed.
        std::shared_ptr<const SpeakerMerging> speakerMerger;
    };

    struct FinalizedTranscript {
        std::string rawTranscript;
        std::vector<WordTimestamp> words;
        // Microphone, system, then the active diarized speakers.
        std::vector<SpeakerInfo> speakers;
        std::vector<DiarizationSegmentRecord> diarizationSegments;
        // The largest word end; none without words.
        std::optional<std::int64_t> durationMs;
        bool operator==(const FinalizedTranscript&) const = default;
    };

    static constexpr std::int64_t turnJoinGapMs = 1500;

    // At most one transcript per source, in any order.
    [[nodiscard]] static FinalizedTranscript finalize(const std::vector<SourceTranscript>& sourceTranscripts,
                                                      const std::optional<SystemDiarization>& systemDiarization);

    // The word texts, trimmed, joined with single spaces, except that a token
    // beginning with , . ! ? ; : % ) ] or } attaches to the one before it.
    [[nodiscard]] static std::string transcriptText(const std::vector<WordTimestamp>& words);
};

}  // namespace tolvane
