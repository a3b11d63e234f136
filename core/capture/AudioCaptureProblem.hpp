#pragma once
// Why a dictation capture produced no usable input. Stored and reported as
// its raw value.

#include "base/EnumTable.hpp"

namespace tolvane {

enum class AudioCaptureProblem { engineStartFailed, noInputBuffers, silentInput };
constexpr auto enumTable(AudioCaptureProblem) {
    using enum AudioCaptureProblem;
    return enumRawValues<AudioCaptureProblem>({
        {engineStartFailed, "engine_start_failed", "engineStartFailed"},
        {noInputBuffers, "no_input_buffers", "noInputBuffers"},
        {silentInput, "silent_input", "silentInput"},
    });
}

}  // namespace tolvane
