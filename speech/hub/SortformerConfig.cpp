#include "speech/hub/SortformerConfig.hpp"

#include "base/Error.hpp"
#include "speech/hub/ModelNames.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace sonarith {

namespace {

constexpr int fixedSpeakerCount = 4;

int checkedConfigInt(std::int64_t value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        tolvane::fatal("Sortformer configuration size outside the int range");
    }
    return static_cast<int>(value);
}

}  // namespace

SortformerConfig::SortformerConfig(const Settings& s)
    : modelVariant(s.modelVariant),
      precision(s.precision),
      chunkLen(std::max(s.chunkLen, 1)),
      chunkLeftContext(s.chunkLeftContext),
      chunkRightContext(s.chunkRightContext),
      fifoLen(s.fifoLen),
      spkcacheLen(checkedConfigInt(std::max<std::int64_t>(
          s.spkcacheLen, (std::int64_t{s.spkcacheSilFramesPerSpk} + 1) * fixedSpeakerCount))),
      spkcacheSilFramesPerSpk(s.spkcacheSilFramesPerSpk),
      debugMode(s.debugMode),
      silenceThreshold(s.silenceThreshold),
      predScoreThreshold(s.predScoreThreshold),
      scoresBoostLatest(s.scoresBoostLatest),
      strongBoostRate(s.strongBoostRate),
      weakBoostRate(s.weakBoostRate),
      minPosScoresRate(s.minPosScoresRate) {
    const std::int64_t upper = std::int64_t{fifoLen} + chunkLen;
    spkcacheUpdatePeriod =
        checkedConfigInt(std::max<std::int64_t>(std::min<std::int64_t>(s.spkcacheUpdatePeriod, upper), chunkLen));
}

float SortformerConfig::frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

int SortformerConfig::chunkMelFrames() const {
    return checkedConfigInt((std::int64_t{chunkLen} + chunkLeftContext + chunkRightContext) * subsamplingFactor);
}

int SortformerConfig::coreFrames() const { return checkedConfigInt(std::int64_t{chunkLen} * subsamplingFactor); }

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

using SortformerVariant = ModelNames::Sortformer::Variant;

SortformerConfig SortformerConfig::fastV2() {
    return ModelNames::Sortformer::defaultConfiguration(SortformerVariant::fastV2);
}
SortformerConfig SortformerConfig::fastV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(SortformerVariant::fastV2_1);
}
SortformerConfig SortformerConfig::balancedV2() {
    return ModelNames::Sortformer::defaultConfiguration(SortformerVariant::balancedV2);
}
SortformerConfig SortformerConfig::balancedV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(SortformerVariant::balancedV2_1);
}
SortformerConfig SortformerConfig::highContextV2() {
    return ModelNames::Sortformer::defaultConfiguration(SortformerVariant::highContextV2);
}
SortformerConfig SortformerConfig::highContextV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(SortformerVariant::highContextV2_1);
}
SortformerConfig SortformerConfig::efficientV2_1() {
    return ModelNames::Sortformer::defaultConfiguration(SortformerVariant::efficientV2_1);
}
SortformerConfig SortformerConfig::defaultConfig() { return fastV2_1(); }

}  // namespace sonarith
