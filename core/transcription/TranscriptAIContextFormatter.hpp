#pragma once
// The transcript text handed to language-model features. In rich mode: one
// line per timed cue, "[m:ss] Speaker: text" (or "[h:mm:ss] text" without a
// speaker), speaker names taken from the transcription's speaker list (the
// id itself when it has no entry). A transcript whose whole text was edited
// gives its trimmed clean text instead, and one without cues the preferred
// text: the clean transcript when present (even empty), else the raw one,
// trimmed. Plain mode always gives the preferred text. It does not fail.

#include "core/foundation/PreferenceValueTypes.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"

#include <cstdint>
#include <string>

namespace tolvane {

struct Transcription;

// TranscriptAIContextMode (the user's preference, PreferenceValueTypes.hpp)
// rich: timestamped, speaker-labelled text when timings allow; plain: the
// text alone.

class TranscriptAIContextFormatter {
public:
    TranscriptAIContextFormatter() = delete;

    [[nodiscard]] static std::string format(const Transcription& transcription, TranscriptAIContextMode mode);
    // The same over the speaker-corrected transcription.
    [[nodiscard]] static std::string format(const SpeakerAttributionProjection& projection, TranscriptAIContextMode mode);

    // "m:ss" below one hour, "h:mm:ss" from there; negative times count as 0.
    [[nodiscard]] static std::string timeLabel(std::int64_t milliseconds);
};

}  // namespace tolvane
