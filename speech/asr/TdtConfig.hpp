#pragma once
// The knobs of the token-and-duration transducer's greedy decoding.

#include <vector>

namespace sonarith {

struct TdtConfig {
    // Whether token durations are part of the model output.
    bool includeTokenDuration = true;
    // Most tokens emitted while standing on one encoder frame before decoding
    // is forced forward; also the iteration cap of the final flush.
    int maxSymbolsPerStep = 10;
    // Frame advance of each duration class of the joint model (the class is
    // the position in this list).
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    // Token id of the blank symbol; must be the loaded model's (1024, 8192 or 3072).
    int blankId = 8192;
    // Start positions in the newer token run that the bounded seam search tries.
    int boundarySearchFrames = 20;
    // Most tokens one decoder call may emit in its main loop.
    int maxTokensPerChunk = 150;
    // Blanks in a row that end the final flush of the last chunk.
    int consecutiveBlankLimit = 5;

    bool operator==(const TdtConfig&) const = default;

    // The shared default (the multilingual family's blank id), built once.
    [[nodiscard]] static const TdtConfig& defaultConfig();
};

}  // namespace sonarith
