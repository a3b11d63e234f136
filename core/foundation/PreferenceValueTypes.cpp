#include "core/foundation/PreferenceValueTypes.hpp"

#include "base/NumberText.hpp"

#include "platform/text/Text.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace tolvane {

namespace {

// The case stored under `key`; the fallback for an absent key or any other text.
template <class E>
E storedCase(const platform::PreferencesDomain& defaults, std::string_view key, E fallback) {
    if (auto stored = defaults.stringValue(key)) {
        if (auto value = fromRaw<E>(*stored)) return *value;
    }
    return fallback;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// ---------------------------------------------------------------- DictationProcessingMode

// ---------------------------------------------------------------- AppAppearanceMode

std::string_view displayTitle(AppAppearanceMode mode) {
    switch (mode) {
        case AppAppearanceMode::system: return "System";
        case AppAppearanceMode::light: return "Light";
        case AppAppearanceMode::dark: return "Dark";
    }
    return "System";
}

std::string_view detailText(AppAppearanceMode mode) {
    switch (mode) {
        case AppAppearanceMode::system: return "Follow your macOS appearance.";
        case AppAppearanceMode::light: return "Keep Tolvane in light mode.";
        case AppAppearanceMode::dark: return "Keep Tolvane in dark mode.";
    }
    return "";
}

AppAppearanceMode currentAppAppearanceMode(const platform::PreferencesDomain& defaults) {
    return storedCase(defaults, "appearanceMode", AppAppearanceMode::system);
}

// ---------------------------------------------------------------- DictationInsertionStyle

std::string_view displayTitle(DictationInsertionStyle style) {
    return style == DictationInsertionStyle::inline_ ? "Inline" : "Sentence";
}

std::string_view detailText(DictationInsertionStyle style) {
    return style == DictationInsertionStyle::inline_ ? "Fits replacements, fields, search, and commands."
                                                     : "Starts like a sentence and keeps ending punctuation.";
}

std::string_view previewText(DictationInsertionStyle style) {
    return style == DictationInsertionStyle::inline_ ? "hello world" : "Hello world.";
}

DictationInsertionStyle currentDictationInsertionStyle(const platform::PreferencesDomain& defaults) {
    return storedCase(defaults, "dictationInsertionStyle",
                     DictationInsertionStyle::sentence);
}

// ---------------------------------------------------------------- DictationPreviewTextSize

std::string_view displayTitle(DictationPreviewTextSize size) {
    switch (size) {
        case DictationPreviewTextSize::small: return "Small";
        case DictationPreviewTextSize::medium: return "Medium";
        case DictationPreviewTextSize::large: return "Large";
    }
    return "Medium";
}

DictationPreviewTextSize currentDictationPreviewTextSize(const platform::PreferencesDomain& defaults) {
    return storedCase(defaults, "dictationPreviewTextSize",
                     DictationPreviewTextSize::medium);
}

// ---------------------------------------------------------------- DictationUndoCountdown

std::string_view displayTitle(DictationUndoCountdown countdown) {
    switch (countdown) {
        case DictationUndoCountdown::off: return "Off";
        case DictationUndoCountdown::oneSecond: return "1 second";
        case DictationUndoCountdown::fiveSeconds: return "5 seconds";
    }
    return "5 seconds";
}

std::optional<double> seconds(DictationUndoCountdown countdown) {
    switch (countdown) {
        case DictationUndoCountdown::off: return std::nullopt;
        case DictationUndoCountdown::oneSecond: return 1.0;
        case DictationUndoCountdown::fiveSeconds: return 5.0;
    }
    return std::nullopt;
}

DictationUndoCountdown currentDictationUndoCountdown(const platform::PreferencesDomain& defaults) {
    return storedCase(defaults, "dictationUndoCountdown",
                     DictationUndoCountdown::fiveSeconds);
}

// ---------------------------------------------------------------- TranscriptAIContextMode

std::string_view displayTitle(TranscriptAIContextMode mode) {
    return mode == TranscriptAIContextMode::plainTranscript ? "Plain transcript" : "Rich transcript";
}

std::string_view detailText(TranscriptAIContextMode mode) {
    return mode == TranscriptAIContextMode::plainTranscript
               ? "Use transcript text without timestamps."
               : "Use timestamps and available speaker labels when the transcript has them.";
}

TranscriptAIContextMode currentTranscriptAIContextMode(const platform::PreferencesDomain& defaults) {
    return storedCase(defaults, "transcriptAIContextMode",
                     TranscriptAIContextMode::richTranscript);
}

// ---------------------------------------------------------------- YouTubeAudioQuality

std::string_view displayTitle(YouTubeAudioQuality quality) {
    return quality == YouTubeAudioQuality::bestAvailable ? "Best available" : "M4A";
}

std::string_view detailText(YouTubeAudioQuality quality) {
    if (quality == YouTubeAudioQuality::bestAvailable) {
        return "YouTube's highest-quality audio stream \u2014 recommended when transcription accuracy matters most "
               "(issue #237 measured ~10% lower WER on a Stanford speech). WebM/Opus downloads are converted to m4a "
               "in the background so the in-app audio scrubber works.";
    }
    return "Download an Apple-friendly m4a file. Smaller and slightly faster; transcripts are close to Best "
           "available for most videos.";
}

std::string_view ytDlpFormatSelector(YouTubeAudioQuality quality) {
    return quality == YouTubeAudioQuality::bestAvailable ? "bestaudio/best" : "bestaudio[ext=m4a]/bestaudio/best";
}

YouTubeAudioQuality currentYouTubeAudioQuality(const platform::PreferencesDomain& defaults) {
    return storedCase(defaults, "youtubeAudioQuality", YouTubeAudioQuality::m4a);
}

// ---------------------------------------------------------------- MeetingAudioSourceMode

std::string_view configurationValue(MeetingAudioSourceMode mode) {
    switch (mode) {
        case MeetingAudioSourceMode::microphoneAndSystem: return "microphone-and-system";
        case MeetingAudioSourceMode::microphoneOnly: return "microphone-only";
        case MeetingAudioSourceMode::systemOnly: return "system-only";
    }
    return "microphone-and-system";
}

std::string_view displayTitle(MeetingAudioSourceMode mode) {
    switch (mode) {
        case MeetingAudioSourceMode::microphoneAndSystem: return "Microphone + system audio";
        case MeetingAudioSourceMode::microphoneOnly: return "Microphone only";
        case MeetingAudioSourceMode::systemOnly: return "System audio only";
    }
    return "";
}

std::string_view detailText(MeetingAudioSourceMode mode) {
    switch (mode) {
        case MeetingAudioSourceMode::microphoneAndSystem:
            return "Capture your voice and call audio. Best when using headphones.";
        case MeetingAudioSourceMode::microphoneOnly:
            return "Capture only your microphone. Useful when speaker audio bleeds into the mic.";
        case MeetingAudioSourceMode::systemOnly:
            return "Capture only computer audio. Your microphone stays available for dictation.";
    }
    return "";
}

bool capturesMicrophone(MeetingAudioSourceMode mode) { return mode != MeetingAudioSourceMode::systemOnly; }
bool capturesSystemAudio(MeetingAudioSourceMode mode) { return mode != MeetingAudioSourceMode::microphoneOnly; }

MeetingAudioSourceMode currentMeetingAudioSourceMode(const platform::PreferencesDomain& defaults) {
    return storedCase(defaults, "meetingAudioSourceMode",
                     MeetingAudioSourceMode::microphoneAndSystem);
}

std::optional<MeetingAudioSourceMode> parseMeetingAudioSourceModeConfigurationValue(std::string_view value) {
    const std::u32string lowered = platform::toUTF32(platform::lowercased(platform::trimmed(value)));
    std::vector<std::u32string> pieces;
    std::u32string piece;
    for (const char32_t scalar : lowered) {
        const bool separator = scalar == U'_' || scalar == U'-' || scalar == U'+' || scalar == U'&' ||
                               platform::isInTrimSet(scalar, platform::TrimSet::whitespacesAndNewlines);
        if (separator) {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(scalar);
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    std::u32string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined.push_back(U'-');
        joined += pieces[i];
    }
    const std::string form = platform::toUTF8(joined);

    static const std::set<std::string, std::less<>> both = {
        "microphone-and-system", "microphone-and-system-audio", "microphone-system", "microphone-system-audio",
        "mic-and-system",        "mic-and-system-audio",        "mic-system",        "mic-system-audio",
        "both",                  "all",                         "default"};
    static const std::set<std::string, std::less<>> microphone = {"microphone-only", "mic-only", "microphone",
                                                                  "mic"};
    static const std::set<std::string, std::less<>> system = {"system-only", "system-audio-only", "system",
                                                              "computer-audio-only", "computer-audio"};
    if (both.contains(form)) return MeetingAudioSourceMode::microphoneAndSystem;
    if (microphone.contains(form)) return MeetingAudioSourceMode::microphoneOnly;
    if (system.contains(form)) return MeetingAudioSourceMode::systemOnly;
    return std::nullopt;
}

// ---------------------------------------------------------------- meeting audio retention

std::string_view displayTitle(MeetingAudioRetentionMode mode) {
    switch (mode) {
        case MeetingAudioRetentionMode::keepForever: return "Keep forever";
        case MeetingAudioRetentionMode::deleteAfterDays: return "Remove after...";
        case MeetingAudioRetentionMode::deleteImmediately: return "Remove audio after transcription";
    }
    return "";
}

MeetingAudioRetention MeetingAudioRetention::make(MeetingAudioRetentionMode mode, std::int64_t days) {
    switch (mode) {
        case MeetingAudioRetentionMode::keepForever: return keepForever();
        case MeetingAudioRetentionMode::deleteImmediately: return deleteImmediately();
        case MeetingAudioRetentionMode::deleteAfterDays: return deleteAfter(normalizedDeleteAfterDays(days));
    }
    return keepForever();
}

bool MeetingAudioRetention::isValidDeleteAfterDays(std::int64_t days) {
    return days >= minDeleteAfterDays && days <= maxDeleteAfterDays;
}

std::int64_t MeetingAudioRetention::normalizedDeleteAfterDays(std::int64_t days) {
    return isValidDeleteAfterDays(days) ? days : defaultDeleteAfterDays;
}

std::int64_t MeetingAudioRetention::deleteAfterDays() const {
    return mode_ == MeetingAudioRetentionMode::deleteAfterDays ? normalizedDeleteAfterDays(days_)
                                                               : defaultDeleteAfterDays;
}

std::string MeetingAudioRetention::configurationValue() const {
    switch (mode_) {
        case MeetingAudioRetentionMode::keepForever: return "keep-forever";
        case MeetingAudioRetentionMode::deleteImmediately: return "delete-immediately";
        case MeetingAudioRetentionMode::deleteAfterDays: {
            const std::int64_t days = deleteAfterDays();
            return "delete-after-" + std::to_string(days) + (days == 1 ? "-day" : "-days");
        }
    }
    return "keep-forever";
}

std::optional<MeetingAudioRetention> MeetingAudioRetention::parseConfigurationValue(std::string_view value) {
    std::string form = platform::lowercased(platform::trimmed(value));
    std::replace(form.begin(), form.end(), '_', '-');
    std::replace(form.begin(), form.end(), ' ', '-');

    static const std::set<std::string, std::less<>> keep = {"keep-forever", "forever", "keep", "on", "true"};
    static const std::set<std::string, std::less<>> immediate = {
        "delete-immediately", "immediate", "delete-after-transcription", "after-transcription", "off", "false"};
    if (keep.contains(form)) return keepForever();
    if (immediate.contains(form)) return deleteImmediately();

    std::string_view rest(form);
    for (std::string_view suffix : {"-days", "-day", "d"}) {
        if (endsWith(rest, suffix)) {
            rest.remove_suffix(suffix.size());
            break;
        }
    }
    for (std::string_view prefix : {"delete-after-", "after-"}) {
        if (startsWith(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    const auto days = parseDecimalInteger(rest);
    if (!days || !isValidDeleteAfterDays(*days)) return std::nullopt;
    return deleteAfter(*days);
}

// ---------------------------------------------------------------- voice return phrases

namespace VoiceReturnTriggerPhrases {

std::vector<std::string> normalized(const std::vector<std::string>& phrases) {
    std::vector<std::string> result;
    std::set<std::string, std::less<>> seen;
    for (const std::string& phrase : phrases) {
        std::string trimmed = platform::trimmed(phrase);
        if (trimmed.empty()) continue;
        if (!seen.insert(platform::lowercased(trimmed)).second) continue;
        result.push_back(std::move(trimmed));
    }
    return result;
}

std::vector<std::string> normalizedOrDefault(const std::vector<std::string>& phrases) {
    auto result = normalized(phrases);
    if (result.empty()) result.emplace_back(defaultTrigger);
    return result;
}

}  // namespace VoiceReturnTriggerPhrases

}  // namespace tolvane
