#include "whisper/VADAudioChunker.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "whisper/EnergyVAD.hpp"
#include "whisper/WhisperError.hpp"
#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

namespace {

std::string chunkerSecondsText(std::int64_t sample) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(sample) / 16000.0);
    return text;
}

std::vector<float> chunkerSlice(const std::vector<float>& samples, std::int64_t start, std::int64_t end) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(start), samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding), vad_(vad ? std::move(vad) : EnergyVAD::makeDefault()) {}

std::vector<AudioChunk> VADAudioChunker::chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) {
    const auto count = static_cast<std::int64_t>(audioArray.size());
    if (count <= maxChunkLength) return {AudioChunk{.seekOffsetIndex = 0, .audioSamples = audioArray}};

    const DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    std::vector<AudioChunk> chunks;
    const auto append = [&](std::int64_t start, std::int64_t end) {
        quorvexcore::Logging::debug("Found chunk from " + chunkerSecondsText(start) + " to " + chunkerSecondsText(end));
        chunks.push_back({.seekOffsetIndex = start, .audioSamples = chunkerSlice(audioArray, start, end)});
    };
    for (const auto& [clipStart, clipEndAsked] : options.prepareSeekClips(count)) {
        // Nothing beyond the array is read.
        const std::int64_t clipEnd = std::min(clipEndAsked, count);
        std::int64_t start = std::max<std::int64_t>(clipStart, 0);
        bool cutOnce = false;
        while (start < clipEnd - windowPadding_) {
            if (start >= count) throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            std::int64_t cut = clipEnd;
            if (start + maxChunkLength < clipEnd) {
                const std::int64_t end = std::min(start + maxChunkLength, count);
                const std::int64_t middle = start + (end - start) / 2;
                const auto silence = vad_->findLongestSilence(vad_->voiceActivity(chunkerSlice(audioArray, middle, end)));
                cut = silence ? middle + vad_->voiceActivityIndexToAudioSampleIndex(
                                             silence->startIndex + (silence->endIndex - silence->startIndex) / 2)
                              : end;
            }
            if (start >= cut) break;
            append(start, cut);
            cutOnce = true;
            start = cut;
        }
        // The remainder after the last cut is shorter than the padding; it
        // still holds speech unless the detector finds none.
        if (cutOnce && start < clipEnd) {
            const auto flags = vad_->voiceActivity(chunkerSlice(audioArray, start, clipEnd));
            if (std::find(flags.begin(), flags.end(), true) != flags.end()) append(start, clipEnd);
        }
    }
    return chunks;
}

}  // namespace lyrebox
