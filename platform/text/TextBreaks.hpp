#pragma once
// Sentence and word segmentation (Unicode text segmentation, ICU rules).
// An empty locale means the root locale's rules.

#include "platform/text/Text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Every sentence in order, covering the whole text; a sentence keeps the white
// space and line break that follow it.
[[nodiscard]] std::vector<Utf8Range> sentenceRanges(std::string_view text, std::string_view locale = {});
[[nodiscard]] std::vector<std::string> sentences(std::string_view text, std::string_view locale = {});

// The words in order: segments holding letters, numbers, kana or ideographs;
// spaces and punctuation between them are skipped.
[[nodiscard]] std::vector<Utf8Range> wordRanges(std::string_view text, std::string_view locale = {});
[[nodiscard]] std::vector<std::string> words(std::string_view text, std::string_view locale = {});

}  // namespace platform
