#include "core/capture/AudioCaptureProblem.hpp"

namespace tolvane {

std::string_view rawValue(AudioCaptureProblem problem) {
    switch (problem) {
    case AudioCaptureProblem::engineStartFailed: return "engine_start_failed";
    case AudioCaptureProblem::noInputBuffers: return "no_input_buffers";
    case AudioCaptureProblem::silentInput: return "silent_input";
    }
    return {};
}

std::optional<AudioCaptureProblem> audioCaptureProblemFromRaw(std::string_view raw) {
    for (AudioCaptureProblem problem : allAudioCaptureProblems) {
        if (rawValue(problem) == raw) return problem;
    }
    return std::nullopt;
}

std::string_view caseName(AudioCaptureProblem problem) {
    switch (problem) {
    case AudioCaptureProblem::engineStartFailed: return "engineStartFailed";
    case AudioCaptureProblem::noInputBuffers: return "noInputBuffers";
    case AudioCaptureProblem::silentInput: return "silentInput";
    }
    return {};
}

}  // namespace tolvane
