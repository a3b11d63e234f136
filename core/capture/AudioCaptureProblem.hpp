#pragma once
// Why a dictation capture produced no usable input. Stored and reported as
// its raw value.

#include <array>
#include <optional>
#include <string_view>

namespace tolvane {

enum class AudioCaptureProblem { engineStartFailed, noInputBuffers, silentInput };

inline constexpr std::array<AudioCaptureProblem, 3> allAudioCaptureProblems = {
    AudioCaptureProblem::engineStartFailed, AudioCaptureProblem::noInputBuffers, AudioCaptureProblem::silentInput};

// "engine_start_failed", "no_input_buffers", "silent_input".
[[nodiscard]] std::string_view rawValue(AudioCaptureProblem problem);
// Exact, case-sensitive match of a raw value; none for any other text.
[[nodiscard]] std::optional<AudioCaptureProblem> audioCaptureProblemFromRaw(std::string_view raw);
[[nodiscard]] std::string_view caseName(AudioCaptureProblem problem);

}  // namespace tolvane
