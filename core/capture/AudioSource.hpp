#pragma once
// The two capture sources of a meeting: the user's microphone and the
// computer's own audio. Their raw values are also the speaker ids of the two
// sides of a meeting transcript, with the display labels as default names.

#include <optional>
#include <string_view>

namespace tolvane {

enum class AudioSource { microphone, system };

// "microphone" or "system".
[[nodiscard]] std::string_view rawValue(AudioSource source);
// Exact, case-sensitive match of a raw value; none for any other text
// (also "Microphone", " system" and "").
[[nodiscard]] std::optional<AudioSource> audioSourceFromRaw(std::string_view raw);
// "Me" or "Others".
[[nodiscard]] std::string_view displayLabel(AudioSource source);

// Whether a speaker id stands for a whole meeting side rather than a
// diarized speaker: true exactly for the two raw values.
[[nodiscard]] bool isMeetingCaptureTrack(std::string_view value);

}  // namespace tolvane
