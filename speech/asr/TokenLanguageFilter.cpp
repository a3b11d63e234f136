#include "speech/asr/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/Text.hpp"

namespace sonarith::TokenLanguageFilter {

namespace {

bool isAsciiLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool inRange(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

bool allowed(char32_t c, Script script) {
    switch (script) {
        case Script::latin:
            return inRange(c, 0x20, 0x7F) || inRange(c, 0xA0, 0x24F) || inRange(c, 0x300, 0x36F) ||
                   inRange(c, 0x1E00, 0x1EFF);
        case Script::cyrillic: return inRange(c, 0x400, 0x4FF) || (inRange(c, 0x20, 0x7F) && !isAsciiLetter(c));
        case Script::greek:
            return inRange(c, 0x300, 0x3FF) || inRange(c, 0x1F00, 0x1FFF) ||
                   (inRange(c, 0x20, 0x7F) && !isAsciiLetter(c));
    }
    return false;
}

}  // namespace

bool matches(std::string_view text, Script script) {
    for (const char32_t scalar : platform::toUTF32(text)) {
        if (!allowed(scalar, script)) return false;
    }
    return true;
}

std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const TokenVocabulary& vocabulary, Script preferredScript) {
    const std::size_t k = std::min(topKIds.size(), topKLogits.size());
    if (k == 0) return std::nullopt;
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < k; ++i) {
        const auto piece = vocabulary.find(topKIds[i]);
        if (piece == vocabulary.end()) continue;
        const std::string stripped = removingWordMarkers(piece->second);
        if (!stripped.empty() && !matches(stripped, preferredScript)) continue;
        if (!pick || topKLogits[i] > topKLogits[*pick]) pick = i;
    }
    if (!pick) return std::nullopt;

    float probability = 0;
    const float maxLogit = *std::max_element(topKLogits.begin(), topKLogits.begin() + static_cast<std::ptrdiff_t>(k));
    if (std::isfinite(maxLogit)) {
        float sum = 0;
        for (std::size_t i = 0; i < k; ++i) sum += std::exp(topKLogits[i] - maxLogit);
        if (sum > 0) probability = std::clamp(std::exp(topKLogits[*pick] - maxLogit) / sum, 0.0f, 1.0f);
    }
    return Candidate{topKIds[*pick], probability};
}

}  // namespace sonarith::TokenLanguageFilter
