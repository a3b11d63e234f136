#include "speech/vocabulary/ContextBiasingConstants.hpp"

#include "base/NumberText.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace sonarith {
namespace {

std::optional<std::string_view> envValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// An optional sign and ASCII digits only, within the 64-bit range.
std::optional<std::int64_t> envInt(const char* name) {
    const auto value = envValue(name);
    return value ? tolvane::parseDecimalInteger(*value) : std::nullopt;
}

// The C library's conversion in the C locale over the whole value; empty or
// leading white space is unusable.
std::optional<float> envFloat(const char* name) {
    const auto value = envValue(name);
    return value ? tolvane::parseCLocaleFloat(*value) : std::nullopt;
}

// Lower-cased (ASCII), not trimmed: 1/true/yes/on and 0/false/no/off.
std::optional<bool> envBool(const char* name) {
    const auto value = envValue(name);
    if (!value) return std::nullopt;
    std::string lower(*value);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

}  // namespace

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return envInt(cbwTaperPivotVariable).value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat(cbwTaperExponentVariable).value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat(spotterMinSimilarityVariable).value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat(spotterMultiWordMinSimilarityVariable).value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return envBool(spotterRescueVariable).value_or(true);
}

VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t forVocabSize) {
    float minSimilarity = 0.60f;
    if (forVocabSize <= largeVocabThreshold) {
        minSimilarity = 0.50f;
    } else if (forVocabSize <= extraLargeVocabThreshold) {
        minSimilarity = 0.55f;
    }
    return VocabSizeConfig{.minSimilarity = minSimilarity, .cbw = 4.5f};
}

}  // namespace sonarith
