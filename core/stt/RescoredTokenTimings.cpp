#include "core/stt/RescoredTokenTimings.hpp"

#include "core/stt/STTWordTimingBuilder.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::RescoredTokenTimings {

namespace {

std::string normalizedTimingWord(std::string_view word) {
    std::u32string kept;
    for (const char32_t scalar : platform::toUTF32(word)) {
        if (platform::isAlphanumeric(scalar)) kept.push_back(scalar);
    }
    return platform::folded(platform::toUTF8(kept), {.caseInsensitive = true, .diacriticInsensitive = true});
}

std::vector<std::string> rescoredWordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::u32string current;
    for (const char32_t scalar : platform::toUTF32(text)) {
        if (platform::isWhiteSpace(scalar)) {
            if (!current.empty()) words.push_back(platform::toUTF8(current));
            current.clear();
        } else {
            current.push_back(scalar);
        }
    }
    if (!current.empty()) words.push_back(platform::toUTF8(current));
    return words;
}

class TokenList {
public:
    void emit(const std::string& word, std::int64_t startMs, std::int64_t endMs, float confidence) {
        const int id = -static_cast<int>(tokens_.size()) - 1;
        tokens_.push_back({"\u2581" + word, id, static_cast<double>(startMs) / 1000,
                           static_cast<double>(endMs) / 1000, confidence});
    }

    // Shares [start, end] out among the words in order; an end before the
    // start is raised to it.
    void share(const std::vector<std::string>& words, std::size_t from, std::size_t to, std::int64_t start,
               std::int64_t end) {
        end = std::max(end, start);
        const std::size_t count = to - from;
        const double step = static_cast<double>(end - start) / static_cast<double>(count);
        for (std::size_t j = 0; j < count; ++j) {
            const auto wordStart = start + std::llround(step * static_cast<double>(j));
            const auto wordEnd = j + 1 == count ? end : start + std::llround(step * static_cast<double>(j + 1));
            emit(words[from + j], wordStart, wordEnd, 0);
        }
    }

    std::vector<sonarith::TokenTiming> take() { return std::move(tokens_); }

private:
    std::vector<sonarith::TokenTiming> tokens_;
};

}  // namespace

std::vector<WordTimingAlignmentMatch> wordTimingAlignmentMatches(const std::vector<TimestampedWord>& originalWords,
                                                                 const std::vector<std::string>& rescoredWords) {
    std::vector<std::string> originalKeys;
    originalKeys.reserve(originalWords.size());
    for (const auto& word : originalWords) originalKeys.push_back(normalizedTimingWord(word.word));

    std::vector<WordTimingAlignmentMatch> matches;
    std::size_t cursor = 0;
    for (std::size_t rescored = 0; rescored < rescoredWords.size(); ++rescored) {
        const std::string key = normalizedTimingWord(rescoredWords[rescored]);
        if (key.empty()) continue;
        const auto found = std::find(originalKeys.begin() + static_cast<std::ptrdiff_t>(cursor), originalKeys.end(), key);
        if (found == originalKeys.end()) continue;
        const auto original = static_cast<std::size_t>(found - originalKeys.begin());
        matches.push_back({original, rescored});
        cursor = original + 1;
    }
    return matches;
}

std::optional<std::vector<sonarith::TokenTiming>> synthesizedTokenTimings(
    std::string_view rescoredText, const std::vector<sonarith::TokenTiming>& recognizedTimings) {
    const auto rescored = rescoredWordsOf(rescoredText);
    const auto recognized = STTWordTimingBuilder::words(recognizedTimings);
    if (rescored.empty() || recognized.empty()) return std::nullopt;

    TokenList tokens;
    const auto keepTiming = [&](std::size_t rescoredIndex, const TimestampedWord& word) {
        tokens.emit(rescored[rescoredIndex], word.startMs, word.endMs, static_cast<float>(word.confidence));
    };

    if (rescored.size() == recognized.size()) {
        for (std::size_t i = 0; i < rescored.size(); ++i) keepTiming(i, recognized[i]);
        return tokens.take();
    }

    std::size_t e = 0;  // next recognised word not yet passed
    std::size_t d = 0;  // next rescored word without a token
    for (const auto& [g, f] : wordTimingAlignmentMatches(recognized, rescored)) {
        if (f > d) {
            if (e == g) {
                const auto start = e == 0 ? recognized[0].startMs : recognized[e - 1].endMs;
                tokens.share(rescored, d, f, start, recognized[e].startMs);
            } else {
                tokens.share(rescored, d, f, recognized[e].startMs, recognized[g - 1].endMs);
            }
        }
        keepTiming(f, recognized[g]);
        e = g + 1;
        d = f + 1;
    }
    if (d < rescored.size()) {
        const auto end = recognized.back().endMs;
        tokens.share(rescored, d, rescored.size(), e == recognized.size() ? end : recognized[e].startMs, end);
    }

    auto result = tokens.take();
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace tolvane::RescoredTokenTimings
