#include "whisper/SegmentSeeker.hpp"

#include <algorithm>

namespace lyrebox {

namespace {

struct SeekerSliceContext {
    const DecodingResult& result;
    const SegmentSeekingOptions& options;
    const SegmentSeekingWindow& window;
    const WhisperTokenizer& tokenizer;
    float windowOffset = 0;
};

std::string seekerSliceText(const SeekerSliceContext& context, const std::vector<std::int64_t>& tokens) {
    if (!context.options.skipSpecialTokens) return context.tokenizer.decode(tokens);
    const std::int64_t specialTokenBegin = context.tokenizer.specialTokens().specialTokenBegin;
    std::vector<std::int64_t> text;
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(text),
                 [specialTokenBegin](std::int64_t token) { return token < specialTokenBegin; });
    return context.tokenizer.decode(text);
}

TranscriptionSegment seekerMakeSegment(const SeekerSliceContext& context, std::int64_t index, float start, float end,
                                       std::size_t sliceBegin, std::size_t sliceEnd) {
    const auto& tokens = context.result.tokens;
    const auto& logProbs = context.result.tokenLogProbs;
    TranscriptionSegment segment;
    segment.id = context.window.allSegmentsCount + index;
    segment.seek = context.window.currentSeek;
    segment.start = start;
    segment.end = end;
    segment.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(sliceBegin),
                          tokens.begin() + static_cast<std::ptrdiff_t>(sliceEnd));
    // The log-probabilities may be shorter than the tokens; take what is there.
    const std::size_t logBegin = std::min(sliceBegin, logProbs.size());
    const std::size_t logEnd = std::min(sliceEnd, logProbs.size());
    segment.tokenLogProbs.assign(logProbs.begin() + static_cast<std::ptrdiff_t>(logBegin),
                                 logProbs.begin() + static_cast<std::ptrdiff_t>(logEnd));
    segment.text = seekerSliceText(context, segment.tokens);
    segment.temperature = context.result.temperature;
    segment.avgLogprob = context.result.avgLogProb;
    segment.compressionRatio = context.result.compressionRatio;
    segment.noSpeechProb = context.result.noSpeechProb;
    return segment;
}

}  // namespace

SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                             const SegmentSeekingOptions& options,
                                                             const SegmentSeekingWindow& window,
                                                             const WhisperTokenizer& tokenizer) const {
    if (options.noSpeechThreshold && decodingResult.noSpeechProb > *options.noSpeechThreshold) {
        const bool confident = options.logProbThreshold && decodingResult.avgLogProb > *options.logProbThreshold;
        if (!confident) return {window.currentSeek + window.segmentSize, std::nullopt};
    }

    const auto& tokens = decodingResult.tokens;
    const SeekerSliceContext context{decodingResult, options, window, tokenizer,
                                     static_cast<float>(window.currentSeek) / static_cast<float>(window.sampleRate)};
    const std::int64_t timeToken = window.timeToken;
    const auto isTime = [&tokens, timeToken](std::size_t i) { return tokens[i] >= timeToken; };
    const std::size_t count = tokens.size();

    const bool singleTimestampEnding = count >= 3 && !isTime(count - 3) && isTime(count - 2) && !isTime(count - 1);
    const bool noTimestampEnding = count >= 3 && !isTime(count - 3) && !isTime(count - 2) && !isTime(count - 1);

    std::vector<std::size_t> sliceEnds;
    for (std::size_t i = 1; i < count; ++i) {
        if (isTime(i) && isTime(i - 1)) sliceEnds.push_back(i);
    }

    std::vector<TranscriptionSegment> segments;
    if (!sliceEnds.empty()) {
        if (singleTimestampEnding) {
            std::size_t lastTime = count - 2;  // the one timestamp of the ending
            sliceEnds.push_back(lastTime + 1);
        } else if (noTimestampEnding) {
            sliceEnds.push_back(count);
        }
        std::size_t sliceStart = 0;
        for (const std::size_t sliceEnd : sliceEnds) {
            std::vector<std::int64_t> times;
            for (std::size_t i = sliceStart; i < sliceEnd; ++i) {
                if (isTime(i)) times.push_back(tokens[i]);
            }
            float start = context.windowOffset;
            float end = context.windowOffset;
            if (!times.empty()) {
                start = context.windowOffset + static_cast<float>(times.front() - timeToken) * secondsPerTimeToken;
                end = context.windowOffset + static_cast<float>(times.back() - timeToken) * secondsPerTimeToken;
            }
            segments.push_back(seekerMakeSegment(context, static_cast<std::int64_t>(segments.size()), start, end,
                                                 sliceStart, sliceEnd));
            sliceStart = sliceEnd;
        }
        std::int64_t nextSeek = window.currentSeek + window.segmentSize;
        if (!noTimestampEnding) {
            const std::int64_t lastTimestamp = singleTimestampEnding ? tokens[sliceStart - 1] : tokens[sliceStart];
            const float samples = static_cast<float>(lastTimestamp - timeToken) * secondsPerTimeToken *
                                  static_cast<float>(window.sampleRate);
            nextSeek = window.currentSeek + static_cast<std::int64_t>(samples);
        }
        return {nextSeek, std::move(segments)};
    }

    float duration = static_cast<float>(window.segmentSize) / static_cast<float>(window.sampleRate);
    std::optional<std::int64_t> lastTimestamp;
    for (const std::int64_t token : tokens) {
        if (token > timeToken) lastTimestamp = token;
    }
    if (lastTimestamp) duration = static_cast<float>(*lastTimestamp - timeToken) * secondsPerTimeToken;
    segments.push_back(
        seekerMakeSegment(context, 0, context.windowOffset, context.windowOffset + duration, 0, count));
    return {window.currentSeek + window.segmentSize, std::move(segments)};
}

}  // namespace lyrebox
