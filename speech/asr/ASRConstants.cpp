#include "speech/asr/ASRConstants.hpp"

#include <algorithm>
#include <cmath>

namespace sonarith::ASRConstants {

std::int64_t calculateEncoderFrames(std::int64_t samples) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

std::int64_t minimumRequiredSamples(int rate) {
    return static_cast<std::int64_t>(static_cast<double>(rate) * minimumAudioDurationSeconds);
}

std::unordered_set<int> punctuationTokenIds(const TokenVocabulary& vocabulary) {
    std::unordered_set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        const std::string_view rest = afterLeadingWordMarker(piece).value_or(piece);
        if (std::find(sentenceFinalPunctuation.begin(), sentenceFinalPunctuation.end(), rest) !=
            sentenceFinalPunctuation.end()) {
            ids.insert(id);
        }
    }
    return ids;
}

}  // namespace sonarith::ASRConstants
