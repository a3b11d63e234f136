#include "speech/asr/AsrManagerTokens.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/NumberText.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/SequenceMatcher.hpp"

namespace sonarith {

namespace {

constexpr const char* kEmissionDelayVariable = "TDT_EMISSION_DELAY_FRAMES";
constexpr std::int64_t kDefaultEmissionDelayFrames = 1;
// Previous tokens the bounded repeat search looks back over.
constexpr int kBoundedSearchLength = 15;

// max(0, frame − delay) in seconds; a difference beyond 64 bits saturates.
double frameStartSeconds(int frame, std::int64_t delay) {
    std::int64_t shifted = 0;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(frame), delay, &shifted)) {
        shifted = std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<double>(std::max<std::int64_t>(0, shifted)) * ASRConstants::secondsPerEncoderFrame;
}

struct TimedToken {
    int id = 0;
    // −1 when the token carries no frame; such a token matches at any frame.
    int timestamp = -1;
};

std::vector<TimedToken> timedTokens(const std::vector<int>& ids, const std::optional<std::vector<int>>& timestamps) {
    std::vector<TimedToken> tokens;
    tokens.reserve(ids.size());
    const bool paired = timestamps && timestamps->size() == ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], paired ? (*timestamps)[i] : -1});
    return tokens;
}

}  // namespace

std::int64_t tdtEmissionDelayFrames() {
    const char* value = std::getenv(kEmissionDelayVariable);
    if (value == nullptr) return kDefaultEmissionDelayFrames;
    return tolvane::parseDecimalInteger(value).value_or(kDefaultEmissionDelayFrames);
}

std::vector<TokenTiming> createTokenTimings(const TokenVocabulary& vocabulary, std::span<const int> tokenIds,
                                            std::span<const int> timestamps, std::span<const float> confidences,
                                            std::span<const int> tokenDurations) {
    if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) return {};
    const bool hasDurations = !tokenDurations.empty();
    struct Entry {
        int token;
        int frame;
        float confidence;
        int duration;
    };
    const std::size_t count = hasDurations ? std::min(tokenIds.size(), tokenDurations.size()) : tokenIds.size();
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], hasDurations ? tokenDurations[i] : 0});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });

    const std::int64_t delay = tdtEmissionDelayFrames();
    constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double start = frameStartSeconds(entry.frame, delay);
        double end = 0;
        if (hasDurations && entry.duration > 0) {
            end = start + std::max(entry.duration * frameSeconds, frameSeconds);
        } else if (i + 1 < entries.size()) {
            end = std::max(frameStartSeconds(entries[i + 1].frame, delay), start + frameSeconds);
        } else {
            end = start + frameSeconds;
        }
        end = std::max(end, start + 0.001);
        const auto piece = vocabulary.find(entry.token);
        std::string text = piece != vocabulary.end() ? replacingWordMarkersWithSpaces(piece->second)
                                                     : "token_" + std::to_string(entry.token);
        timings.push_back(TokenTiming{std::move(text), entry.token, start, end, entry.confidence});
    }
    return timings;
}

float calculateConfidence(const AppLogger& logger, int tokenCount, bool isEmpty,
                          std::span<const float> tokenConfidences) {
    if (isEmpty) return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || tokenConfidences.size() != static_cast<std::size_t>(tokenCount)) {
        logger.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (const float confidence : tokenConfidences) sum += confidence;
    const float mean = sum / static_cast<float>(tokenConfidences.size());
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

std::string convertTokensToText(const TokenVocabulary& vocabulary, std::span<const int> tokenIds) {
    if (tokenIds.empty()) return {};
    std::string joined;
    for (const int id : tokenIds) {
        const auto piece = vocabulary.find(id);
        if (piece != vocabulary.end()) joined += piece->second;
    }
    return platform::trimmed(replacingWordMarkersWithSpaces(joined), platform::TrimSet::whitespaces);
}

DeduplicatedTokens removeDuplicateTokenSequence(const AppLogger& logger, int boundarySearchFrames,
                                                const DuplicateTokenRemovalRequest& request) {
    const std::vector<int>& previous = request.previous;
    std::vector<int> current = request.current;
    std::optional<std::vector<int>> currentTimestamps = request.currentTimestamps;
    const auto isPunctuation = [&](int token) {
        if (request.punctuationTokens) return request.punctuationTokens->contains(token);
        return std::find(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end(), token) !=
               ASRConstants::punctuationTokens.end();
    };

    // A sentence end that closes the previous window and opens this one counts once.
    int removed = 0;
    if (!previous.empty() && !current.empty() && previous.back() == current.front() && isPunctuation(current.front())) {
        current.erase(current.begin());
        if (currentTimestamps && !currentTimestamps->empty()) currentTimestamps->erase(currentTimestamps->begin());
        removed = 1;
    }

    const std::vector<TimedToken> earlier = timedTokens(previous, request.previousTimestamps);
    const std::vector<TimedToken> later = timedTokens(current, currentTimestamps);
    const int tolerance = request.frameTolerance;
    const auto matcher = [tolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        if (a.timestamp >= 0 && b.timestamp >= 0)
            return std::abs(static_cast<std::int64_t>(a.timestamp) - b.timestamp) <= tolerance;
        return true;
    };
    const auto dropFront = [&](int count) {
        current.erase(current.begin(), current.begin() + count);
        return DeduplicatedTokens{std::move(current), removed + count};
    };

    if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(earlier, later, request.maxOverlap, matcher)) {
        logger.debug("Found exact suffix-prefix overlap of length " + tolvane::numberText(overlap->length));
        return dropFront(overlap->length);
    }
    if (earlier.size() >= 2 && later.size() >= 2) {
        const int searchLength = std::min(static_cast<int>(earlier.size()), kBoundedSearchLength);
        if (const auto run = SequenceMatcher::findBoundedSubstringMatch(earlier, later, searchLength,
                                                                        boundarySearchFrames, matcher)) {
            logger.debug("Found duplicate sequence length=" + tolvane::numberText(run->length) +
                         " at currStart=" + tolvane::numberText(run->rightStartIndex) +
                         " (boundarySearch=" + tolvane::numberText(boundarySearchFrames) + ")");
            return dropFront(run->rightStartIndex + run->length);
        }
    }
    return DeduplicatedTokens{std::move(current), removed};
}

}  // namespace sonarith
