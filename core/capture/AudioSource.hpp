#pragma once
// The two capture sources of a meeting: the user's microphone and the
// computer's own audio. Their raw values are also the speaker ids of the two
// sides of a meeting transcript, with the display labels as default names.

#include "base/EnumTable.hpp"

#include <string_view>

namespace tolvane {

enum class AudioSource { microphone, system };
constexpr auto enumTable(AudioSource) {
    using enum AudioSource;
    return enumRawValues<AudioSource>({{microphone, "microphone"}, {system, "system"}});
}

// "Me" or "Others".
[[nodiscard]] std::string_view displayLabel(AudioSource source);

// Whether a speaker id stands for a whole meeting side rather than a
// diarized speaker: true exactly for the two raw values.
[[nodiscard]] bool isMeetingCaptureTrack(std::string_view value);

}  // namespace tolvane
