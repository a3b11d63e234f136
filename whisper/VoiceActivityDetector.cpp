#include "whisper/VoiceActivityDetector.hpp"

#include <algorithm>
#include <string>

#include "base/Error.hpp"
#include "whisper/TranscriptionUtilities.hpp"
#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

std::vector<bool> VoiceActivityDetector::voiceActivityAsync(const std::vector<float>& samples) const {
    return voiceActivity(samples);
}

std::vector<VoiceActivityRange> VoiceActivityDetector::calculateActiveChunks(const std::vector<float>& samples) const {
    const std::vector<bool> decisions = voiceActivity(samples);
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    std::vector<VoiceActivityRange> ranges;
    bool previousVoiced = false;
    for (std::size_t index = 0; index < decisions.size(); ++index) {
        if (!decisions[index]) {
            previousVoiced = false;
            continue;
        }
        const std::int64_t start = static_cast<std::int64_t>(index) * frameLengthSamples_;
        const std::int64_t end = std::min(sampleCount, start + frameLengthSamples_);
        if (previousVoiced) {
            ranges.back().endIndex = end;
        } else {
            ranges.push_back({start, end});
        }
        previousVoiced = true;
    }
    return ranges;
}

std::int64_t VoiceActivityDetector::voiceActivityIndexToAudioSampleIndex(std::int64_t index) const {
    return index * frameLengthSamples_;
}

float VoiceActivityDetector::voiceActivityIndexToSeconds(std::int64_t index) const {
    return sampleIndexToSeconds(index * frameLengthSamples_);
}

float VoiceActivityDetector::sampleIndexToSeconds(std::int64_t sampleIndex) const {
    return static_cast<float>(sampleIndex) / static_cast<float>(sampleRate_);
}

std::optional<VoiceActivityRange> VoiceActivityDetector::findLongestSilence(const std::vector<bool>& decisions) const {
    std::optional<VoiceActivityRange> longest;
    const auto count = static_cast<std::int64_t>(decisions.size());
    std::int64_t index = 0;
    while (index < count) {
        if (decisions[static_cast<std::size_t>(index)]) {
            ++index;
            continue;
        }
        const std::int64_t start = index;
        while (index < count && !decisions[static_cast<std::size_t>(index)]) ++index;
        if (!longest || index - start > longest->endIndex - longest->startIndex) longest = VoiceActivityRange{start, index};
    }
    return longest;
}

std::vector<float> VoiceActivityDetector::voiceActivityClipTimestamps(const std::vector<float>& samples) const {
    std::vector<float> timestamps;
    for (const VoiceActivityRange& range : calculateActiveChunks(samples)) {
        timestamps.push_back(sampleIndexToSeconds(range.startIndex));
        timestamps.push_back(sampleIndexToSeconds(range.endIndex));
    }
    return timestamps;
}

std::vector<SeekClip> VoiceActivityDetector::calculateNonSilentSeekClips(const std::vector<float>& samples) const {
    std::vector<SeekClip> clips;
    for (const VoiceActivityRange& range : calculateActiveChunks(samples)) clips.push_back({range.startIndex, range.endIndex});
    return clips;
}

std::vector<SeekTimestamp> VoiceActivityDetector::calculateSeekTimestamps(const std::vector<float>& samples) const {
    std::vector<SeekTimestamp> timestamps;
    for (const VoiceActivityRange& range : calculateActiveChunks(samples)) {
        timestamps.push_back({sampleIndexToSeconds(range.startIndex), sampleIndexToSeconds(range.endIndex)});
    }
    return timestamps;
}

std::vector<std::shared_ptr<TranscriptionResult>> AudioChunking::updateSeekOffsetsForResults(
    const std::vector<TranscriptionOutcome>& chunkedResults, const std::vector<AudioChunk>& audioChunks) {
    std::vector<std::shared_ptr<TranscriptionResult>> placed;
    for (std::size_t index = 0; index < chunkedResults.size(); ++index) {
        const TranscriptionOutcome& outcome = chunkedResults[index];
        if (!outcome.isSuccess()) {
            quorvexcore::Logging::debug("Error transcribing chunk " + std::to_string(index) + ": " +
                                        tolvane::describeError(outcome.error()));
            continue;
        }
        if (outcome.value().empty()) continue;
        const float seekTime = static_cast<float>(audioChunks.at(index).seekOffsetIndex) / 16000.0F;
        for (const std::shared_ptr<TranscriptionResult>& result : outcome.value()) {
            std::vector<TranscriptionSegment> shifted;
            for (const TranscriptionSegment& segment : result->segments()) {
                shifted.push_back(updateSegmentTimings(segment, seekTime));
            }
            result->setSeekTime(seekTime);
            result->setSegments(std::move(shifted));
            placed.push_back(result);
        }
    }
    return placed;
}

}  // namespace lyrebox
