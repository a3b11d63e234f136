// The blank-span rescue of the multilingual streaming session: loud 80 ms
// frames are followed across chunks, and a stretch of them that closes
// without a letter or digit timed near it is decoded again, on its own, from
// fresh encoder and decoder state; lexical tokens that pass finds are put
// into the transcript at their place in time.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/NumberText.hpp"
#include "platform/dsp/Vector.hpp"
#include "platform/text/Text.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace sonarith {

using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

constexpr std::size_t kRescueFrameSamples = 1280;
constexpr double kRescueFrameSeconds = 0.08;
constexpr std::size_t kRescuePreRollSamples = 3840;
constexpr std::size_t kRescueSpanSampleLimit = 240000;
constexpr std::int64_t kRescueQuietFramesToClose = 2;
constexpr std::int64_t kRescueLoudFramesNeeded = 2;
// Frames before the first and after the last loud frame in which a token counts as heard.
constexpr std::int64_t kRescueHeardBefore = 1;
constexpr std::int64_t kRescueHeardAfter = 5;
constexpr float kRescueDefaultThreshold = 0.0025f;

// "0.80": seconds of `samples` at 16 kHz with two decimals, C locale.
std::string rescueSpanSeconds(std::size_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(samples) / 16000.0);
    return text;
}

}  // namespace

bool Manager::blankRescueEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("SONARITH_DISABLE_BLANK_RESCUE");
        if (value == nullptr) return true;
        return smartSpeculativeSwitchedOff(std::string(value));
    }();
    return enabled;
}

float Manager::rescueRmsThreshold() {
    static const float threshold = [] {
        const char* value = std::getenv("SONARITH_RESCUE_RMS_THRESHOLD");
        if (value == nullptr) return kRescueDefaultThreshold;
        const std::optional<float> parsed = tolvane::parseCLocaleFloat(value);
        if (!parsed) return kRescueDefaultThreshold;
        // NaN, 0 and below switch tracking off.
        return *parsed > 0.0f ? *parsed : 0.0f;
    }();
    return threshold;
}

bool Manager::containsLexicalContent(std::string_view text) {
    for (const char32_t scalar : platform::toUTF32(text)) {
        if (platform::isLetter(scalar) || platform::isMark(scalar) || platform::isNumber(scalar)) return true;
    }
    return false;
}

void Manager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    OperationLock lock(*this);
    updateRescueSpansLocked(chunk, chunkStartFrame);
}

void Manager::closeSpanAndMaybeRescue() {
    OperationLock lock(*this);
    closeSpanAndMaybeRescueLocked();
}

void Manager::updateRescueSpansLocked(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    const float threshold = rescueRmsThreshold();
    const std::size_t frames = chunk.size() / kRescueFrameSamples;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::span<const float> samples = chunk.subspan(f * kRescueFrameSamples, kRescueFrameSamples);
        const std::int64_t n = chunkStartFrame + static_cast<std::int64_t>(f);
        const bool loud = platform::dsp::rms(samples.data(), samples.size()) >= threshold;
        if (rescueSpanOpen_) {
            if (loud) {
                rescueSilentWindowRun_ = 0;
                rescueSpanLastSpeechFrame_ = n;
                ++rescueSpanSpeechWindows_;
            } else {
                ++rescueSilentWindowRun_;
            }
        } else if (loud) {
            rescueSpanOpen_ = true;
            rescueSpanStartFrame_ = n;
            rescueSpanLastSpeechFrame_ = n;
            rescueSpanSpeechWindows_ = 1;
            rescueSilentWindowRun_ = 0;
            rescueSpanAudio_ = rescuePreRollTail_;
            rescueSpanPreRollFrames_ = static_cast<std::int64_t>(rescuePreRollTail_.size() / kRescueFrameSamples);
            rescueSpanOverflowed_ = false;
        }

        if (rescueSpanOpen_) {
            if (!rescueSpanOverflowed_) {
                rescueSpanAudio_.insert(rescueSpanAudio_.end(), samples.begin(), samples.end());
                if (rescueSpanAudio_.size() > kRescueSpanSampleLimit) {
                    rescueSpanOverflowed_ = true;
                    rescueSpanAudio_.clear();
                    rescueSpanAudio_.shrink_to_fit();
                }
            }
        } else {
            rescuePreRollTail_.insert(rescuePreRollTail_.end(), samples.begin(), samples.end());
            if (rescuePreRollTail_.size() > kRescuePreRollSamples) {
                rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                         rescuePreRollTail_.end() - std::ptrdiff_t(kRescuePreRollSamples));
            }
        }

        if (rescueSpanOpen_ && rescueSilentWindowRun_ >= kRescueQuietFramesToClose) closeSpanAndMaybeRescueLocked();
    }
}

void Manager::closeSpanAndMaybeRescueLocked() {
    const std::vector<float> audio = std::move(rescueSpanAudio_);
    const std::int64_t first = rescueSpanStartFrame_;
    const std::int64_t last = rescueSpanLastSpeechFrame_;
    const std::int64_t loudFrames = rescueSpanSpeechWindows_;
    const std::int64_t preRoll = rescueSpanPreRollFrames_;
    const bool overflowed = rescueSpanOverflowed_;

    rescueSpanOpen_ = false;
    rescueSpanAudio_.clear();
    rescueSpanSpeechWindows_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();

    if (overflowed || loudFrames < kRescueLoudFramesNeeded) return;
    const double from = double(first - kRescueHeardBefore) * kRescueFrameSeconds;
    const double to = double(last + kRescueHeardAfter) * kRescueFrameSeconds;
    for (const TokenTiming& timing : accumulatedTokenTimings_) {
        if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token)) return;
    }
    ++detectedBlankSpanCount_;
    rescueDecode(audio, first - preRoll, last + 1);
}

void Manager::rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame) {
    const std::int64_t chunkSamples = config_.chunkMelFrames * NemotronMultilingualStreamingConfig::melHopSamples;
    if (!encoder_ || chunkSamples < 1 || !tokenizer_) return;

    // The stream's decoding state, put back whatever the rescue does.
    const auto savedCacheChannel = cacheChannel_;
    const auto savedCacheTime = cacheTime_;
    const auto savedCacheLen = cacheLen_;
    const auto savedEncoderState = encoderState_;
    const auto savedMelCache = melCache_;
    const auto savedH = hState_;
    const auto savedC = cState_;
    const std::int32_t savedLastToken = lastToken_;
    const auto savedPrefetchedEncoded = prefetchedEncoded_;
    const auto savedPrefetchedEncoderProj = prefetchedEncoderProj_;
    const std::int64_t savedFrameBase = absoluteFrameBase_;
    const std::int64_t savedChunkCount = chunkCount_;
    const std::int64_t savedProcessedChunks = processedChunks_;
    const std::int64_t savedLowChunks = vadConsecutiveLowChunks_;
    PartialCallback savedCallback = std::move(partialCallback_);
    partialCallback_ = nullptr;
    inBlankRescue_ = true;
    const std::size_t idCount = accumulatedTokenIds_.size();
    const std::size_t timingCount = accumulatedTokenTimings_.size();

    const auto restore = [&] {
        cacheChannel_ = savedCacheChannel;
        cacheTime_ = savedCacheTime;
        cacheLen_ = savedCacheLen;
        encoderState_ = savedEncoderState;
        melCache_ = savedMelCache;
        hState_ = savedH;
        cState_ = savedC;
        lastToken_ = savedLastToken;
        prefetchedEncoded_ = savedPrefetchedEncoded;
        prefetchedEncoderProj_ = savedPrefetchedEncoderProj;
        absoluteFrameBase_ = savedFrameBase;
        chunkCount_ = savedChunkCount;
        processedChunks_ = savedProcessedChunks;
        vadConsecutiveLowChunks_ = savedLowChunks;
        partialCallback_ = std::move(savedCallback);
        inBlankRescue_ = false;
    };

    std::vector<std::int64_t> rescuedIds;
    std::vector<TokenTiming> rescuedTimings;
    try {
        resetStatesForRescue();
        applyForcedPrefixLocked();
        absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);

        // The span, zeros to whole chunks, then one chunk of zeros.
        std::vector<float> audio = span;
        const auto length = static_cast<std::size_t>(chunkSamples);
        audio.resize((audio.size() + length - 1) / length * length + length, 0.0f);
        for (std::size_t at = 0; at < audio.size(); at += length) {
            processChunkLocked(std::span<const float>(audio).subspan(at, length), std::nullopt);
        }
    } catch (...) {
        // What the rescue's own chunks appended goes with it.
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), idCount));
        accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), timingCount));
        restore();
        throw;
    }

    const double spanEnd = double(spanEndFrame) * kRescueFrameSeconds;
    for (std::size_t k = idCount; k < accumulatedTokenIds_.size(); ++k) {
        if (!config_.langTagTokenIds.contains(accumulatedTokenIds_[k])) rescuedIds.push_back(accumulatedTokenIds_[k]);
    }
    for (std::size_t k = timingCount; k < accumulatedTokenTimings_.size(); ++k) {
        TokenTiming timing = accumulatedTokenTimings_[k];
        if (timing.startTime > spanEnd) {
            timing.startTime = spanEnd;
            timing.endTime = spanEnd + kRescueFrameSeconds;
        }
        rescuedTimings.push_back(std::move(timing));
    }
    accumulatedTokenIds_.resize(idCount);
    accumulatedTokenTimings_.resize(timingCount);

    const std::string seconds = rescueSpanSeconds(span.size());
    const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](std::int64_t id) {
        const auto piece = tokenizer_->rawToken(id);
        return piece && containsLexicalContent(*piece);
    });
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " +
                     std::to_string(spanStartFrame));
        restore();
        return;
    }

    const double insertAfter = !rescuedTimings.empty()
                                   ? rescuedTimings.front().startTime
                                   : double(std::max<std::int64_t>(spanStartFrame, 0)) * kRescueFrameSeconds;
    const auto later = std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                                    [&](const TokenTiming& timing) { return timing.startTime > insertAfter; });
    const auto timingIndex = static_cast<std::size_t>(later - accumulatedTokenTimings_.begin());
    // The id with `timingIndex` ids before it that are not language tags;
    // tags standing just before it stay before the inserted ids.
    std::size_t idIndex = accumulatedTokenIds_.size();
    std::size_t ordinary = 0;
    for (std::size_t k = 0; k < accumulatedTokenIds_.size(); ++k) {
        if (config_.langTagTokenIds.contains(accumulatedTokenIds_[k])) continue;
        if (ordinary == timingIndex) {
            idIndex = k;
            break;
        }
        ++ordinary;
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + std::ptrdiff_t(idIndex), rescuedIds.begin(),
                                rescuedIds.end());
    accumulatedTokenTimings_.insert(later, rescuedTimings.begin(), rescuedTimings.end());
    ++blankRescueCount_;
    logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " + seconds +
                 "s span at frame " + std::to_string(spanStartFrame));
    restore();
    if (partialCallback_) partialCallback_(tokenizer_->decode(accumulatedTokenIds_).text);
}

}  // namespace sonarith
