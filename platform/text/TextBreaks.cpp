#include "platform/text/TextBreaks.hpp"

#include "platform/text/IcuBridge.hpp"

#include <unicode/ubrk.h>

namespace platform {

namespace {

std::vector<Utf8Range> segmentRanges(icu_bridge::BreakKind kind, std::string_view text, std::string_view locale,
                                     bool wordsOnly) {
    const std::string localeName(locale);
    std::vector<Utf8Range> out;
    icu_bridge::forEachSegment(kind, text, localeName.c_str(), [&](std::size_t begin, std::size_t end, int32_t status) {
        if (wordsOnly && status >= UBRK_WORD_NONE && status < UBRK_WORD_NONE_LIMIT) return;
        out.push_back({begin, end});
    });
    return out;
}

std::vector<std::string> texts(std::string_view text, const std::vector<Utf8Range>& ranges) {
    std::vector<std::string> out;
    out.reserve(ranges.size());
    for (const auto& r : ranges) out.emplace_back(r.of(text));
    return out;
}

}  // namespace

std::vector<Utf8Range> sentenceRanges(std::string_view text, std::string_view locale) {
    return segmentRanges(icu_bridge::BreakKind::sentence, text, locale, false);
}

std::vector<std::string> sentences(std::string_view text, std::string_view locale) {
    return texts(text, sentenceRanges(text, locale));
}

std::vector<Utf8Range> wordRanges(std::string_view text, std::string_view locale) {
    return segmentRanges(icu_bridge::BreakKind::word, text, locale, true);
}

std::vector<std::string> words(std::string_view text, std::string_view locale) {
    return texts(text, wordRanges(text, locale));
}

}  // namespace platform
