#pragma once
// Configuration of the streaming Sortformer diarizer, and the model variant
// and precision types of its bundles.

#include "base/EnumTable.hpp"

#include <optional>
#include <string_view>

namespace sonarith {

namespace ModelNames::Sortformer {

enum class ModelPrecision { fp16, palettized };
constexpr auto enumTable(ModelPrecision) {
    using enum ModelPrecision;
    return tolvane::enumRawValues<ModelPrecision>({{fp16, "fp16"}, {palettized, "palettized"}});
}

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
constexpr auto enumTable(Variant) {
    using enum Variant;
    return tolvane::enumCaseNames<Variant>({
        {fastV2, "fastV2"},
        {fastV2_1, "fastV2_1"},
        {balancedV2, "balancedV2"},
        {balancedV2_1, "balancedV2_1"},
        {highContextV2, "highContextV2"},
        {highContextV2_1, "highContextV2_1"},
        {efficientV2_1, "efficientV2_1"},
    });
}

}  // namespace ModelNames::Sortformer

struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int numSpeakers = 0;
    int preEncoderDims = 0;
    int subsamplingFactor = 0;
    int chunkLen = 0;
    int chunkLeftContext = 0;
    int chunkRightContext = 0;
    int fifoLen = 0;
    int spkcacheLen = 0;
    int spkcacheUpdatePeriod = 0;
    int spkcacheSilFramesPerSpk = 0;
    bool debugMode = false;
    int sampleRate = 0;
    int melWindow = 0;
    int melStride = 0;
    int melFeatures = 0;
    float silenceThreshold = 0;
    float predScoreThreshold = 0;
    float scoresBoostLatest = 0;
    float strongBoostRate = 0;
    float weakBoostRate = 0;
    float minPosScoresRate = 0;
    int maxIndex = 0;

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace sonarith
