#pragma once
// The configuration of the batch Parakeet recognizer.

#include <cstdint>
#include <optional>

#include "speech/asr/TdtConfig.hpp"

namespace sonarith {

struct ASRConfig {
    // The values a configuration is built from; every default is that of
    // `ASRConfig::defaultConfig()`.
    struct Parameters {
        int sampleRate = 16000;
        TdtConfig tdtConfig = TdtConfig::defaultConfig();
        int encoderHiddenSize = 1024;
        int parallelChunkConcurrency = 4;
        bool streamingEnabled = true;
        std::int64_t streamingThreshold = 480000;
        std::optional<bool> melChunkContext{};
        bool dualDecodeArbitration = false;
        bool seamGapRepair = true;
        double seamGapRepairMinGapSeconds = 1.5;
    };

    // The defaults.
    ASRConfig() : ASRConfig(Parameters{}) {}
    // Stores the values unchanged except two: a concurrency below 2 is stored
    // as 1, and the minimum seam gap is at least 0.5 s (NaN becomes 0.5).
    explicit ASRConfig(const Parameters& parameters);

    // Sample rate in Hz of the audio the recognizer decodes.
    int sampleRate = 16000;
    TdtConfig tdtConfig;
    // Width of one encoder output frame that the decoder expects.
    int encoderHiddenSize = 1024;
    // Recognizer instances the chunk processor decodes windows with at once.
    int parallelChunkConcurrency = 4;
    // Lets long files be decoded from a disk-backed sample source.
    bool streamingEnabled = true;
    // Estimated samples above which a file goes the disk-backed way (30 s).
    std::int64_t streamingThreshold = 480000;
    // Forces mel-context chunking on or off; none leaves the choice to the recognizer.
    std::optional<bool> melChunkContextOverride{};
    bool dualDecodeArbitration = false;
    // Repair of words lost at chunk seams.
    bool seamGapRepair = true;
    // Shortest gap, in seconds, around a chunk seam that seam repair re-examines.
    double seamGapRepairMinGapSeconds = 1.5;

    // The override when set, else true.
    [[nodiscard]] bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    bool operator==(const ASRConfig&) const = default;

    // Built once, on first use, with `TdtConfig::defaultConfig()`.
    [[nodiscard]] static const ASRConfig& defaultConfig();
};

}  // namespace sonarith
