#pragma once
// Title and preview-snippet derivation from a transcript's text alone.
//
// `TitleDeriver` picks one substantive sentence near the start and tidies it
// into a title; `SnippetDeriver` picks a sentence near the start that is
// neither the title nor too short or too long, falling back to a cut of the
// opening text. `TranscriptScanner` holds the shared steps. Only the head of
// the text is scanned (a fraction of its UTF-16 length, with a floor), so
// transcripts of several hours cost little. Lengths count user-perceived
// characters. All functions are pure and never fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TranscriptScanner {
public:
    TranscriptScanner() = delete;

    // Words dropped from the start of a sentence (compared lower-cased, with
    // punctuation trimmed from both ends).
    static const std::vector<std::string_view> leadingFillers;

    // Sentences by Unicode sentence segmentation, trimmed, empty ones dropped.
    [[nodiscard]] static std::vector<std::string> splitIntoSentences(std::string_view text);
    // Drops leading fillers; inner white-space runs become single spaces.
    [[nodiscard]] static std::string stripLeadingFillers(std::string_view sentence);
    // The non-empty, filler-stripped sentences of the first
    // max(minScan, scanFraction × UTF-16 length) characters.
    [[nodiscard]] static std::vector<std::string> headSentences(std::string_view text, double scanFraction,
                                                                std::size_t minScan);
    // At most `max` characters, cut back to the last space when there is one,
    // followed by "…"; unchanged when short enough.
    [[nodiscard]] static std::string truncate(std::string_view text, std::size_t max);
};

class TitleDeriver {
public:
    static constexpr std::size_t minSubstantiveLength = 20;
    static constexpr std::size_t maxLength = 80;

    TitleDeriver() = delete;
    [[nodiscard]] static std::optional<std::string> derive(const std::optional<std::string>& text);
};

class SnippetDeriver {
public:
    static constexpr std::size_t preferredMin = 40;
    static constexpr std::size_t preferredMax = 140;

    SnippetDeriver() = delete;
    [[nodiscard]] static std::optional<std::string> derive(const std::optional<std::string>& text,
                                                           const std::optional<std::string>& excluding);
};

}  // namespace tolvane
