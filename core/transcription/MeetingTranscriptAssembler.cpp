#include "core/transcription/MeetingTranscriptAssembler.hpp"

#include "platform/text/ScalarTrimming.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <set>

namespace tolvane {
namespace {

// A token without punctuation and symbols at its ends, lower-cased; a token
// made only of them by its own lower-case form.
std::string assemblerOverlapKey(const std::string& token) {
    const auto trimmedToken = platform::trimmedWhere(
        token, [](char32_t scalar) { return platform::isPunctuation(scalar) || platform::isSymbol(scalar); });
    return platform::lowercased(trimmedToken.empty() ? token : trimmedToken);
}

std::vector<std::string> assemblerTrimOverlappingPrefix(std::vector<std::string> tokens,
                                                        const std::vector<WordTimestamp>& committedWords) {
    if (tokens.empty() || committedWords.empty()) return tokens;
    std::vector<std::string> tokenKeys;
    tokenKeys.reserve(tokens.size());
    for (const auto& token : tokens) tokenKeys.push_back(assemblerOverlapKey(token));
    const auto compared = std::min(committedWords.size(), MeetingTranscriptAssembler::overlapComparedWordCount);
    std::vector<std::string> committedKeys;
    for (auto i = committedWords.size() - compared; i < committedWords.size(); ++i) {
        committedKeys.push_back(assemblerOverlapKey(committedWords[i].word));
    }
    for (auto k = std::min(committedKeys.size(), tokenKeys.size()); k >= 1; --k) {
        if (std::equal(committedKeys.end() - std::ptrdiff_t(k), committedKeys.end(), tokenKeys.begin())) {
            tokens.erase(tokens.begin(), tokens.begin() + std::ptrdiff_t(k));
            return tokens;
        }
    }
    return tokens;
}

std::vector<WordTimestamp> assemblerSynthesizeWords(const std::string& text, const AudioChunker::AudioChunk& chunk,
                                                    AudioSource source,
                                                    const std::vector<WordTimestamp>& committedWords,
                                                    std::optional<std::int64_t> committedThroughMs) {
    auto tokens = platform::splitAtWhitespace(text);
    if (committedThroughMs && chunk.startMs < *committedThroughMs) {
        tokens = assemblerTrimOverlappingPrefix(std::move(tokens), committedWords);
    }
    if (tokens.empty()) return {};
    const std::int64_t start =
        committedThroughMs ? std::max(chunk.startMs, std::min(chunk.endMs, *committedThroughMs)) : chunk.startMs;
    if (start >= chunk.endMs) return {};
    const auto n = static_cast<std::int64_t>(tokens.size());
    const std::int64_t span = std::max(chunk.endMs - start, n);
    std::vector<WordTimestamp> words;
    words.reserve(tokens.size());
    for (std::int64_t i = 0; i < n; ++i) {
        words.push_back({tokens[std::size_t(i)], start + span * i / n, start + span * (i + 1) / n, 0,
                         std::string(rawValue(source))});
    }
    return words;
}

}  // namespace

MeetingTranscriptUpdate MeetingTranscriptAssembler::apply(const STTResult& result,
                                                          const AudioChunker::AudioChunk& chunk, AudioSource source) {
    std::optional<std::int64_t> committedEnd;
    if (const auto found = lastCommittedEndMs.find(source); found != lastCommittedEndMs.end()) {
        committedEnd = found->second;
    }
    static const std::vector<WordTimestamp> noWords;
    const auto foundWords = wordsBySource.find(source);
    const auto& committedWords = foundWords == wordsBySource.end() ? noWords : foundWords->second;

    std::vector<WordTimestamp> candidates;
    if (!result.words.empty()) {
        for (const auto& word : result.words) {
            candidates.push_back({word.word, word.startMs + chunk.startMs, word.endMs + chunk.startMs,
                                  word.confidence, std::string(rawValue(source))});
        }
    } else {
        candidates = assemblerSynthesizeWords(result.text, chunk, source, committedWords, committedEnd);
    }
    std::vector<WordTimestamp> fresh;
    for (auto& candidate : candidates) {
        if (!committedEnd || candidate.endMs > *committedEnd) fresh.push_back(std::move(candidate));
    }
    if (!fresh.empty()) {
        lastCommittedEndMs[source] = fresh.back().endMs;
        auto& words = wordsBySource[source];
        words.insert(words.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    }
    auto words = normalizedWords();
    auto speakers = activeSpeakers(words);
    return {std::move(words), std::move(speakers), false};
}

std::vector<WordTimestamp> MeetingTranscriptAssembler::normalizedWords() const {
    std::vector<WordTimestamp> merged;
    for (const auto source : {AudioSource::microphone, AudioSource::system}) {
        if (const auto found = wordsBySource.find(source); found != wordsBySource.end()) {
            merged.insert(merged.end(), found->second.begin(), found->second.end());
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const WordTimestamp& a, const WordTimestamp& b) {
        if (a.startMs != b.startMs) return a.startMs < b.startMs;
        return a.speakerId.value_or(std::string()) < b.speakerId.value_or(std::string());
    });
    if (merged.empty()) return merged;
    const auto earliest = merged.front().startMs;
    if (earliest != 0) {
        for (auto& word : merged) {
            word.startMs -= earliest;
            word.endMs -= earliest;
        }
    }
    return merged;
}

std::vector<SpeakerInfo> MeetingTranscriptAssembler::activeSpeakers(const std::vector<WordTimestamp>& words) {
    std::set<std::string, std::less<>> ids;
    for (const auto& word : words) {
        if (word.speakerId) ids.insert(*word.speakerId);
    }
    std::vector<SpeakerInfo> speakers;
    for (const auto source : {AudioSource::microphone, AudioSource::system}) {
        if (ids.contains(rawValue(source))) {
            speakers.push_back({std::string(rawValue(source)), std::string(displayLabel(source))});
        }
    }
    return speakers;
}

}  // namespace tolvane
