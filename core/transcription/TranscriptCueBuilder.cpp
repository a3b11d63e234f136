#include "core/transcription/TranscriptCueBuilder.hpp"

#include "core/transcription/Transcription.hpp"

namespace tolvane {

namespace {

bool endsSentence(std::string_view word) {
    return !word.empty() && (word.back() == '.' || word.back() == '!' || word.back() == '?');
}

void appendCues(std::span<const WordTimestamp> words, std::vector<TranscriptCue>& cues) {
    if (words.empty()) return;
    std::int64_t cueStartMs = words.front().startMs;
    std::optional<std::string> speaker = words.front().speakerId;
    std::string text;
    std::size_t count = 0;
    const auto close = [&](std::int64_t endMs) {
        cues.push_back({cueStartMs, endMs, std::move(text), speaker});
        text.clear();
        count = 0;
    };

    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (count > 0 && word.speakerId != speaker) {
            close(words[i - 1].endMs);
            cueStartMs = word.startMs;
            speaker = word.speakerId;
        }
        if (count > 0) text += ' ';
        text += word.word;
        ++count;

        const bool last = i + 1 == words.size();
        if (last || (count >= TranscriptCueBuilder::minimumWordsBeforeSentenceEnd && endsSentence(word.word)) ||
            words[i + 1].startMs - word.endMs > TranscriptCueBuilder::maximumGapMs ||
            count >= TranscriptCueBuilder::maximumWords || word.endMs - cueStartMs > TranscriptCueBuilder::maximumSpanMs) {
            close(word.endMs);
            if (last) break;
            cueStartMs = words[i + 1].startMs;
            speaker = words[i + 1].speakerId;
        }
    }
}

}  // namespace

std::vector<TranscriptCue> TranscriptCueBuilder::build(std::span<const WordTimestamp> words) {
    std::vector<TranscriptCue> cues;
    appendCues(words, cues);
    return cues;
}

std::vector<TranscriptCue> TranscriptCueBuilder::build(const Transcription& transcription) {
    const auto alignment = transcription.transcriptTextAlignment();
    if (alignment == TranscriptTextAlignment::untimed) return {};
    if (!transcription.wordTimestamps || transcription.wordTimestamps->empty()) return {};
    const std::span<const WordTimestamp> words = *transcription.wordTimestamps;
    if (alignment == TranscriptTextAlignment::automatic || !transcription.transcriptSegments) return build(words);

    std::vector<TranscriptCue> cues;
    for (const auto& segment : *transcription.transcriptSegments) {
        if (segment.isTextEdited != true && segment.wordRange.isValid(words.size())) {
            const auto start = static_cast<std::size_t>(segment.wordRange.startIndex);
            const auto end = static_cast<std::size_t>(segment.wordRange.endIndexExclusive);
            appendCues(words.subspan(start, end - start), cues);
        } else {
            cues.push_back({segment.startMs, segment.endMs, segment.text, segment.speakerId});
        }
    }
    return cues;
}

}  // namespace tolvane
