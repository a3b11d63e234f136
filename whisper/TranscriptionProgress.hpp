#pragma once
// What progress and state callbacks receive while a transcription runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/EnumTable.hpp"
#include "whisper/TranscriptionTimings.hpp"

namespace lyrebox {

// A snapshot of one window's decoding, handed to a progress callback as a
// copy. The decoder leaves `temperature` absent and `windowId` 0; the
// transcription task sets the window before passing it on.
struct TranscriptionProgress {
    TranscriptionTimings timings{};
    std::string text{};
    std::vector<std::int64_t> tokens{};
    std::optional<float> temperature{};
    std::optional<float> avgLogprob{};
    std::optional<float> compressionRatio{};
    std::int64_t windowId = 0;

    bool operator==(const TranscriptionProgress&) const = default;
};

// The coarse state of a transcription, in the order it moves through them.
enum class TranscriptionState { convertingAudio, transcribing, finished };
constexpr auto enumTable(TranscriptionState) {
    using enum TranscriptionState;
    return tolvane::enumCaseNames<TranscriptionState>(
        {{convertingAudio, "convertingAudio"}, {transcribing, "transcribing"}, {finished, "finished"}});
}

// "Converting Audio", "Transcribing" or "Finished".
[[nodiscard]] std::string_view description(TranscriptionState state);

}  // namespace lyrebox
