#pragma once
// The values of one live stream through the voice activity detector: the
// state its owner passes back with every chunk, and what one chunk yields.

#include <cstdint>
#include <optional>

#include "base/EnumTable.hpp"
#include "speech/vad/VadConfig.hpp"

namespace sonarith {

struct VadStreamState {
    // Recurrent state and context for the next chunk.
    VadState modelState{};
    // Inside speech: after a start, before the matching end.
    bool triggered = false;
    // While inside speech, the stream position where the current silence began.
    std::optional<std::int64_t> tempEndSample = std::nullopt;
    // Samples handed over so far (chunk lengths before normalisation).
    std::int64_t processedSamples = 0;

    [[nodiscard]] static VadStreamState initial() { return {VadState::initial(), false, std::nullopt, 0}; }

    bool operator==(const VadStreamState&) const = default;
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return tolvane::enumCaseNames<Kind>({
            {speechStart, "speechStart"},
            {speechEnd, "speechEnd"},
        });
    }

    Kind kind = Kind::speechStart;
    // Stream position in samples, never negative.
    std::int64_t sampleIndex = 0;
    // The same position in seconds, when the caller asked for seconds.
    std::optional<double> time = std::nullopt;

    [[nodiscard]] bool isStart() const { return kind == Kind::speechStart; }
    [[nodiscard]] bool isEnd() const { return kind == Kind::speechEnd; }

    bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
    // The state to pass with the next chunk.
    VadStreamState state{};
    // At most one event per chunk.
    std::optional<VadStreamEvent> event = std::nullopt;
    // The chunk's speech probability.
    float probability = 0;

    bool operator==(const VadStreamResult&) const = default;
};

}  // namespace sonarith
