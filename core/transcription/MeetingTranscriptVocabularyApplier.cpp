#include "core/transcription/MeetingTranscriptVocabularyApplier.hpp"

#include "core/text/CustomWordReplacer.hpp"
#include "platform/text/ScalarTrimming.hpp"
#include "platform/text/Text.hpp"

#include <optional>
#include <set>

namespace tolvane {
namespace {

bool vocabularyApplierIsWordCharacter(char32_t scalar) { return scalar == U'_' || platform::isAlphanumeric(scalar); }

std::string vocabularyApplierToken(std::string_view text) {
    return platform::trimmedWhere(text, [](char32_t scalar) { return !vocabularyApplierIsWordCharacter(scalar); });
}

// The lower-cased trimmed enabled custom words; none when one of them has no
// word character at all.
std::optional<std::set<std::string, std::less<>>> vocabularyApplierTokenVocabulary(
    std::span<const CustomWord> customWords) {
    std::set<std::string, std::less<>> vocabulary;
    for (const auto& customWord : customWords) {
        if (!customWord.isEnabled) continue;
        const auto token = vocabularyApplierToken(customWord.word);
        if (token.empty()) return std::nullopt;
        vocabulary.insert(platform::lowercased(token));
    }
    return vocabulary;
}

bool vocabularyApplierQualifies(const std::string& word, const std::set<std::string, std::less<>>& vocabulary) {
    const auto token = vocabularyApplierToken(word);
    if (token.empty()) return false;
    const auto lowered = platform::lowercased(token);
    if (vocabulary.contains(lowered)) return true;
    // The pieces between characters that hold a non-word scalar.
    std::string piece;
    for (const auto& character : platform::graphemes(lowered)) {
        bool separates = false;
        for (const char32_t scalar : platform::toUTF32(character)) separates |= !vocabularyApplierIsWordCharacter(scalar);
        if (!separates) {
            piece += character;
            continue;
        }
        if (!piece.empty() && vocabulary.contains(piece)) return true;
        piece.clear();
    }
    return !piece.empty() && vocabulary.contains(piece);
}

}  // namespace

MeetingTranscriptVocabularyApplier::Result MeetingTranscriptVocabularyApplier::apply(
    const std::string& rawTranscript, const std::vector<WordTimestamp>& words, std::span<const CustomWord> customWords) {
    const CustomWordReplacer replacer(customWords);
    if (replacer.rules().empty()) return {rawTranscript, words};
    Result result{replacer.apply(rawTranscript), {}};
    const auto vocabulary = vocabularyApplierTokenVocabulary(customWords);
    result.words.reserve(words.size());
    for (const auto& word : words) {
        auto rewritten = word;
        if (!vocabulary || vocabularyApplierQualifies(word.word, *vocabulary)) rewritten.word = replacer.apply(word.word);
        result.words.push_back(std::move(rewritten));
    }
    return result;
}

}  // namespace tolvane
