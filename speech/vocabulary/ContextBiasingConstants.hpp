#pragma once
// Tuning values shared by the parts of custom vocabulary boosting: CTC token
// ids, spotter and rescorer thresholds, vocabulary-size tiers, and five
// switches read from the process environment at every access.

#include <cstdint>

namespace sonarith {

// Similarity threshold and context-biasing weight for a vocabulary's size.
struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;
    bool operator==(const VocabSizeConfig&) const = default;
};

class ContextBiasingConstants {
public:
    ContextBiasingConstants() = delete;

    // Inside a keyword's token sequence: matches any frames at no cost.
    static constexpr std::int64_t wildcardTokenId = -1;
    static constexpr std::int64_t defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.80f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    static constexpr std::int64_t largeVocabThreshold = 10;
    static constexpr std::int64_t extraLargeVocabThreshold = 100;
    static constexpr std::int64_t baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr std::int64_t defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr std::int64_t shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr std::int64_t bkTreeMaxDistance = 3;

    // Environment switches; an unset or unusable value gives the default.
    static constexpr const char* cbwTaperPivotVariable = "SONA_CBW_TAPER_PIVOT";
    static constexpr const char* cbwTaperExponentVariable = "SONA_CBW_TAPER_EXP";
    static constexpr const char* spotterMinSimilarityVariable = "SONA_SPOTTER_MIN_SIM";
    static constexpr const char* spotterMultiWordMinSimilarityVariable = "SONA_SPOTTER_MIN_SIM_MULTI";
    static constexpr const char* spotterRescueVariable = "SONA_SPOTTER_RESCUE";

    // SONA_CBW_TAPER_PIVOT, default 1.
    [[nodiscard]] static std::int64_t defaultShortTermCbwTaperPivot();
    // SONA_CBW_TAPER_EXP, default 2.0.
    [[nodiscard]] static float defaultShortTermCbwTaperExponent();
    // SONA_SPOTTER_MIN_SIM, default 0.0.
    [[nodiscard]] static float defaultSpotterRescueMinSimilarity();
    // SONA_SPOTTER_MIN_SIM_MULTI, default 0.0.
    [[nodiscard]] static float defaultSpotterRescueMultiWordMinSimilarity();
    // SONA_SPOTTER_RESCUE, default true.
    [[nodiscard]] static bool defaultSpotterRescueEnabled();

    // minSimilarity 0.50 up to 10 terms, 0.55 up to 100, 0.60 above; cbw 4.5.
    [[nodiscard]] static VocabSizeConfig rescorerConfig(std::int64_t forVocabSize);
};

}  // namespace sonarith
