#include "core/transcription/TranscriptAIContextFormatter.hpp"

#include "core/transcription/TranscriptCueBuilder.hpp"
#include "core/transcription/Transcription.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace tolvane {

namespace {

std::string preferredText(const Transcription& transcription) {
    if (transcription.cleanTranscript) return platform::trimmed(*transcription.cleanTranscript);
    if (transcription.rawTranscript) return platform::trimmed(*transcription.rawTranscript);
    return {};
}

std::optional<std::string> richText(const Transcription& transcription) {
    if (transcription.isTranscriptEdited && transcription.cleanTranscript) {
        auto clean = platform::trimmed(*transcription.cleanTranscript);
        if (!clean.empty()) return clean;
    }
    const auto cues = TranscriptCueBuilder::build(transcription);
    if (cues.empty()) return std::nullopt;

    const auto speakerName = [&](const std::string& id) -> const std::string& {
        if (transcription.speakers) {
            const auto& speakers = *transcription.speakers;
            const auto it = std::find_if(speakers.begin(), speakers.end(), [&](const auto& s) { return s.id == id; });
            if (it != speakers.end()) return it->label;
        }
        return id;
    };
    std::string text;
    for (const auto& cue : cues) {
        if (!text.empty()) text += '\n';
        text += '[';
        text += TranscriptAIContextFormatter::timeLabel(cue.startMs);
        text += "] ";
        if (cue.speakerId) {
            text += speakerName(*cue.speakerId);
            text += ": ";
        }
        text += cue.text;
    }
    return text;
}

}  // namespace

std::string TranscriptAIContextFormatter::timeLabel(std::int64_t milliseconds) {
    const std::int64_t totalSeconds = std::max<std::int64_t>(milliseconds, 0) / 1000;
    const long long hours = totalSeconds / 3600;
    const long long minutes = (totalSeconds % 3600) / 60;
    const long long seconds = totalSeconds % 60;
    char buffer[48];
    if (hours > 0) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", minutes, seconds);
    }
    return buffer;
}

std::string TranscriptAIContextFormatter::format(const Transcription& transcription, TranscriptAIContextMode mode) {
    if (mode == TranscriptAIContextMode::richTranscript) {
        if (auto rich = richText(transcription)) return std::move(*rich);
    }
    return preferredText(transcription);
}

std::string TranscriptAIContextFormatter::format(const SpeakerAttributionProjection& projection,
                                                 TranscriptAIContextMode mode) {
    return format(projection.effectiveTranscription(), mode);
}

}  // namespace tolvane
