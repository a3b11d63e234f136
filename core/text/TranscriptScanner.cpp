#include "core/text/TranscriptScanner.hpp"

#include "platform/text/Text.hpp"
#include "platform/text/TextBreaks.hpp"

#include <algorithm>

namespace tolvane {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

bool isTitleTrailingPunctuation(char32_t c) {
    return c == U'.' || c == U',' || c == U';' || c == U':' || c == U'!' || c == U'?' || c == U'-' || c == U'\u2014';
}

// The text without Unicode punctuation at either end.
std::string trimmedPunctuation(std::string_view text) {
    std::u32string scalars = platform::toUTF32(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && platform::isPunctuation(scalars[begin])) ++begin;
    while (end > begin && platform::isPunctuation(scalars[end - 1])) --end;
    return platform::toUTF8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string comparisonKey(std::string_view sentence) {
    return trimmedPunctuation(platform::trimmed(platform::lowercased(sentence)));
}

std::string cleanTitle(std::string_view text) {
    std::u32string scalars = platform::toUTF32(platform::trimmed(text));
    while (!scalars.empty() && isTitleTrailingPunctuation(scalars.back())) scalars.pop_back();
    std::string result = platform::toUTF8(scalars);
    if (result.empty()) return result;
    const auto firstLength = platform::graphemePrefixLength(result, 1);
    return platform::uppercased(std::string_view(result).substr(0, firstLength)) + result.substr(firstLength);
}

std::size_t length(std::string_view text) { return platform::graphemeCount(text); }

}  // namespace

const std::vector<std::string_view> TranscriptScanner::leadingFillers = {
    "so", "yeah", "yep", "yes", "no", "okay", "ok", "and", "but", "um", "uh",
    "like", "well", "right", "sure", "alright", "anyway", "hey", "hi", "hello", "look", "listen"};

std::vector<std::string> TranscriptScanner::splitIntoSentences(std::string_view text) {
    std::vector<std::string> result;
    for (const auto& sentence : platform::sentences(text)) {
        auto trimmed = platform::trimmed(sentence);
        if (!trimmed.empty()) result.push_back(std::move(trimmed));
    }
    return result;
}

std::string TranscriptScanner::stripLeadingFillers(std::string_view sentence) {
    std::vector<std::string> words;
    std::string current;
    for (const char32_t c : platform::toUTF32(sentence)) {
        if (platform::isWhiteSpace(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current += platform::toUTF8(c);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));

    std::size_t first = 0;
    while (first < words.size()) {
        const auto key = trimmedPunctuation(platform::lowercased(words[first]));
        if (std::find(leadingFillers.begin(), leadingFillers.end(), key) == leadingFillers.end()) break;
        ++first;
    }
    std::string joined;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (!joined.empty()) joined += ' ';
        joined += words[i];
    }
    return platform::trimmed(joined);
}

std::vector<std::string> TranscriptScanner::headSentences(std::string_view text, double scanFraction,
                                                          std::size_t minScan) {
    const auto proportional = static_cast<std::size_t>(scanFraction * static_cast<double>(platform::utf16Length(text)));
    const std::size_t scan = std::max(minScan, proportional);
    const auto head = std::string_view(text).substr(0, platform::graphemePrefixLength(text, scan));
    std::vector<std::string> result;
    for (const auto& sentence : splitIntoSentences(head)) {
        auto stripped = stripLeadingFillers(sentence);
        if (!stripped.empty()) result.push_back(std::move(stripped));
    }
    return result;
}

std::string TranscriptScanner::truncate(std::string_view text, std::size_t max) {
    if (length(text) <= max) return std::string(text);
    std::string prefix = platform::graphemePrefix(text, max);
    if (const auto space = prefix.rfind(' '); space != std::string::npos) prefix.resize(space);
    prefix += ellipsis;
    return prefix;
}

std::optional<std::string> TitleDeriver::derive(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = platform::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    const auto head = TranscriptScanner::headSentences(trimmed, 0.1, 1500);
    if (head.empty()) return std::nullopt;
    for (const auto& sentence : head) {
        const auto n = length(sentence);
        if (n >= minSubstantiveLength && n <= maxLength) return cleanTitle(sentence);
    }
    for (const auto& sentence : head) {
        if (length(sentence) >= minSubstantiveLength) return cleanTitle(TranscriptScanner::truncate(sentence, maxLength));
    }
    return cleanTitle(head.front());
}

std::optional<std::string> SnippetDeriver::derive(const std::optional<std::string>& text,
                                                  const std::optional<std::string>& excluding) {
    if (!text) return std::nullopt;
    const auto trimmed = platform::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    const std::string excludedKey = excluding ? comparisonKey(*excluding) : std::string();
    const auto candidates = [&](double fraction, std::size_t minScan) {
        auto sentences = TranscriptScanner::headSentences(trimmed, fraction, minScan);
        if (!excludedKey.empty()) {
            std::erase_if(sentences, [&](const std::string& s) { return comparisonKey(s) == excludedKey; });
        }
        return sentences;
    };
    // The longest sentence (the earlier on ties) among those `accept` allows.
    const auto longest = [](const std::vector<std::string>& sentences, auto accept) -> const std::string* {
        const std::string* best = nullptr;
        std::size_t bestLength = 0;
        for (const auto& sentence : sentences) {
            const auto n = length(sentence);
            if (!accept(n)) continue;
            if (!best || n > bestLength) {
                best = &sentence;
                bestLength = n;
            }
        }
        return best;
    };

    const auto first = candidates(0.1, 2000);
    if (const auto* preferred = longest(first, [](std::size_t n) { return n >= preferredMin && n <= preferredMax; })) {
        return *preferred;
    }
    const auto second = candidates(0.3, 4000);
    if (const auto* fallback = longest(second, [](std::size_t) { return true; }); fallback && length(*fallback) >= 30) {
        return TranscriptScanner::truncate(*fallback, preferredMax);
    }
    return TranscriptScanner::truncate(platform::graphemePrefix(trimmed, 2000), 120);
}

}  // namespace tolvane
