#include "core/transcription/MeetingTranscriptFinalizer.hpp"

#include "core/transcription/MeetingTranscriptSourceReconciler.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace tolvane {
namespace {

using Finalizer = MeetingTranscriptFinalizer;

constexpr std::string_view finalizerDiarizedSystemPrefix = "system:";

bool finalizerIsDiarizedSystemId(const std::string& id) { return id.starts_with(finalizerDiarizedSystemPrefix); }

int finalizerSpeakerPriority(const std::optional<std::string>& id) {
    if (!id) return 3;
    if (*id == rawValue(AudioSource::microphone)) return 0;
    if (*id == rawValue(AudioSource::system)) return 1;
    if (finalizerIsDiarizedSystemId(*id)) return 2;
    return 3;
}

std::vector<WordTimestamp> finalizerAttributeSystemWords(const std::vector<WordTimestamp>& systemWords,
                                                         const Finalizer::SystemDiarization& diarization) {
    if (!diarization.speakerMerger) return systemWords;
    auto cleared = systemWords;
    for (auto& word : cleared) word.speakerId.reset();
    auto attributed = diarization.speakerMerger->mergeWordTimestampsWithSpeakers(cleared, diarization.segments);
    for (auto& word : attributed) {
        if (!word.speakerId) word.speakerId = std::string(rawValue(AudioSource::system));
    }
    return attributed;
}

std::vector<SpeakerInfo> finalizerActiveSpeakers(const std::vector<WordTimestamp>& words,
                                                 const std::optional<Finalizer::SystemDiarization>& diarization) {
    std::set<std::string, std::less<>> ids;
    for (const auto& word : words) {
        if (word.speakerId) ids.insert(*word.speakerId);
    }
    std::vector<SpeakerInfo> speakers;
    const auto microphone = rawValue(AudioSource::microphone);
    const auto system = rawValue(AudioSource::system);
    if (ids.contains(microphone)) speakers.push_back({std::string(microphone), std::string(displayLabel(AudioSource::microphone))});
    std::vector<SpeakerInfo> diarized;
    if (diarization) {
        for (const auto& speaker : diarization->speakers) {
            if (ids.contains(speaker.id)) diarized.push_back(speaker);
        }
    }
    if (ids.contains(system)) {
        speakers.push_back({std::string(system), diarized.empty() ? std::string(displayLabel(AudioSource::system))
                                                                  : std::string(SpeakerInfo::unattributedSystemLabel)});
    }
    speakers.insert(speakers.end(), diarized.begin(), diarized.end());
    return speakers;
}

std::vector<DiarizationSegmentRecord> finalizerDiarizationSegments(const std::vector<WordTimestamp>& words) {
    std::vector<DiarizationSegmentRecord> segments;
    if (words.empty() || !words.front().speakerId) return segments;
    DiarizationSegmentRecord open{*words.front().speakerId, words.front().startMs, words.front().endMs};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (!word.speakerId) continue;
        if (*word.speakerId == open.speakerId && word.startMs - open.endMs <= Finalizer::turnJoinGapMs) {
            open.endMs = std::max(open.endMs, word.endMs);
        } else {
            segments.push_back(open);
            open = {*word.speakerId, word.startMs, word.endMs};
        }
    }
    segments.push_back(open);
    return segments;
}

struct FinalizerSourceText {
    AudioSource source;
    std::string text;
    bool hasWords = false;
};

// The order in which the sources speak, each uninterrupted stretch once.
std::vector<AudioSource> finalizerContiguousSources(const std::vector<WordTimestamp>& words) {
    std::vector<AudioSource> order;
    for (const auto& word : words) {
        if (!word.speakerId) continue;
        std::optional<AudioSource> source;
        if (*word.speakerId == rawValue(AudioSource::microphone)) {
            source = AudioSource::microphone;
        } else if (*word.speakerId == rawValue(AudioSource::system) || finalizerIsDiarizedSystemId(*word.speakerId)) {
            source = AudioSource::system;
        }
        if (source && (order.empty() || order.back() != *source)) order.push_back(*source);
    }
    return order;
}

std::optional<std::vector<std::string>> finalizerOrderedSourceTextsIfContiguous(
    const std::vector<FinalizerSourceText>& sourceTexts, const std::vector<WordTimestamp>& mergedWords) {
    const auto order = finalizerContiguousSources(mergedWords);
    if (order.empty()) return std::nullopt;
    if (std::set<AudioSource>(order.begin(), order.end()).size() != order.size()) return std::nullopt;
    std::vector<AudioSource> withWords;
    for (const auto& sourceText : sourceTexts) {
        if (sourceText.hasWords) withWords.push_back(sourceText.source);
    }
    if (order != withWords) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& sourceText : sourceTexts) {
        if (sourceText.text.empty()) return std::nullopt;
        texts.push_back(sourceText.text);
    }
    return texts;
}

std::string finalizerJoined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

std::string finalizerFinalTranscriptText(const std::vector<Finalizer::SourceTranscript>& ordered,
                                         const std::vector<WordTimestamp>& mergedWords, bool forceMergedWordText) {
    if (forceMergedWordText) return Finalizer::transcriptText(mergedWords);
    std::vector<FinalizerSourceText> sourceTexts;
    for (const auto& transcript : ordered) {
        auto text = platform::trimmed(transcript.result.text);
        if (text.empty()) continue;
        sourceTexts.push_back({transcript.source, std::move(text), !transcript.result.words.empty()});
    }
    if (sourceTexts.size() == 1) return sourceTexts.front().text;
    std::vector<std::string> texts;
    if (!mergedWords.empty()) {
        if (const auto contiguous = finalizerOrderedSourceTextsIfContiguous(sourceTexts, mergedWords)) {
            return finalizerJoined(*contiguous, " ");
        }
        return Finalizer::transcriptText(mergedWords);
    }
    for (const auto& sourceText : sourceTexts) texts.push_back(sourceText.text);
    return finalizerJoined(texts, "\n\n");
}

}  // namespace

Finalizer::FinalizedTranscript Finalizer::finalize(const std::vector<SourceTranscript>& sourceTranscripts,
                                                   const std::optional<SystemDiarization>& systemDiarization) {
    auto ordered = sourceTranscripts;
    std::stable_sort(ordered.begin(), ordered.end(), [](const SourceTranscript& a, const SourceTranscript& b) {
        if (a.startOffsetMs != b.startOffsetMs) return a.startOffsetMs < b.startOffsetMs;
        return a.source == AudioSource::microphone && b.source == AudioSource::system;
    });

    std::map<AudioSource, std::vector<WordTimestamp>> wordsBySource;
    for (const auto& transcript : ordered) {
        auto& words = wordsBySource[transcript.source];
        for (const auto& word : transcript.result.words) {
            words.push_back({word.word, word.startMs + transcript.startOffsetMs, word.endMs + transcript.startOffsetMs,
                             word.confidence, std::string(rawValue(transcript.source))});
        }
    }
    const auto& microphoneWords = wordsBySource[AudioSource::microphone];
    auto systemWords = wordsBySource[AudioSource::system];

    const auto reconciled = MeetingTranscriptSourceReconciler::reconcile(microphoneWords, systemWords);
    if (systemDiarization) systemWords = finalizerAttributeSystemWords(systemWords, *systemDiarization);

    std::vector<WordTimestamp> merged = reconciled.microphoneWords;
    merged.insert(merged.end(), systemWords.begin(), systemWords.end());
    std::stable_sort(merged.begin(), merged.end(), [](const WordTimestamp& a, const WordTimestamp& b) {
        if (a.startMs != b.startMs) return a.startMs < b.startMs;
        return finalizerSpeakerPriority(a.speakerId) < finalizerSpeakerPriority(b.speakerId);
    });

    FinalizedTranscript result;
    result.speakers = finalizerActiveSpeakers(merged, systemDiarization);
    result.diarizationSegments = finalizerDiarizationSegments(merged);
    result.rawTranscript = finalizerFinalTranscriptText(ordered, merged, reconciled.removedWordCount > 0);
    for (const auto& word : merged) {
        if (!result.durationMs || word.endMs > *result.durationMs) result.durationMs = word.endMs;
    }
    result.words = std::move(merged);
    return result;
}

std::string Finalizer::transcriptText(const std::vector<WordTimestamp>& words) {
    static constexpr std::string_view attachingFirstCharacters = ",.!?;:%)]}";
    std::string text;
    bool first = true;
    for (const auto& word : words) {
        const auto token = platform::trimmed(word.word);
        if (token.empty()) continue;
        if (!first && attachingFirstCharacters.find(token.front()) == std::string_view::npos) text += ' ';
        text += token;
        first = false;
    }
    return text;
}

}  // namespace tolvane
