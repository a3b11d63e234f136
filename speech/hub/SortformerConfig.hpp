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

// Settings of the streaming Sortformer diarizer. Units: a mel frame is 10 ms
// (`melStride` samples at `sampleRate`); an output frame is
// `subsamplingFactor` mel frames (80 ms). Chunk, context, FIFO and cache
// lengths count output frames.
//
// The settable fields may be changed after construction without the
// corrections of the settings constructor.
struct SortformerConfig {
    // The settable values given to the constructor; the defaults are those of
    // the `fastV2_1` preset without its variant.
    struct Settings {
        std::optional<ModelNames::Sortformer::Variant> modelVariant = std::nullopt;
        ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
        int chunkLen = 6;
        int chunkLeftContext = 1;
        int chunkRightContext = 7;
        int fifoLen = 40;
        int spkcacheLen = 188;
        int spkcacheUpdatePeriod = 31;
        float silenceThreshold = 0.2F;
        int spkcacheSilFramesPerSpk = 3;
        float predScoreThreshold = 0.25F;
        float scoresBoostLatest = 0.05F;
        float strongBoostRate = 0.75F;
        float weakBoostRate = 1.5F;
        float minPosScoresRate = 0.5F;
        bool debugMode = false;
    };

    // Published model variant these settings belong to; none for a hand-made
    // configuration.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int numSpeakers = 4;
    int preEncoderDims = 512;
    int subsamplingFactor = 8;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;
    // The fewest frames moved from the FIFO into the cache at once.
    int spkcacheUpdatePeriod = 31;
    // Silence frames kept per speaker slot when the cache is compressed.
    int spkcacheSilFramesPerSpk = 3;
    // Prints a summary line to standard output after a whole-recording run.
    bool debugMode = false;
    int sampleRate = 16000;
    int melWindow = 400;
    int melStride = 160;
    int melFeatures = 128;
    // A frame whose probabilities sum to less than this is silence.
    float silenceThreshold = 0.2F;
    float predScoreThreshold = 0.25F;
    float scoresBoostLatest = 0.05F;
    float strongBoostRate = 0.75F;
    float weakBoostRate = 1.5F;
    float minPosScoresRate = 0.5F;
    // Index of an unfilled top-k slot.
    int maxIndex = 99999;

    // The `fastV2_1` sizes without a variant.
    SortformerConfig() = default;
    // The given values and the fixed ones, corrected in this order: chunkLen
    // at least 1; spkcacheLen at least (spkcacheSilFramesPerSpk + 1) x 4;
    // spkcacheUpdatePeriod within [chunkLen, fifoLen + chunkLen] (the lower
    // bound wins).
    explicit SortformerConfig(const Settings& settings);

    // 0.08 s.
    [[nodiscard]] float frameDurationSeconds() const;
    // Mel frames of a full chunk with both contexts: the model's chunk input.
    [[nodiscard]] int chunkMelFrames() const;
    // Mel frames of a chunk's core.
    [[nodiscard]] int coreFrames() const;
    // The same model input sizes: chunk mel frames, FIFO and cache lengths.
    [[nodiscard]] bool isCompatible(const SortformerConfig& other) const;

    // The presets, one per published variant (the records of
    // ModelNames::Sortformer::defaultConfiguration).
    [[nodiscard]] static SortformerConfig fastV2();
    [[nodiscard]] static SortformerConfig fastV2_1();
    [[nodiscard]] static SortformerConfig balancedV2();
    [[nodiscard]] static SortformerConfig balancedV2_1();
    [[nodiscard]] static SortformerConfig highContextV2();
    [[nodiscard]] static SortformerConfig highContextV2_1();
    [[nodiscard]] static SortformerConfig efficientV2_1();
    // `fastV2_1`.
    [[nodiscard]] static SortformerConfig defaultConfig();

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace sonarith
