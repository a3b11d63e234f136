#include "speech/vocabulary/CanaryKeywordBooster.hpp"

#include "platform/text/Text.hpp"
#include "speech/vocabulary/ContextBiasingConstants.hpp"
#include "speech/vocabulary/CtcModels.hpp"
#include "speech/vocabulary/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace sonarith {
namespace {

// Pieces between U+0020 characters, empty ones dropped.
std::vector<std::string> spaceSeparated(std::string_view text) {
    std::vector<std::string> words;
    std::size_t position = 0;
    while (position <= text.size()) {
        const std::size_t space = text.find(' ', position);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > position) words.emplace_back(text.substr(position, end - position));
        if (space == std::string_view::npos) break;
        position = space + 1;
    }
    return words;
}

std::string joinedWithSpaces(std::span<const std::string> words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

struct TermDetection {
    CustomVocabularyTerm term;
    float score = 0;
    double startTime = 0;
    std::size_t wordCount = 0;
};

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                                           float minScore, float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : spotter_(std::move(spotter)),
      tokenizer_(std::move(tokenizer)),
      minScore_(minScore),
      minSimilarity_(minSimilarity),
      maxSimilarity_(maxSimilarity),
      insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    auto models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    auto tokenizer = CtcTokenizer::load(CtcTokenizer::getCtcModelDirectory());
    return CanaryKeywordBooster(CtcKeywordSpotter(std::move(models), ContextBiasingConstants::defaultBlankId),
                                std::move(tokenizer), minScore, minSimilarity, loadedMaxSimilarity, insertOnMiss,
                                insertScoreFloor);
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext prepared = vocabulary;
    for (auto& term : prepared.terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
        term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds, tokenizer_->encode(term.text),
                                    term.minSimilarity);
    }
    return prepared;
}

std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::string result;
    for (const auto& character : platform::graphemes(platform::lowercased(text))) {
        const std::u32string scalars = platform::toUTF32(character);
        if (!scalars.empty() && platform::isPunctuation(scalars.front())) continue;
        result += character;
    }
    return result;
}

std::size_t CanaryKeywordBooster::insertionIndex(double startTime, std::size_t sampleCount, std::size_t wordCount) {
    const double duration = std::max(static_cast<double>(sampleCount) / 16000.0, 0.001);
    double ratio = startTime / duration;
    ratio = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
    const auto index = static_cast<std::size_t>(std::lround(ratio * static_cast<double>(wordCount)));
    return std::min(index, wordCount);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto prepared = tokenized(vocabulary);
    const auto spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, prepared, minScore_);

    // The best detection of each lower-cased term; the earlier one on equal scores.
    std::map<std::string, TermDetection> best;
    for (const auto& detection : spotted.detections) {
        if (detection.score < minScore_) continue;
        const auto& key = detection.term.textLowercased;
        const auto found = best.find(key);
        if (found == best.end() || detection.score > found->second.score) {
            const std::size_t wordCount = std::max<std::size_t>(1, spaceSeparated(detection.term.text).size());
            best.insert_or_assign(key, TermDetection{detection.term, detection.score, detection.startTime, wordCount});
        }
    }

    Result result;
    for (const auto& [key, entry] : best) result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end(), [](const std::string& a, const std::string& b) {
        // UTF-8 byte order is scalar order.
        return platform::normalized(a, platform::NormalizationForm::nfc) <
               platform::normalized(b, platform::NormalizationForm::nfc);
    });
    if (best.empty()) {
        result.text = transcript;
        return result;
    }

    // More words first, then the higher score; full ties by lower-cased text.
    std::vector<TermDetection> entries;
    for (auto& [key, entry] : best) entries.push_back(std::move(entry));
    std::stable_sort(entries.begin(), entries.end(), [](const TermDetection& a, const TermDetection& b) {
        if (a.wordCount != b.wordCount) return a.wordCount > b.wordCount;
        if (a.score != b.score) return a.score > b.score;
        return a.term.textLowercased < b.term.textLowercased;
    });

    std::vector<std::string> words = spaceSeparated(transcript);
    const auto applyOnce = [&](const std::string& text) {
        if (std::find(result.applied.begin(), result.applied.end(), text) == result.applied.end()) {
            result.applied.push_back(text);
        }
    };
    for (const auto& entry : entries) {
        const auto& term = entry.term;
        if (platform::lowercased(joinedWithSpaces(words)).find(term.textLowercased) != std::string::npos) continue;
        const std::vector<std::string> termWords = spaceSeparated(term.text);
        const std::size_t n = std::max<std::size_t>(1, termWords.size());

        std::optional<std::size_t> window;
        float windowSimilarity = 0;
        if (words.size() >= n) {
            for (std::size_t start = 0; start + n <= words.size(); ++start) {
                const float similarity = stringSimilarity(
                    normalize(joinedWithSpaces(std::span<const std::string>(words).subspan(start, n))),
                    term.textLowercased);
                if (similarity > windowSimilarity) {
                    windowSimilarity = similarity;
                    window = start;
                }
            }
        }
        if (window && windowSimilarity >= minSimilarity_ && windowSimilarity < maxSimilarity_) {
            const auto at = words.begin() + static_cast<std::ptrdiff_t>(*window);
            words.erase(at, at + static_cast<std::ptrdiff_t>(n));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*window), termWords.begin(), termWords.end());
            applyOnce(term.text);
            continue;
        }
        if (insertOnMiss_ && entry.score >= insertScoreFloor_ && !words.empty()) {
            const std::size_t p = insertionIndex(entry.startTime, audioSamples.size(), words.size());
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(p), termWords.begin(), termWords.end());
            applyOnce(term.text);
        }
    }
    result.text = joinedWithSpaces(words);
    return result;
}

}  // namespace sonarith
