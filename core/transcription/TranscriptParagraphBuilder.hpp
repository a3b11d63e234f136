#pragma once
// Paragraphs of a transcript: runs of up to three sentences (a sentence end
// is ".", "!" or "?" ending a word trimmed of white space) of one speaker,
// broken before a word that starts 2,500 ms or more after the previous one
// ended, and after 80 words. They drive the plain-text and Markdown exports.
//
// Pure function, linear in the number of words. It does not fail.

#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

struct TranscriptParagraph {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::optional<std::string> speakerId;

    bool operator==(const TranscriptParagraph&) const = default;
};

class TranscriptParagraphBuilder {
public:
    // A word starting this long or longer after the previous one ended opens a paragraph.
    static constexpr std::int64_t breakingGapMs = 2500;
    // The paragraph closes at its third sentence end.
    static constexpr std::size_t sentencesPerParagraph = 3;
    static constexpr std::size_t maximumWords = 80;

    TranscriptParagraphBuilder() = delete;

    [[nodiscard]] static std::vector<TranscriptParagraph> build(std::span<const WordTimestamp> words);
};

}  // namespace tolvane
