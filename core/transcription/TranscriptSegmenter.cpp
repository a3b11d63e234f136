#include "core/transcription/TranscriptSegmenter.hpp"

#include "core/capture/AudioSource.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

namespace {

// One line before it is materialized.
struct SegmentBoundary {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::optional<std::string> speakerId;
    TranscriptSegmentWordRange wordRange;
};

bool segmentEndsSentence(std::string_view word) {
    if (word.empty()) return false;
    const char last = word.back();
    return last == '.' || last == '!' || last == '?';
}

std::vector<SegmentBoundary> segmentBoundaries(const std::vector<WordTimestamp>& words) {
    std::vector<SegmentBoundary> lines;
    if (words.empty()) return lines;

    std::optional<std::string> speaker = words.front().speakerId;
    std::int64_t lineStartMs = words.front().startMs;
    std::size_t lineStart = 0;
    std::string text;
    const auto close = [&](std::size_t endExclusive) {
        lines.push_back({lineStartMs, words[endExclusive - 1].endMs, std::move(text), speaker,
                         {static_cast<std::int64_t>(lineStart), static_cast<std::int64_t>(endExclusive)}});
        text.clear();
    };

    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word.speakerId && i > lineStart && speaker != word.speakerId) {
            close(i);
            lineStart = i;
            lineStartMs = word.startMs;
        }
        if (word.speakerId) speaker = word.speakerId;
        if (i > lineStart) text += ' ';
        text += word.word;

        const std::size_t count = i + 1 - lineStart;
        const bool last = i + 1 == words.size();
        const bool pause = !last && words[i + 1].startMs - word.endMs > TranscriptSegmenter::pauseThresholdMs;
        const bool sentence = segmentEndsSentence(word.word) && count >= TranscriptSegmenter::minimumWordsBeforeSentenceEnd;
        if (last || pause || sentence || count >= TranscriptSegmenter::maximumWordsPerLine) {
            close(i + 1);
            if (last) break;
            lineStart = i + 1;
            lineStartMs = words[i + 1].startMs;
            if (words[i + 1].speakerId) speaker = words[i + 1].speakerId;
        }
    }
    return lines;
}

}  // namespace

std::vector<TranscriptSegmentRecord> TranscriptSegmenter::materializeSegments(
    const std::vector<WordTimestamp>& words, const std::optional<std::vector<SpeakerInfo>>& speakers,
    const IDGenerator& idGenerator) {
    std::map<std::string, std::string, std::less<>> labels;
    if (speakers) {
        for (const auto& speaker : *speakers) labels.emplace(speaker.id, speaker.label);  // first wins
    }
    const auto labelFor = [&](const std::optional<std::string>& speakerId) -> std::string {
        if (!speakerId) return std::string(unknownSpeakerLabel);
        if (const auto it = labels.find(*speakerId); it != labels.end()) {
            auto label = platform::trimmed(it->second);
            if (!label.empty()) return label;
        }
        if (const auto source = fromRaw<AudioSource>(*speakerId)) return std::string(displayLabel(*source));
        return *speakerId;
    };

    std::vector<TranscriptSegmentRecord> records;
    for (auto& line : segmentBoundaries(words)) {
        TranscriptSegmentRecord record;
        record.id = idGenerator();
        record.speakerLabel = labelFor(line.speakerId);
        record.startMs = line.startMs;
        record.endMs = line.endMs;
        record.speakerId = std::move(line.speakerId);
        record.text = std::move(line.text);
        record.wordRange = line.wordRange;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<TranscriptSegmentWordRange> TranscriptSegmenter::editableWordRanges(const std::vector<WordTimestamp>& words) {
    std::vector<TranscriptSegmentWordRange> ranges;
    for (const auto& line : segmentBoundaries(words)) ranges.push_back(line.wordRange);
    return ranges;
}

std::vector<TranscriptSegment> TranscriptSegmenter::groupIntoSegments(const std::vector<WordTimestamp>& words) {
    std::vector<TranscriptSegment> segments;
    for (auto& line : segmentBoundaries(words)) {
        segments.push_back({line.startMs, std::move(line.text), std::move(line.speakerId)});
    }
    return segments;
}

std::vector<SpeakerTurn> TranscriptSegmenter::groupIntoSpeakerTurns(const std::vector<TranscriptSegment>& segments,
                                                                    const SpeakerLabelProvider& speakerLabelProvider) {
    std::vector<SpeakerTurn> turns;
    if (segments.empty()) return turns;
    std::string running = segments.front().speakerId.value_or(std::string());
    std::vector<TranscriptSegment> current;
    const auto closeTurn = [&] {
        if (current.empty()) return;
        turns.push_back({running, speakerLabelProvider(running), std::move(current)});
        current.clear();
    };
    for (const auto& segment : segments) {
        const std::string& speaker = segment.speakerId ? *segment.speakerId : running;
        if (speaker != running) {
            closeTurn();
            running = speaker;
        }
        current.push_back(segment);
    }
    closeTurn();
    return turns;
}

std::map<std::string, SpeakerStatistics> TranscriptSegmenter::computeSpeakerStats(
    const std::optional<std::vector<DiarizationSegmentRecord>>& diarizationSegments,
    const std::optional<std::vector<WordTimestamp>>& wordTimestamps) {
    std::map<std::string, SpeakerStatistics> stats;
    if (diarizationSegments) {
        for (const auto& segment : *diarizationSegments) {
            stats[segment.speakerId].speakingTimeMs += segment.endMs - segment.startMs;
        }
    }
    if (wordTimestamps) {
        for (const auto& word : *wordTimestamps) {
            if (word.speakerId) ++stats[*word.speakerId].wordCount;
        }
    }
    return stats;
}

std::string TranscriptSegmenter::sanitizedExportStem(std::string_view name) {
    // Drop the extension of the last path component: the last "." after its
    // first character (a leading dot names a hidden file, not an extension).
    std::string_view base = name;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    const auto slash = base.rfind('/');
    const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    if (const auto dot = base.rfind('.'); dot != std::string_view::npos && dot > componentStart) {
        base = base.substr(0, dot);
    }

    const std::string stem = platform::trimmed(platform::replacingForbiddenFileNameCharacters(base, ' '));
    return stem.empty() ? std::string(fallbackExportStem) : stem;
}

}  // namespace tolvane
