#pragma once
// Settings of the whole-file Sortformer diarizer: windows of 384 output
// frames (3072 mel frames) of 4 speaker slots at 80 ms, overlapping by
// `overlapOutputFrames`. Only the precision and the overlap vary.

#include "speech/hub/SortformerConfig.hpp"

namespace sonarith {

struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    // Fixed: the model's geometry and front end.
    static constexpr int windowOutputFrames = 384;
    static constexpr int subsamplingFactor = 8;
    static constexpr int numSpeakers = 4;
    static constexpr int melFeatures = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;
    // Output frames shared by consecutive windows.
    int overlapOutputFrames = 100;

    OfflineSortformerConfig() = default;
    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, int overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

    // fp16 with 100 frames of overlap.
    [[nodiscard]] static OfflineSortformerConfig offlineV2_1() {
        return {ModelNames::Sortformer::ModelPrecision::fp16, 100};
    }

    // 0.08 s.
    [[nodiscard]] float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    // 3072.
    [[nodiscard]] int windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

    bool operator==(const OfflineSortformerConfig&) const = default;
};

}  // namespace sonarith
