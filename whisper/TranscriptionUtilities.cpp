#include "whisper/TranscriptionUtilities.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

namespace lyrebox::TranscriptionUtilities {

namespace {

// The merged sheet of the present results' sheets, field by field.
TranscriptionTimings mergedTranscriptionTimings(const std::vector<TranscriptionTimings>& sheets) {
    TranscriptionTimings merged;
    const auto minimum = [&](double TranscriptionTimings::* field) {
        if (sheets.empty()) return 0.0;
        double value = std::numeric_limits<double>::infinity();
        for (const TranscriptionTimings& sheet : sheets) value = std::min(value, sheet.*field);
        return value;
    };
    const auto maximum = [&](double TranscriptionTimings::* field) {
        if (sheets.empty()) return 0.0;
        double value = -std::numeric_limits<double>::infinity();
        for (const TranscriptionTimings& sheet : sheets) value = std::max(value, sheet.*field);
        return value;
    };
    const auto sum = [&](double TranscriptionTimings::* field) {
        double value = 0;
        for (const TranscriptionTimings& sheet : sheets) value += sheet.*field;
        return value;
    };
    using T = TranscriptionTimings;
    merged.pipelineStart = minimum(&T::pipelineStart);
    merged.firstTokenTime = minimum(&T::firstTokenTime);
    merged.inputAudioSeconds = sum(&T::inputAudioSeconds);
    merged.modelLoading = maximum(&T::modelLoading);
    merged.prewarmLoadTime = maximum(&T::prewarmLoadTime);
    merged.encoderLoadTime = maximum(&T::encoderLoadTime);
    merged.decoderLoadTime = maximum(&T::decoderLoadTime);
    merged.encoderSpecializationTime = 0;
    merged.decoderSpecializationTime = 0;
    merged.tokenizerLoadTime = maximum(&T::tokenizerLoadTime);
    for (double T::* field :
         {&T::audioLoading, &T::audioProcessing, &T::logmels, &T::encoding, &T::prefill, &T::decodingInit,
          &T::decodingLoop, &T::decodingPredictions, &T::decodingFiltering, &T::decodingSampling,
          &T::decodingFallback, &T::decodingWindowing, &T::decodingKvCaching, &T::decodingWordTimestamps,
          &T::decodingNonPrediction, &T::totalAudioProcessingRuns, &T::totalLogmelRuns, &T::totalEncodingRuns,
          &T::totalDecodingLoops, &T::totalKVUpdateRuns, &T::totalTimestampAlignmentRuns,
          &T::totalDecodingFallbacks, &T::totalDecodingWindows}) {
        merged.*field = sum(field);
    }
    double latestEnd = 0;
    if (!sheets.empty()) {
        latestEnd = -std::numeric_limits<double>::infinity();
        for (const TranscriptionTimings& sheet : sheets) latestEnd = std::max(latestEnd, sheet.pipelineStart + sheet.fullPipeline);
    }
    merged.fullPipeline = std::min(sum(&T::fullPipeline), latestEnd - merged.pipelineStart);
    return merged;
}

// A word as the prefix comparison sees it.
std::string normalizedPrefixWord(std::string_view word) {
    std::string dashesAsSpaces = platform::lowercased(word);
    std::replace(dashesAsSpaces.begin(), dashesAsSpaces.end(), '-', ' ');
    std::u32string kept;
    for (const char32_t scalar : platform::toUTF32(dashesAsSpaces)) {
        if (!platform::isPunctuation(scalar)) kept.push_back(scalar);
    }
    static const platform::Regex spaceRuns(" +");
    return platform::trimmed(spaceRuns.replaceAll(platform::toUTF8(kept), " "));
}

std::string formattedSegmentSeconds(float seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(seconds));
    return text;
}

}  // namespace

std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords) {
    TranscriptionResultStruct merged;
    if (confirmedWords) {
        for (const WordTiming& word : *confirmedWords) merged.text += word.word;
    } else {
        for (std::size_t index = 0; index < results.size(); ++index) {
            if (index > 0) merged.text += ' ';
            if (results[index]) merged.text += results[index]->text();
        }
    }
    std::vector<TranscriptionTimings> sheets;
    std::int64_t resultIndex = 0;
    for (const std::shared_ptr<TranscriptionResult>& result : results) {
        if (!result) continue;
        std::vector<TranscriptionSegment> segments = result->segments();
        for (std::size_t segmentIndex = 0; segmentIndex < segments.size(); ++segmentIndex) {
            segments[segmentIndex].id = resultIndex + static_cast<std::int64_t>(segmentIndex);
            merged.segments.push_back(std::move(segments[segmentIndex]));
        }
        if (resultIndex == 0) merged.language = result->language();
        sheets.push_back(result->timings());
        ++resultIndex;
    }
    if (resultIndex == 0) merged.language = "en";
    merged.timings = mergedTranscriptionTimings(sheets);
    return std::make_shared<TranscriptionResult>(std::move(merged));
}

std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                const std::vector<WordTiming>& second) {
    std::vector<WordTiming> prefix;
    const std::size_t count = std::min(first.size(), second.size());
    for (std::size_t index = 0; index < count; ++index) {
        if (normalizedPrefixWord(first[index].word) != normalizedPrefixWord(second[index].word)) break;
        prefix.push_back(second[index]);
    }
    return prefix;
}

std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                   const std::vector<WordTiming>& second) {
    const std::size_t prefixLength = findLongestCommonPrefix(first, second).size();
    return {second.begin() + static_cast<std::ptrdiff_t>(prefixLength), second.end()};
}

TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
    TranscriptionSegment shifted = segment;
    // Kept in 32-bit float on purpose: the sample shift is what the seconds round trip gives.
    const float seekSamples = seekTime * 16000.0F;
    shifted.seek += static_cast<std::int64_t>(seekSamples);
    shifted.start += seekTime;
    shifted.end += seekTime;
    if (shifted.words) {
        for (WordTiming& word : *shifted.words) {
            word.start += seekTime;
            word.end += seekTime;
        }
    }
    return shifted;
}

std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps) {
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (const TranscriptionSegment& segment : segments) {
        if (withTimestamps) {
            lines.push_back("[" + formattedSegmentSeconds(segment.start) + " --> " +
                            formattedSegmentSeconds(segment.end) + "] " + segment.text);
        } else {
            lines.push_back(segment.text);
        }
    }
    return lines;
}

}  // namespace lyrebox::TranscriptionUtilities
