#pragma once
// The small value types that the shared preferences domain holds. Raw values
// are a storage format shared with the desktop shell: they are written and
// compared exactly as listed. `fromRaw` matches case-sensitively; `current`
// reads the type's key and answers the default for an absent key or any other
// string.

#include "base/EnumTable.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// ---------------------------------------------------------------- DictationProcessingMode

// How a dictation's text is processed; stored under "processingMode".
enum class DictationProcessingMode { raw, clean };
constexpr auto enumTable(DictationProcessingMode) {
    using enum DictationProcessingMode;
    return enumRawValues<DictationProcessingMode>({{raw, "raw"}, {clean, "clean"}});
}

// ---------------------------------------------------------------- AppAppearanceMode

enum class AppAppearanceMode { system, light, dark };
constexpr auto enumTable(AppAppearanceMode) {
    using enum AppAppearanceMode;
    return enumRawValues<AppAppearanceMode>({{system, "system"}, {light, "light"}, {dark, "dark"}});
}
[[nodiscard]] std::string_view displayTitle(AppAppearanceMode mode);
[[nodiscard]] std::string_view detailText(AppAppearanceMode mode);
[[nodiscard]] AppAppearanceMode currentAppAppearanceMode(const platform::PreferencesDomain& defaults);

// ---------------------------------------------------------------- DictationInsertionStyle

enum class DictationInsertionStyle { sentence, inline_ };
constexpr auto enumTable(DictationInsertionStyle) {
    using enum DictationInsertionStyle;
    return enumRawValues<DictationInsertionStyle>({{sentence, "sentence"}, {inline_, "inline"}});
}
[[nodiscard]] std::string_view displayTitle(DictationInsertionStyle style);
[[nodiscard]] std::string_view detailText(DictationInsertionStyle style);
[[nodiscard]] std::string_view previewText(DictationInsertionStyle style);
[[nodiscard]] DictationInsertionStyle currentDictationInsertionStyle(const platform::PreferencesDomain& defaults);

// ---------------------------------------------------------------- DictationPreviewTextSize

enum class DictationPreviewTextSize { small, medium, large };
constexpr auto enumTable(DictationPreviewTextSize) {
    using enum DictationPreviewTextSize;
    return enumRawValues<DictationPreviewTextSize>({{small, "small"}, {medium, "medium"}, {large, "large"}});
}
[[nodiscard]] std::string_view displayTitle(DictationPreviewTextSize size);
[[nodiscard]] DictationPreviewTextSize currentDictationPreviewTextSize(const platform::PreferencesDomain& defaults);

// ---------------------------------------------------------------- DictationUndoCountdown

enum class DictationUndoCountdown { off, oneSecond, fiveSeconds };
constexpr auto enumTable(DictationUndoCountdown) {
    using enum DictationUndoCountdown;
    return enumRawValues<DictationUndoCountdown>({
        {off, "off"},
        {oneSecond, "oneSecond"},
        {fiveSeconds, "fiveSeconds"},
    });
}
[[nodiscard]] std::string_view displayTitle(DictationUndoCountdown countdown);
// None for `off`.
[[nodiscard]] std::optional<double> seconds(DictationUndoCountdown countdown);
[[nodiscard]] DictationUndoCountdown currentDictationUndoCountdown(const platform::PreferencesDomain& defaults);

// ---------------------------------------------------------------- TranscriptAIContextMode

enum class TranscriptAIContextMode { richTranscript, plainTranscript };
constexpr auto enumTable(TranscriptAIContextMode) {
    using enum TranscriptAIContextMode;
    return enumRawValues<TranscriptAIContextMode>({
        {richTranscript, "rich_transcript"},
        {plainTranscript, "plain_transcript"},
    });
}
[[nodiscard]] std::string_view displayTitle(TranscriptAIContextMode mode);
[[nodiscard]] std::string_view detailText(TranscriptAIContextMode mode);
[[nodiscard]] TranscriptAIContextMode currentTranscriptAIContextMode(const platform::PreferencesDomain& defaults);

// ---------------------------------------------------------------- YouTubeAudioQuality

enum class YouTubeAudioQuality { m4a, bestAvailable };
constexpr auto enumTable(YouTubeAudioQuality) {
    using enum YouTubeAudioQuality;
    return enumRawValues<YouTubeAudioQuality>({{m4a, "m4a"}, {bestAvailable, "best_available"}});
}
[[nodiscard]] std::string_view displayTitle(YouTubeAudioQuality quality);
[[nodiscard]] std::string_view detailText(YouTubeAudioQuality quality);
[[nodiscard]] std::string_view ytDlpFormatSelector(YouTubeAudioQuality quality);
[[nodiscard]] YouTubeAudioQuality currentYouTubeAudioQuality(const platform::PreferencesDomain& defaults);

// ---------------------------------------------------------------- MeetingAudioSourceMode

enum class MeetingAudioSourceMode { microphoneAndSystem, microphoneOnly, systemOnly };
constexpr auto enumTable(MeetingAudioSourceMode) {
    using enum MeetingAudioSourceMode;
    return enumRawValues<MeetingAudioSourceMode>({
        {microphoneAndSystem, "microphone_and_system"},
        {microphoneOnly, "microphone_only"},
        {systemOnly, "system_only"},
    });
}
[[nodiscard]] std::string_view configurationValue(MeetingAudioSourceMode mode);
[[nodiscard]] std::string_view displayTitle(MeetingAudioSourceMode mode);
[[nodiscard]] std::string_view detailText(MeetingAudioSourceMode mode);
[[nodiscard]] bool capturesMicrophone(MeetingAudioSourceMode mode);
[[nodiscard]] bool capturesSystemAudio(MeetingAudioSourceMode mode);
[[nodiscard]] MeetingAudioSourceMode currentMeetingAudioSourceMode(const platform::PreferencesDomain& defaults);
// A value typed by a user: letter case, blanks and the separators "_", "-",
// "+", "&" are ignored; "mic", "both", "computer-audio" and the like are accepted.
[[nodiscard]] std::optional<MeetingAudioSourceMode> parseMeetingAudioSourceModeConfigurationValue(std::string_view value);

// ---------------------------------------------------------------- meeting audio retention

enum class MeetingAudioRetentionMode { keepForever, deleteAfterDays, deleteImmediately };
constexpr auto enumTable(MeetingAudioRetentionMode) {
    using enum MeetingAudioRetentionMode;
    return enumRawValues<MeetingAudioRetentionMode>({
        {keepForever, "keep_forever"},
        {deleteAfterDays, "delete_after_days"},
        {deleteImmediately, "delete_immediately"},
    });
}
[[nodiscard]] std::string_view displayTitle(MeetingAudioRetentionMode mode);

// How long recorded meeting audio stays on disk.
class MeetingAudioRetention {
public:
    static constexpr std::int64_t minDeleteAfterDays = 1;
    static constexpr std::int64_t maxDeleteAfterDays = 365;
    static constexpr std::int64_t defaultDeleteAfterDays = 30;

    [[nodiscard]] static MeetingAudioRetention keepForever() { return {MeetingAudioRetentionMode::keepForever, 0}; }
    [[nodiscard]] static MeetingAudioRetention deleteImmediately() {
        return {MeetingAudioRetentionMode::deleteImmediately, 0};
    }
    // Keeps the day count as given; readers normalise it.
    [[nodiscard]] static MeetingAudioRetention deleteAfter(std::int64_t days) {
        return {MeetingAudioRetentionMode::deleteAfterDays, days};
    }
    // The days are normalised for `deleteAfterDays` and ignored otherwise.
    [[nodiscard]] static MeetingAudioRetention make(MeetingAudioRetentionMode mode, std::int64_t days);

    [[nodiscard]] static std::int64_t normalizedDeleteAfterDays(std::int64_t days);
    [[nodiscard]] static bool isValidDeleteAfterDays(std::int64_t days);

    // A value typed by a user ("keep", "off", "delete-after-7-days", "7d", "14", ...).
    [[nodiscard]] static std::optional<MeetingAudioRetention> parseConfigurationValue(std::string_view value);

    [[nodiscard]] MeetingAudioRetentionMode mode() const { return mode_; }
    // The normalised day count (30 for the two other modes).
    [[nodiscard]] std::int64_t deleteAfterDays() const;
    // The day count as given, for `deleteAfterDays`.
    [[nodiscard]] std::int64_t rawDays() const { return days_; }
    [[nodiscard]] bool shouldSaveFreshAudio() const { return mode_ != MeetingAudioRetentionMode::deleteImmediately; }
    [[nodiscard]] bool automaticallyDeletesAudio() const { return mode_ != MeetingAudioRetentionMode::keepForever; }
    [[nodiscard]] std::string_view storageRawValue() const { return rawValue(mode_); }
    [[nodiscard]] std::string configurationValue() const;

    bool operator==(const MeetingAudioRetention& other) const {
        return mode_ == other.mode_ && (mode_ != MeetingAudioRetentionMode::deleteAfterDays || days_ == other.days_);
    }

private:
    MeetingAudioRetention(MeetingAudioRetentionMode mode, std::int64_t days) : mode_(mode), days_(days) {}

    MeetingAudioRetentionMode mode_;
    std::int64_t days_;
};

// ---------------------------------------------------------------- voice return phrases

namespace VoiceReturnTriggerPhrases {
inline constexpr std::string_view defaultTrigger = "press return";
// Trimmed, blanks dropped, case-insensitive repeats dropped (first form wins), order kept.
[[nodiscard]] std::vector<std::string> normalized(const std::vector<std::string>& phrases);
// The normalised list, or the one default phrase when it is empty.
[[nodiscard]] std::vector<std::string> normalizedOrDefault(const std::vector<std::string>& phrases);
}  // namespace VoiceReturnTriggerPhrases

}  // namespace tolvane
