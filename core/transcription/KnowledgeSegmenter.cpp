#include "core/transcription/KnowledgeSegmenter.hpp"

#include "core/transcription/Transcription.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace tolvane {

namespace {

using Scalars = std::u32string;

bool isSentenceEnd(char32_t c) {
    return c == U'!' || c == U'.' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

bool isClosingPunctuation(char32_t c) {
    static constexpr char32_t members[] = {U'!', U'%', U')', U',', U'.', U':', U';', U'>', U'?', U']', U'}',
                                           U'\u3001', U'\u3002', U'\uFF01', U'\uFF09', U'\uFF0C', U'\uFF0E',
                                           U'\uFF1A', U'\uFF1B', U'\uFF1F', U'\uFF3D', U'\uFF5D'};
    return std::find(std::begin(members), std::end(members), c) != std::end(members);
}

bool isOpeningCharacter(char32_t c) {
    static constexpr char32_t members[] = {U'"',      U'\'',     U'(',      U'<',      U'[',      U'{',
                                           U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u3008', U'\u300C',
                                           U'\uFF08', U'\uFF3B', U'\uFF5B'};
    return std::find(std::begin(members), std::end(members), c) != std::end(members);
}

bool isQuoteCharacter(char32_t c) {
    return c == U'"' || c == U'\'' || c == U'\u2018' || c == U'\u2019' || c == U'\u201C' || c == U'\u201D';
}

bool isNormalizingWhitespace(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

std::string trimmedToken(const std::string& text) { return platform::trimmed(text); }

// "" or " " before `token` (the trimmed raw token) when appended to `current`.
std::u32string_view tokenSeparator(const Scalars& token, const Scalars& rawToken, const Scalars& current) {
    if (current.empty() || token.empty()) return U"";
    const bool rawLeadingWhitespace = !rawToken.empty() && isNormalizingWhitespace(rawToken.front());
    if (isClosingPunctuation(token.front())) return U"";
    if (isQuoteCharacter(token.front())) return rawLeadingWhitespace ? U" " : U"";
    if (rawLeadingWhitespace) return U" ";
    if (isOpeningCharacter(current.back())) return U"";
    return U" ";
}

Scalars normalizeWhitespace(const Scalars& text) {
    Scalars result;
    bool pendingSpace = false;
    for (const char32_t c : text) {
        if (isNormalizingWhitespace(c)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result.push_back(U' ');
        pendingSpace = false;
        result.push_back(c);
    }
    return result;
}

Scalars trimmedSpaces(Scalars text) {
    const auto first = text.find_first_not_of(U' ');
    if (first == Scalars::npos) return {};
    const auto last = text.find_last_not_of(U' ');
    return text.substr(first, last - first + 1);
}

std::string recordLabel(const std::optional<std::string>& speakerId, const std::map<std::string, std::string>& labels) {
    if (!speakerId) return KnowledgeSegmenter::fallbackSpeakerLabel;
    if (const auto it = labels.find(*speakerId); it != labels.end()) return it->second;
    if (*speakerId == "microphone") return "Me";
    if (*speakerId == "system") return "Others";
    return *speakerId;
}

std::vector<Segment> convertRecords(const Transcription& transcription,
                                    const std::vector<TranscriptSegmentRecord>& records) {
    std::vector<Segment> segments;
    for (const auto& record : records) {
        // Made with the id: a default one would be drawn at random first.
        Segment segment{.transcriptionId = transcription.id, .text = {}};
        segment.seq = static_cast<std::int64_t>(segments.size());
        segment.startMs = record.startMs;
        segment.endMs = record.endMs;
        segment.text = trimmedToken(record.text);
        if (record.speakerId) {
            auto label = trimmedToken(record.speakerLabel);
            if (!label.empty() && label != KnowledgeSegmenter::fallbackSpeakerLabel) segment.speaker = std::move(label);
        }
        segment.segmenterVersion = KnowledgeSegmenter::currentVersion;
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::vector<Segment> untimedSegments(const Transcription& transcription) {
    std::string text;
    if (transcription.cleanTranscript) text = trimmedToken(*transcription.cleanTranscript);
    if (text.empty() && transcription.rawTranscript) text = trimmedToken(*transcription.rawTranscript);
    std::vector<Segment> segments;
    for (auto& piece : KnowledgeSegmenter::pseudoSegment(text)) {
        Segment segment{.transcriptionId = transcription.id, .text = {}};
        segment.seq = static_cast<std::int64_t>(segments.size());
        segment.text = std::move(piece);
        segment.segmenterVersion = KnowledgeSegmenter::currentVersion;
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace

// ---------------------------------------------------------------- joining

std::optional<std::string> KnowledgeSegmenter::joinedTokenText(const std::vector<std::string>& rawTokens) {
    Scalars text;
    for (const auto& raw : rawTokens) {
        const Scalars token = platform::toUTF32(trimmedToken(raw));
        if (token.empty()) continue;
        const Scalars rawScalars = platform::toUTF32(raw);
        text += tokenSeparator(token, rawScalars, text);
        text += token;
    }
    auto result = trimmedToken(platform::toUTF8(text));
    if (result.empty()) return std::nullopt;
    return result;
}

// ---------------------------------------------------------------- records from words

std::vector<TranscriptSegmentRecord> KnowledgeSegmenter::materializeFileTranscriptSegments(
    const std::vector<WordTimestamp>& words, const std::optional<std::vector<SpeakerInfo>>& speakers,
    const std::function<UUID()>& idGenerator) {
    struct Kept {
        std::size_t index;
        Scalars raw;
        Scalars token;
    };
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto token = platform::toUTF32(trimmedToken(words[i].word));
        if (!token.empty()) kept.push_back({i, platform::toUTF32(words[i].word), std::move(token)});
    }
    std::vector<TranscriptSegmentRecord> records;
    if (kept.empty()) return records;

    std::map<std::string, std::string> labels;
    if (speakers) {
        for (const auto& speaker : *speakers) labels.emplace(speaker.id, speaker.label);  // first wins
    }

    std::size_t openFirst = 0;  // position in `kept`
    Scalars text;
    std::size_t textLength = 0;
    std::optional<std::string> currentSpeaker = words[kept[0].index].speakerId;

    const auto close = [&](std::size_t lastKept) {
        TranscriptSegmentRecord record;
        record.id = idGenerator();
        const auto firstIndex = kept[openFirst].index;
        const auto lastIndex = kept[lastKept].index;
        record.startMs = words[firstIndex].startMs;
        record.endMs = words[lastIndex].endMs;
        record.speakerId = currentSpeaker;
        record.speakerLabel = recordLabel(currentSpeaker, labels);
        record.text = platform::toUTF8(text);
        record.wordRange = {static_cast<std::int64_t>(firstIndex), static_cast<std::int64_t>(lastIndex) + 1};
        records.push_back(std::move(record));
    };

    for (std::size_t k = 0; k < kept.size(); ++k) {
        const auto& word = words[kept[k].index];
        const auto& token = kept[k].token;
        const bool changesSpeaker = word.speakerId && word.speakerId != currentSpeaker;
        auto separator = tokenSeparator(token, kept[k].raw, text);
        const std::size_t projected = textLength + separator.size() + token.size();
        if (!text.empty() && (projected > maximumRecordLength || changesSpeaker)) {
            close(k - 1);
            openFirst = k;
            text.clear();
            textLength = 0;
            currentSpeaker = word.speakerId;
            separator = tokenSeparator(token, kept[k].raw, text);
        }
        text += separator;
        text += token;
        textLength += separator.size() + token.size();
        if (word.speakerId) currentSpeaker = word.speakerId;

        const bool isLast = k + 1 == kept.size();
        bool ends = isLast;
        if (!isLast) {
            std::int64_t gap = 0;
            if (__builtin_sub_overflow(words[kept[k + 1].index].startMs, word.endMs, &gap)) {
                gap = words[kept[k + 1].index].startMs > word.endMs ? INT64_MAX : INT64_MIN;
            }
            if (gap > pauseThresholdMs) ends = true;
        }
        if (isSentenceEnd(token.back()) && textLength >= sentenceThreshold) ends = true;
        if (ends) {
            close(k);
            if (!isLast) {
                openFirst = k + 1;
                text.clear();
                textLength = 0;
                if (const auto& next = words[kept[k + 1].index].speakerId) currentSpeaker = next;
            }
        }
    }
    return records;
}

// ---------------------------------------------------------------- pseudo-segments

std::vector<std::string> KnowledgeSegmenter::pseudoSegment(const std::string& input) {
    const Scalars text = normalizeWhitespace(platform::toUTF32(input));
    std::vector<std::string> pieces;
    const auto emit = [&](std::size_t from, std::size_t to) {
        auto piece = trimmedSpaces(text.substr(from, to - from));
        if (!piece.empty()) pieces.push_back(platform::toUTF8(piece));
    };
    std::size_t start = 0;
    std::optional<std::size_t> lastSpaceEnd;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = text[i];
        if (c == U' ') lastSpaceEnd = i + 1;
        const std::size_t length = i - start + 1;
        std::optional<std::size_t> cut;
        if (isSentenceEnd(c) && length >= pseudoSegmentSentenceMinimum) {
            cut = i + 1;
        } else if (length >= pseudoSegmentMaximum) {
            cut = lastSpaceEnd ? *lastSpaceEnd : i + 1;
        }
        if (!cut) {
            ++i;
            continue;
        }
        emit(start, *cut);
        start = *cut;
        while (start < text.size() && text[start] == U' ') ++start;
        lastSpaceEnd.reset();
        i = start;
    }
    if (start < text.size()) emit(start, text.size());
    return pieces;
}

// ---------------------------------------------------------------- durable lines

std::vector<Segment> KnowledgeSegmenter::deriveSegments(const Transcription& transcription) {
    if (transcription.status != Transcription::TranscriptionStatus::completed) return {};
    if (!transcription.isTranscriptEdited) {
        std::vector<TranscriptSegmentRecord> stored;
        if (transcription.transcriptSegments) {
            for (auto record : *transcription.transcriptSegments) {
                record.text = trimmedToken(record.text);
                if (!record.text.empty()) stored.push_back(std::move(record));
            }
        }
        if (!stored.empty()) return convertRecords(transcription, stored);

        if (transcription.wordTimestamps) {
            const auto& words = *transcription.wordTimestamps;
            const bool anyText = std::any_of(words.begin(), words.end(),
                                             [](const WordTimestamp& w) { return !platform::isBlank(w.word); });
            if (anyText) {
                const auto records = materializeFileTranscriptSegments(words, transcription.speakers);
                if (!records.empty()) return convertRecords(transcription, records);
            }
        }
    }
    return untimedSegments(transcription);
}

std::vector<Segment> KnowledgeSegmenter::deriveSegments(const Transcription& transcription,
                                                        const EffectiveSpeakerAttribution& attribution) {
    if (transcription.status != Transcription::TranscriptionStatus::completed) return {};
    if (transcription.isTranscriptEdited) return deriveSegments(transcription);

    std::map<std::string, std::optional<std::string>> names;
    for (const auto& speaker : attribution.speakers) {
        auto label = trimmedToken(speaker.label);
        std::optional<std::string> name;
        if (!label.empty() && label != fallbackSpeakerLabel) name = std::move(label);
        names.emplace(speaker.id, std::move(name));  // first wins
    }
    const auto resolve = [&](const SpeakerAssignment& assignment) -> std::optional<std::string> {
        if (!assignment.speakerId) return std::nullopt;
        const auto& id = *assignment.speakerId;
        if (const auto it = names.find(id); it != names.end()) return it->second;
        if (id == "microphone") return std::string("Me");
        if (id == "system") return std::string("Others");
        return id;
    };
    const auto makeSegment = [&](std::size_t seq, std::int64_t startMs, std::int64_t endMs,
                                 std::optional<std::string> speaker, std::string text) {
        Segment segment{.transcriptionId = transcription.id, .text = {}};
        segment.seq = static_cast<std::int64_t>(seq);
        segment.startMs = startMs;
        segment.endMs = endMs;
        segment.speaker = std::move(speaker);
        segment.text = std::move(text);
        segment.segmenterVersion = currentVersion;
        return segment;
    };

    std::vector<Segment> segments;
    if (attribution.hasTextCorrections) {
        for (const auto& editable : attribution.editableSegments) {
            auto text = trimmedToken(editable.text);
            if (text.empty()) continue;
            segments.push_back(makeSegment(segments.size(), editable.startMs, editable.endMs,
                                           resolve(editable.assignment), std::move(text)));
        }
        return segments;
    }
    if (attribution.durableSegments.empty() || attribution.words.empty()) return deriveSegments(transcription);

    const auto& words = attribution.words;
    for (const auto& durable : attribution.durableSegments) {
        for (const auto& run : durable.speakerRuns) {
            if (!run.wordRange.isValid(words.size())) continue;
            std::vector<std::string> tokens;
            const WordTimestamp* first = nullptr;
            const WordTimestamp* last = nullptr;
            for (auto i = run.wordRange.startIndex; i < run.wordRange.endIndexExclusive; ++i) {
                const auto& word = words[static_cast<std::size_t>(i)];
                if (platform::isBlank(word.word)) continue;
                if (!first) first = &word;
                last = &word;
                tokens.push_back(word.word);
            }
            const auto joined = joinedTokenText(tokens);
            if (!joined || !first) continue;
            segments.push_back(
                makeSegment(segments.size(), first->startMs, last->endMs, resolve(run.assignment), *joined));
        }
    }
    if (segments.empty()) return deriveSegments(transcription);
    return segments;
}

// ---------------------------------------------------------------- correction replay hook

namespace {

std::mutex& replayMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const SpeakerCorrectionReplaying>& replaySlot() {
    static std::shared_ptr<const SpeakerCorrectionReplaying> slot;
    return slot;
}

}  // namespace

void installSpeakerCorrectionReplay(std::shared_ptr<const SpeakerCorrectionReplaying> replay) {
    const std::lock_guard lock(replayMutex());
    replaySlot() = std::move(replay);
}

std::shared_ptr<const SpeakerCorrectionReplaying> installedSpeakerCorrectionReplay() {
    const std::lock_guard lock(replayMutex());
    return replaySlot();
}

}  // namespace tolvane
