#pragma once
// The runtime preferences of the shared domain "com.tolvane.Tolvane", which the
// desktop shell and the command line read and write alike.
//
// Nothing is cached: every read goes to the domain, so a value written by
// another process is seen at the next read. Reading never fails: an absent
// key, a value of the wrong type or an unrecognised string reads as the
// key's default. Booleans are strict (only a stored Boolean counts) except
// "voiceReturnEnabled", "keepDictationOnClipboard" and
// "hasCompletedFirstDictation", which are lenient. Reads that migrate legacy
// values write them back: `meetingAudioRetention` / `shouldSaveMeetingAudio`.
// The formatter prompts and the meeting output-language policy are read by
// the areas that use them (core/llm's AIFormatterPromptTemplates, which also
// migrates the dictation prompt, and core/prompts'
// MeetingAIOutputLanguagePolicy) under the keys below.

#include "core/foundation/PreferenceValueTypes.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"

#include "platform/preferences/PreferencesDomain.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class AppRuntimePreferencesProtocol {
public:
    virtual ~AppRuntimePreferencesProtocol() = default;

    [[nodiscard]] virtual DictationProcessingMode processingMode() const = 0;
    [[nodiscard]] virtual bool spokenPunctuationEnabled() const = 0;
    [[nodiscard]] virtual DictationInsertionStyle dictationInsertionStyle() const = 0;
    [[nodiscard]] virtual bool removeUmFiller() const = 0;
    [[nodiscard]] virtual std::vector<std::string> voiceReturnTriggers() const = 0;
    [[nodiscard]] virtual std::optional<std::string> voiceReturnTrigger() const = 0;
    [[nodiscard]] virtual bool shouldSaveAudioRecordings() const = 0;
    [[nodiscard]] virtual bool shouldSaveDictationHistory() const = 0;
    [[nodiscard]] virtual bool shouldSaveTranscriptionAudio() const = 0;
    [[nodiscard]] virtual MeetingAudioRetention meetingAudioRetention() const = 0;
    [[nodiscard]] virtual bool shouldSaveMeetingAudio() const = 0;
    [[nodiscard]] virtual bool shouldAutoGenerateMeetingTitles() const = 0;
    [[nodiscard]] virtual YouTubeAudioQuality youtubeAudioQuality() const = 0;
    [[nodiscard]] virtual bool shouldDiarize() const = 0;
    [[nodiscard]] virtual bool shouldDiarizeMeetings() const = 0;
    [[nodiscard]] virtual bool meetingLiveTranscriptionEnabled() const = 0;
    [[nodiscard]] virtual bool aiFormatterEnabled() const = 0;
    [[nodiscard]] virtual bool aiFormatterEnabledForDictation() const = 0;
    [[nodiscard]] virtual bool aiFormatterEnabledForTranscriptions() const = 0;
    [[nodiscard]] virtual TranscriptAIContextMode transcriptAIContextMode() const = 0;
    [[nodiscard]] virtual std::optional<std::string> selectedMicrophoneDeviceUID() const = 0;
    [[nodiscard]] virtual MeetingAudioSourceMode meetingAudioSourceMode() const = 0;
    [[nodiscard]] virtual bool startMeetingsMuted() const = 0;
    [[nodiscard]] virtual bool shouldShowMeetingRecordingPill() const = 0;
    [[nodiscard]] virtual bool openAppAfterMeetingEnd() const = 0;
    [[nodiscard]] virtual bool notifyOnMeetingEnd() const = 0;
    [[nodiscard]] virtual bool pauseMediaDuringDictation() const = 0;
    [[nodiscard]] virtual bool playDictationCaptureSounds() const = 0;
    [[nodiscard]] virtual bool escapeCancelsDictation() const = 0;
    [[nodiscard]] virtual bool preserveDiscardedDictations() const = 0;
    [[nodiscard]] virtual bool instantDictationEnabled() const = 0;
    [[nodiscard]] virtual bool customVocabularyRecognitionBoostingEnabled() const = 0;
    [[nodiscard]] virtual bool showLiveDictationPreview() const = 0;
    [[nodiscard]] virtual DictationPreviewTextSize dictationPreviewTextSize() const = 0;
    [[nodiscard]] virtual DictationUndoCountdown dictationUndoCountdown() const = 0;
    [[nodiscard]] virtual bool shouldKeepDictationOnClipboard() const = 0;
    [[nodiscard]] virtual bool dictationStreamingCursorEnabled() const = 0;
    [[nodiscard]] virtual bool hasCompletedFirstDictation() const = 0;
    // True when this call recorded the first completed dictation.
    virtual bool markFirstDictationCompleted() = 0;
};

class UserDefaultsAppRuntimePreferences final : public AppRuntimePreferencesProtocol {
public:
    // Keys.
    static constexpr std::string_view processingModeKey = "processingMode";
    static constexpr std::string_view spokenPunctuationEnabledKey = "spokenPunctuationEnabled";
    static constexpr std::string_view dictationInsertionStyleKey = "dictationInsertionStyle";
    static constexpr std::string_view removeUmFillerKey = "removeUmFiller";
    static constexpr std::string_view saveDictationHistoryKey = "saveDictationHistory";
    static constexpr std::string_view saveAudioRecordingsKey = "saveAudioRecordings";
    static constexpr std::string_view pauseMediaDuringDictationKey = "pauseMediaDuringDictation";
    static constexpr std::string_view playDictationCaptureSoundsKey = "playDictationCaptureSounds";
    static constexpr std::string_view escapeCancelsDictationKey = "escapeCancelsDictation";
    static constexpr std::string_view preserveDiscardedDictationsKey = "preserveDiscardedDictations";
    static constexpr std::string_view instantDictationEnabledKey = "instantDictationEnabled";
    static constexpr std::string_view customVocabularyRecognitionBoostingEnabledKey =
        "customVocabularyRecognitionBoostingEnabled";
    static constexpr std::string_view showLiveDictationPreviewKey = "showLiveDictationPreview";
    static constexpr std::string_view dictationPreviewTextSizeKey = "dictationPreviewTextSize";
    static constexpr std::string_view dictationUndoCountdownKey = "dictationUndoCountdown";
    static constexpr std::string_view keepDictationOnClipboardKey = "keepDictationOnClipboard";
    static constexpr std::string_view dictationStreamingCursorEnabledKey = "dictationStreamingCursorEnabled";
    static constexpr std::string_view hasCompletedFirstDictationKey = "hasCompletedFirstDictation";
    static constexpr std::string_view dictationOverlayPlacementKey = "dictationOverlayPlacement";
    static constexpr std::string_view voiceReturnEnabledKey = "voiceReturnEnabled";
    static constexpr std::string_view voiceReturnTriggersKey = "voiceReturnTriggers";
    static constexpr std::string_view voiceReturnTriggerKey = "voiceReturnTrigger";
    static constexpr std::string_view saveTranscriptionAudioKey = "saveTranscriptionAudio";
    static constexpr std::string_view meetingAudioRetentionKey = "meetingAudioRetention";
    static constexpr std::string_view meetingAudioRetentionDeleteAfterDaysKey = "meetingAudioRetentionDeleteAfterDays";
    static constexpr std::string_view saveMeetingAudioKey = "saveMeetingAudio";
    static constexpr std::string_view lastMeetingAudioRetentionSweepAtKey = "lastMeetingAudioRetentionSweepAt";
    static constexpr std::string_view speakerDiarizationKey = "speakerDiarization";
    static constexpr std::string_view meetingSpeakerDiarizationKey = "meetingSpeakerDiarization";
    static constexpr std::string_view rememberSpeakersKey = "rememberSpeakers";
    static constexpr std::string_view voiceprintConsentAcknowledgedAtKey = "voiceprintConsentAcknowledgedAt";
    static constexpr std::string_view aiFormatterEnabledKey = "aiFormatterEnabled";
    static constexpr std::string_view aiFormatterEnabledForDictationKey = "aiFormatterEnabledForDictation";
    static constexpr std::string_view aiFormatterEnabledForTranscriptionsKey = "aiFormatterEnabledForTranscriptions";
    static constexpr std::string_view aiFormatterPromptKey = "aiFormatterPrompt";
    static constexpr std::string_view aiFormatterDictationPromptKey = "aiFormatterDictationPrompt";
    static constexpr std::string_view aiFormatterSmartDefaultsEnabledKey = "aiFormatterSmartDefaultsEnabled";
    static constexpr std::string_view aiFormatterDisabledSmartDefaultCategoriesKey =
        "aiFormatterDisabledSmartDefaultCategories";
    static constexpr std::string_view transcriptAIContextModeKey = "transcriptAIContextMode";
    static constexpr std::string_view meetingAIOutputLanguagePolicyKey = "meetingAIOutputLanguagePolicy";
    static constexpr std::string_view autoGenerateMeetingTitlesKey = "autoGenerateMeetingTitles";
    static constexpr std::string_view meetingLiveTranscriptionEnabledKey = "meetingLiveTranscriptionEnabled";
    static constexpr std::string_view meetingAudioSourceModeKey = "meetingAudioSourceMode";
    static constexpr std::string_view selectedMicrophoneDeviceUIDKey = "selectedMicrophoneDeviceUID";
    static constexpr std::string_view startMeetingsMutedKey = "startMeetingsMuted";
    static constexpr std::string_view showMeetingRecordingPillKey = "showMeetingRecordingPill";
    static constexpr std::string_view openAppAfterMeetingEndKey = "openAppAfterMeetingEnd";
    static constexpr std::string_view notifyOnMeetingEndKey = "notifyOnMeetingEnd";
    static constexpr std::string_view meetingURLControlEnabledKey = "meetingURLControlEnabled";
    static constexpr std::string_view meetingAutoStopEnabledKey = "meetingAutoStopEnabled";
    static constexpr std::string_view youtubeAudioQualityKey = "youtubeAudioQuality";
    static constexpr std::string_view hiddenMenuBarTransformIDsKey = "hiddenMenuBarTransformIDs";
    static constexpr std::string_view showIdlePillKey = "showIdlePill";
    static constexpr std::string_view showDiscoverKey = "showDiscover";
    static constexpr std::string_view silenceAutoStopKey = "silenceAutoStop";
    static constexpr std::string_view silenceDelayKey = "silenceDelay";
    static constexpr std::string_view notifyOnTranscriptionCompleteKey = "notifyOnTranscriptionComplete";
    static constexpr std::string_view transcriptFontScaleKey = "com.tolvane.transcriptFontScale";

    // Defaults.
    static constexpr std::string_view defaultVoiceReturnTrigger = "press return";
    static constexpr bool defaultRemoveUmFiller = true;
    static constexpr bool defaultSpeakerDiarizationEnabled = true;
    static constexpr bool defaultMeetingSpeakerDiarizationEnabled = true;
    static constexpr bool defaultMeetingLiveTranscriptionEnabled = true;
    static constexpr bool defaultRememberSpeakersEnabled = false;

    explicit UserDefaultsAppRuntimePreferences(platform::PreferencesDomain defaults);

    [[nodiscard]] const platform::PreferencesDomain& defaults() const { return defaults_; }

    [[nodiscard]] DictationProcessingMode processingMode() const override;
    [[nodiscard]] bool spokenPunctuationEnabled() const override;
    [[nodiscard]] DictationInsertionStyle dictationInsertionStyle() const override;
    [[nodiscard]] bool removeUmFiller() const override;
    [[nodiscard]] std::vector<std::string> voiceReturnTriggers() const override;
    [[nodiscard]] std::optional<std::string> voiceReturnTrigger() const override;
    [[nodiscard]] bool shouldSaveAudioRecordings() const override;
    [[nodiscard]] bool shouldSaveDictationHistory() const override;
    [[nodiscard]] bool shouldSaveTranscriptionAudio() const override;
    [[nodiscard]] MeetingAudioRetention meetingAudioRetention() const override;
    [[nodiscard]] bool shouldSaveMeetingAudio() const override;
    [[nodiscard]] bool shouldAutoGenerateMeetingTitles() const override;
    [[nodiscard]] YouTubeAudioQuality youtubeAudioQuality() const override;
    [[nodiscard]] bool shouldDiarize() const override;
    [[nodiscard]] bool shouldDiarizeMeetings() const override;
    [[nodiscard]] bool meetingLiveTranscriptionEnabled() const override;
    [[nodiscard]] bool aiFormatterEnabled() const override;
    [[nodiscard]] bool aiFormatterEnabledForDictation() const override;
    [[nodiscard]] bool aiFormatterEnabledForTranscriptions() const override;
    [[nodiscard]] TranscriptAIContextMode transcriptAIContextMode() const override;
    [[nodiscard]] std::optional<std::string> selectedMicrophoneDeviceUID() const override;
    [[nodiscard]] MeetingAudioSourceMode meetingAudioSourceMode() const override;
    [[nodiscard]] bool startMeetingsMuted() const override;
    [[nodiscard]] bool shouldShowMeetingRecordingPill() const override;
    [[nodiscard]] bool openAppAfterMeetingEnd() const override;
    [[nodiscard]] bool notifyOnMeetingEnd() const override;
    [[nodiscard]] bool pauseMediaDuringDictation() const override;
    [[nodiscard]] bool playDictationCaptureSounds() const override;
    [[nodiscard]] bool escapeCancelsDictation() const override;
    [[nodiscard]] bool preserveDiscardedDictations() const override;
    [[nodiscard]] bool instantDictationEnabled() const override;
    [[nodiscard]] bool customVocabularyRecognitionBoostingEnabled() const override;
    [[nodiscard]] bool showLiveDictationPreview() const override;
    [[nodiscard]] DictationPreviewTextSize dictationPreviewTextSize() const override;
    [[nodiscard]] DictationUndoCountdown dictationUndoCountdown() const override;
    [[nodiscard]] bool shouldKeepDictationOnClipboard() const override;
    [[nodiscard]] bool dictationStreamingCursorEnabled() const override;
    [[nodiscard]] bool hasCompletedFirstDictation() const override;
    bool markFirstDictationCompleted() override;

    // Class-level readers and writers for callers that hold only a domain.
    using Domain = platform::PreferencesDomain;
    [[nodiscard]] static std::vector<std::string> voiceReturnTriggerList(const Domain& defaults);
    [[nodiscard]] static std::vector<std::string> normalizedVoiceReturnTriggers(const std::vector<std::string>& list);
    [[nodiscard]] static bool speakerDiarizationEnabled(const Domain& defaults);
    [[nodiscard]] static bool meetingSpeakerDiarizationEnabled(const Domain& defaults);
    [[nodiscard]] static bool meetingLiveTranscriptionEnabled(const Domain& defaults);
    [[nodiscard]] static bool spokenPunctuationEnabled(const Domain& defaults);
    [[nodiscard]] static bool removeUmFiller(const Domain& defaults);
    [[nodiscard]] static bool startMeetingsMuted(const Domain& defaults);
    [[nodiscard]] static bool playDictationCaptureSounds(const Domain& defaults);
    [[nodiscard]] static bool escapeCancelsDictation(const Domain& defaults);
    [[nodiscard]] static bool preserveDiscardedDictations(const Domain& defaults);
    [[nodiscard]] static bool showMeetingRecordingPill(const Domain& defaults);
    [[nodiscard]] static bool openAppAfterMeetingEnd(const Domain& defaults);
    [[nodiscard]] static bool notifyOnMeetingEnd(const Domain& defaults);
    [[nodiscard]] static bool meetingURLControlEnabled(const Domain& defaults);
    [[nodiscard]] static bool rememberSpeakersEnabled(const Domain& defaults, const std::vector<std::string>& arguments);
    [[nodiscard]] static std::optional<Date> voiceprintConsentAcknowledgedAt(const Domain& defaults);
    // The stored day count when it lies in 1...365, else 30.
    [[nodiscard]] static std::int64_t meetingAudioRetentionDeleteAfterDays(const Domain& defaults);
    // Migrates from the legacy "saveMeetingAudio" when the stored value is not
    // recognised, and writes the migrated value back when `persistMigration`.
    [[nodiscard]] static MeetingAudioRetention meetingAudioRetention(const Domain& defaults, bool persistMigration);
    static void saveMeetingAudioRetention(const MeetingAudioRetention& retention, const Domain& defaults);
    // A write made while reading (a migration): reading never fails, so a
    // failed write is logged ("preference_migration_write_failed" with the
    // key) and the value read is still answered.
    static void migrationWrite(std::string_view key, const std::function<void()>& write);
    [[nodiscard]] static std::set<UUID> hiddenMenuBarTransformIDs(const Domain& defaults);
    [[nodiscard]] static bool isTransformVisibleInMenuBar(const UUID& transformID, const Domain& defaults);
    static void setTransformVisibleInMenuBar(const UUID& transformID, bool visible, const Domain& defaults);

private:
    platform::PreferencesDomain defaults_;
};

}  // namespace tolvane
