// Seam-gap repair: words that both neighbouring windows lost at their edges
// show as loud pauses in the merged stream and are decoded again.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/NumberText.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"

namespace sonarith {

namespace {

constexpr std::int64_t seamRepairFrame = ASRConstants::samplesPerEncoderFrame;
constexpr double kSeamRepairFrameSeconds = ASRConstants::secondsPerEncoderFrame;
constexpr float kThresholdFactor = 0.3f;
constexpr float kMinimumThreshold = 0.0005f;
constexpr float kMaximumThreshold = 0.008f;
constexpr int kSmallestMinimumGapFrames = 2;
constexpr double kSpeechNeededSeconds = 0.5;
constexpr int kMaximumGaps = 32;
constexpr int kPasses = 3;
// Frames within which a regained token repeats an anchor token.
constexpr int kAnchorRepeatFrames = 6;

float frameLevel(const std::vector<float>& frame) {
    float sum = 0;
    for (const float sample : frame) sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(seamRepairFrame));
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", seconds);
    return text;
}

}  // namespace

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    for (std::int64_t k = 0; (k + 1) * seamRepairFrame <= totalSamples; ++k) {
        const float level = frameLevel(readSamples(k * seamRepairFrame, (k + 1) * seamRepairFrame));
        if (level > 0) levels.push_back(level);
    }
    if (levels.empty()) return kMaximumThreshold;
    std::sort(levels.begin(), levels.end());
    const auto position = std::min(levels.size() - 1,
                                   static_cast<std::size_t>(std::floor(static_cast<double>(levels.size()) * 0.75)));
    return std::min(std::max(kThresholdFactor * levels[position], kMinimumThreshold), kMaximumThreshold);
}

double ChunkProcessor::speechLikeSeconds(std::int64_t begin, std::int64_t end, float threshold) const {
    int count = 0;
    for (std::int64_t frame = begin; frame + seamRepairFrame <= end; frame += seamRepairFrame) {
        if (frameLevel(readSamples(frame, frame + seamRepairFrame)) > threshold) ++count;
    }
    return count * kSeamRepairFrameSeconds;
}

std::vector<ChunkToken> ChunkProcessor::repairSeamGaps(std::vector<ChunkToken> tokens, AsrManager& manager,
                                                       const SeamGapRepairRequest& request,
                                                       const std::stop_token& stop) const {
    if (tokens.size() < 2) return tokens;
    const int minGapFrames =
        std::max(kSmallestMinimumGapFrames, static_cast<int>(request.minGapSeconds / kSeamRepairFrameSeconds));
    const std::int64_t windowSamples =
        std::max<std::int64_t>(1, (request.maxModelSamples - ASRConstants::melHopSize) / seamRepairFrame) * seamRepairFrame;
    const TokenVocabulary& vocabulary = *request.vocabulary;
    const auto& safeIds = request.spliceSafeTokenIds;

    const auto pieceOf = [&](int id) -> const std::string* {
        const auto found = vocabulary.find(id);
        return found == vocabulary.end() ? nullptr : &found->second;
    };
    const auto isPunctuationToken = [&](const ChunkToken& token) {
        const std::string* piece = pieceOf(token.token);
        return piece != nullptr && isPurePunctuation(*piece);
    };
    // The same token, or pieces equal but for letter case, within a few frames.
    const auto repeats = [&](const ChunkToken& token, const ChunkToken& anchor) {
        bool same = token.token == anchor.token;
        if (!same && !vocabulary.empty()) {
            const std::string* a = pieceOf(token.token);
            const std::string* b = pieceOf(anchor.token);
            same = a != nullptr && b != nullptr && platform::lowercased(*a) == platform::lowercased(*b);
        }
        return same && std::abs(token.timestamp - anchor.timestamp) <= kAnchorRepeatFrames;
    };

    // The tokens one window laid at `candidate` regains inside the gap after
    // `current[j]`, trimmed so that they join the words on either side.
    const auto regain = [&](const std::vector<ChunkToken>& current, std::size_t j, int gapStart, int gapEnd,
                            std::int64_t candidate) -> std::vector<ChunkToken> {
        const std::int64_t windowStart =
            std::max<std::int64_t>(0, std::min(totalSamples - windowSamples, candidate)) / seamRepairFrame * seamRepairFrame;
        const std::int64_t windowEnd = std::min(totalSamples, windowStart + windowSamples);
        if (windowStart >= windowEnd) return {};
        WindowDecode decode;
        decode.samples = readSamples(windowStart, windowEnd);
        decode.paddedSamples = request.maxModelSamples;
        decode.decoderLayers = request.decoderLayers;
        decode.isLastChunk = windowStart + windowSamples >= totalSamples;
        decode.globalFrameOffset = static_cast<int>(windowStart / seamRepairFrame);
        decode.language = request.language;
        // Misaligned token lists regain nothing; that is no error here.
        const auto decoded = decodeWindow(manager, std::move(decode), stop);
        if (!decoded) return {};

        std::vector<ChunkToken> kept;
        for (const ChunkToken& token : *decoded) {
            if (token.timestamp > gapStart && token.timestamp < gapEnd - 1) kept.push_back(token);
        }
        // The real words on either side of the gap.
        std::size_t a = j;
        while (a > 0 && isPunctuationToken(current[a])) --a;
        std::size_t b = j + 1;
        while (b + 1 < current.size() && isPunctuationToken(current[b])) ++b;
        const ChunkToken& leftAnchor = current[a];
        const ChunkToken& rightAnchor = current[b];

        auto first = kept.begin();
        auto last = kept.end();
        if (safeIds) {
            while (first != last && !safeIds->contains(first->token)) ++first;
        }
        while (first != last && repeats(*first, leftAnchor)) ++first;
        while (first != last && repeats(*(last - 1), rightAnchor)) --last;
        if (safeIds) {
            // Begin at a word, not at punctuation.
            while (first != last) {
                if (!safeIds->contains(first->token)) {
                    ++first;
                    continue;
                }
                if (vocabulary.empty()) break;
                const std::string* piece = pieceOf(first->token);
                if (piece == nullptr || piece->empty() || !isPurePunctuation(*piece)) break;
                ++first;
            }
        }
        std::vector<ChunkToken> regained(first, last);
        if (!regained.empty()) {
            logger.info("Seam-gap repair: recovered " + tolvane::numberText(regained.size()) + " tokens in " +
                        secondsText(gapStart * kSeamRepairFrameSeconds) + "\u2013" +
                        secondsText(gapEnd * kSeamRepairFrameSeconds) + " gap");
        }
        return regained;
    };

    std::set<int> attempted;
    int attempts = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const std::vector<ChunkToken> current = tokens;
        std::vector<ChunkToken> regained;
        for (std::size_t j = 0; j + 1 < current.size() && attempts < kMaximumGaps; ++j) {
            const ChunkToken& left = current[j];
            const int gapStart = left.timestamp + std::max(1, left.duration);
            const int gapEnd = current[j + 1].timestamp;
            if (gapEnd - gapStart < minGapFrames || attempted.contains(gapStart)) continue;
            const std::int64_t startSample = static_cast<std::int64_t>(gapStart) * seamRepairFrame;
            const std::int64_t endSample = std::min(totalSamples, static_cast<std::int64_t>(gapEnd) * seamRepairFrame);
            if (startSample >= endSample) continue;
            if (speechLikeSeconds(startSample, endSample, request.speechRmsThreshold) < kSpeechNeededSeconds) continue;
            attempted.insert(gapStart);
            for (const std::int64_t candidate : {startSample, (startSample + endSample) / 2 - windowSamples / 2}) {
                std::vector<ChunkToken> found = regain(current, j, gapStart, gapEnd, candidate);
                if (!found.empty()) {
                    regained.insert(regained.end(), found.begin(), found.end());
                    break;
                }
            }
            ++attempts;
        }
        if (regained.empty()) break;
        tokens.insert(tokens.end(), regained.begin(), regained.end());
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
    }
    return tokens;
}

}  // namespace sonarith
