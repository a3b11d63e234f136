#pragma once
// Cuts a growing sample stream into the encoder windows of a streaming
// build. Each window ends one chunk after the previous one (the first one
// chunk plus its look-ahead after the stream start), reaches back at most
// one full window, and starts on a frame boundary. Windows grow from the
// stream start until they are full width, then slide by one chunk. A final
// window ends at the last sample received and has no look-ahead.
//
// Positions count samples from the start of the stream. `decodedFrames` is
// kept here for the manager, which reads and advances it.

#include <cstdint>
#include <optional>

#include "speech/parakeet_streaming/UnifiedConfig.hpp"

namespace sonarith {

struct UnifiedStreamingWindower {
    struct WindowPlan {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        // startSample / frameSamples.
        std::int64_t startFrame = 0;
        // Frames at the end that only serve as look-ahead: rightFrames, or 0
        // for the final window.
        std::int64_t rightContextFrames = 0;
        bool operator==(const WindowPlan&) const = default;
    };

    UnifiedConfig config;
    // Where the last planned window ended.
    std::int64_t consumedSamples = 0;
    // Encoder frames of the stream already decoded.
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    explicit UnifiedStreamingWindower(UnifiedConfig config = {}) : config(config) {}

    // The next window that `totalSamples` (the stream position one past the
    // last sample received) completes, or, with `isFinal`, the final one;
    // nothing once the final window was planned.
    [[nodiscard]] std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);

    // Back to the start of a stream.
    void reset();
};

}  // namespace sonarith
