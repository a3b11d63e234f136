#include "core/transcription/TranscriptParagraphBuilder.hpp"

#include "platform/text/Text.hpp"

namespace tolvane {

namespace {

bool endsSentenceWhenTrimmed(const std::string& word) {
    const auto trimmed = platform::trimmed(word);
    return !trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == '!' || trimmed.back() == '?');
}

}  // namespace

std::vector<TranscriptParagraph> TranscriptParagraphBuilder::build(std::span<const WordTimestamp> words) {
    std::vector<TranscriptParagraph> paragraphs;
    if (words.empty()) return paragraphs;

    std::int64_t startMs = words.front().startMs;
    std::optional<std::string> speaker = words.front().speakerId;
    std::size_t sentenceEnds = 0;
    std::size_t count = 0;
    std::string text;
    const auto close = [&](std::int64_t endMs) {
        paragraphs.push_back({startMs, endMs, std::move(text), speaker});
        text.clear();
        count = 0;
        sentenceEnds = 0;
    };
    const auto open = [&](const WordTimestamp& word) {
        startMs = word.startMs;
        speaker = word.speakerId;
    };

    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& word = words[k];
        if (count > 0 && (word.startMs - words[k - 1].endMs >= breakingGapMs || word.speakerId != speaker)) {
            close(words[k - 1].endMs);
            open(word);
        }
        if (count > 0) text += ' ';
        text += word.word;
        ++count;

        bool closed = false;
        if (endsSentenceWhenTrimmed(word.word)) {
            if (sentenceEnds + 1 >= sentencesPerParagraph) {
                close(word.endMs);
                closed = true;
            } else {
                ++sentenceEnds;
            }
        }
        if (!closed && count >= maximumWords) {
            close(word.endMs);
            closed = true;
        }
        if (closed && k + 1 < words.size()) open(words[k + 1]);
    }
    if (count > 0) close(words.back().endMs);
    return paragraphs;
}

}  // namespace tolvane
