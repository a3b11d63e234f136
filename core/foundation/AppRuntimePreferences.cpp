#include "core/foundation/AppRuntimePreferences.hpp"

#include "core/foundation/AppFeatures.hpp"

#include "platform/log/Logger.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <exception>

namespace tolvane {

namespace {

using Self = UserDefaultsAppRuntimePreferences;

bool strictBool(const platform::PreferencesDomain& defaults, std::string_view key, bool fallback) {
    return defaults.boolValue(key).value_or(fallback);
}

const platform::Logger& appRuntimePreferencesLogger() {
    static const platform::Logger instance("com.tolvane.core", "AppRuntimePreferences");
    return instance;
}

}  // namespace

void Self::migrationWrite(std::string_view key, const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& error) {
        appRuntimePreferencesLogger().error("preference_migration_write_failed",
                       {{"key", key}, {"error", platform::privateValue(std::string_view(error.what()))}});
    }
}

UserDefaultsAppRuntimePreferences::UserDefaultsAppRuntimePreferences(platform::PreferencesDomain defaults)
    : defaults_(std::move(defaults)) {}

// ---------------------------------------------------------------- properties

DictationProcessingMode Self::processingMode() const {
    if (auto stored = defaults_.stringValue(processingModeKey)) {
        if (auto mode = fromRaw<DictationProcessingMode>(*stored)) return *mode;
    }
    return DictationProcessingMode::raw;
}

bool Self::spokenPunctuationEnabled() const { return spokenPunctuationEnabled(defaults_); }
DictationInsertionStyle Self::dictationInsertionStyle() const { return currentDictationInsertionStyle(defaults_); }
bool Self::removeUmFiller() const { return removeUmFiller(defaults_); }

std::vector<std::string> Self::voiceReturnTriggers() const {
    if (!defaults_.lenientBool(voiceReturnEnabledKey)) return {};
    return voiceReturnTriggerList(defaults_);
}

std::optional<std::string> Self::voiceReturnTrigger() const {
    auto triggers = voiceReturnTriggers();
    if (triggers.empty()) return std::nullopt;
    return triggers.front();
}

bool Self::shouldSaveAudioRecordings() const { return strictBool(defaults_, saveAudioRecordingsKey, true); }
bool Self::shouldSaveDictationHistory() const { return strictBool(defaults_, saveDictationHistoryKey, true); }
bool Self::shouldSaveTranscriptionAudio() const { return strictBool(defaults_, saveTranscriptionAudioKey, true); }
MeetingAudioRetention Self::meetingAudioRetention() const { return meetingAudioRetention(defaults_, true); }

bool Self::shouldSaveMeetingAudio() const {
    return meetingAudioRetention().mode() != MeetingAudioRetentionMode::deleteImmediately;
}

bool Self::shouldAutoGenerateMeetingTitles() const { return strictBool(defaults_, autoGenerateMeetingTitlesKey, true); }
YouTubeAudioQuality Self::youtubeAudioQuality() const { return currentYouTubeAudioQuality(defaults_); }
bool Self::shouldDiarize() const { return speakerDiarizationEnabled(defaults_); }
bool Self::shouldDiarizeMeetings() const { return meetingSpeakerDiarizationEnabled(defaults_); }
bool Self::meetingLiveTranscriptionEnabled() const { return meetingLiveTranscriptionEnabled(defaults_); }
bool Self::aiFormatterEnabled() const { return strictBool(defaults_, aiFormatterEnabledKey, false); }
bool Self::aiFormatterEnabledForDictation() const {
    return strictBool(defaults_, aiFormatterEnabledForDictationKey, false);
}
bool Self::aiFormatterEnabledForTranscriptions() const {
    return strictBool(defaults_, aiFormatterEnabledForTranscriptionsKey, false);
}

TranscriptAIContextMode Self::transcriptAIContextMode() const { return currentTranscriptAIContextMode(defaults_); }

std::optional<std::string> Self::selectedMicrophoneDeviceUID() const {
    auto stored = defaults_.stringValue(selectedMicrophoneDeviceUIDKey);
    if (!stored) return std::nullopt;
    std::string trimmed = platform::trimmed(*stored);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

MeetingAudioSourceMode Self::meetingAudioSourceMode() const { return currentMeetingAudioSourceMode(defaults_); }
bool Self::startMeetingsMuted() const { return startMeetingsMuted(defaults_); }
bool Self::shouldShowMeetingRecordingPill() const { return showMeetingRecordingPill(defaults_); }
bool Self::openAppAfterMeetingEnd() const { return openAppAfterMeetingEnd(defaults_); }
bool Self::notifyOnMeetingEnd() const { return notifyOnMeetingEnd(defaults_); }
bool Self::pauseMediaDuringDictation() const { return strictBool(defaults_, pauseMediaDuringDictationKey, false); }
bool Self::playDictationCaptureSounds() const { return playDictationCaptureSounds(defaults_); }
bool Self::escapeCancelsDictation() const { return escapeCancelsDictation(defaults_); }
bool Self::preserveDiscardedDictations() const { return preserveDiscardedDictations(defaults_); }
bool Self::instantDictationEnabled() const { return strictBool(defaults_, instantDictationEnabledKey, false); }
bool Self::customVocabularyRecognitionBoostingEnabled() const {
    return strictBool(defaults_, customVocabularyRecognitionBoostingEnabledKey, false);
}
bool Self::showLiveDictationPreview() const { return strictBool(defaults_, showLiveDictationPreviewKey, true); }
DictationPreviewTextSize Self::dictationPreviewTextSize() const { return currentDictationPreviewTextSize(defaults_); }
DictationUndoCountdown Self::dictationUndoCountdown() const { return currentDictationUndoCountdown(defaults_); }
bool Self::shouldKeepDictationOnClipboard() const { return defaults_.lenientBool(keepDictationOnClipboardKey); }
bool Self::dictationStreamingCursorEnabled() const {
    return strictBool(defaults_, dictationStreamingCursorEnabledKey, false);
}
bool Self::hasCompletedFirstDictation() const { return defaults_.lenientBool(hasCompletedFirstDictationKey); }

bool Self::markFirstDictationCompleted() {
    if (defaults_.lenientBool(hasCompletedFirstDictationKey)) return false;
    defaults_.set(hasCompletedFirstDictationKey, true);
    return true;
}

// ---------------------------------------------------------------- class-level members

std::vector<std::string> Self::voiceReturnTriggerList(const Domain& defaults) {
    auto list = VoiceReturnTriggerPhrases::normalized(defaults.stringArrayValue(voiceReturnTriggersKey).value_or(
        std::vector<std::string>{}));
    if (!list.empty()) return list;
    if (auto legacy = defaults.stringValue(voiceReturnTriggerKey)) {
        list = VoiceReturnTriggerPhrases::normalized({*legacy});
        if (!list.empty()) return list;
    }
    return {std::string(defaultVoiceReturnTrigger)};
}

std::vector<std::string> Self::normalizedVoiceReturnTriggers(const std::vector<std::string>& list) {
    return VoiceReturnTriggerPhrases::normalized(list);
}

bool Self::speakerDiarizationEnabled(const Domain& defaults) {
    return strictBool(defaults, speakerDiarizationKey, defaultSpeakerDiarizationEnabled);
}
bool Self::meetingSpeakerDiarizationEnabled(const Domain& defaults) {
    return strictBool(defaults, meetingSpeakerDiarizationKey, defaultMeetingSpeakerDiarizationEnabled);
}
bool Self::meetingLiveTranscriptionEnabled(const Domain& defaults) {
    return strictBool(defaults, meetingLiveTranscriptionEnabledKey, defaultMeetingLiveTranscriptionEnabled);
}
bool Self::spokenPunctuationEnabled(const Domain& defaults) {
    return strictBool(defaults, spokenPunctuationEnabledKey, true);
}
bool Self::removeUmFiller(const Domain& defaults) { return strictBool(defaults, removeUmFillerKey, defaultRemoveUmFiller); }
bool Self::startMeetingsMuted(const Domain& defaults) { return strictBool(defaults, startMeetingsMutedKey, false); }
bool Self::playDictationCaptureSounds(const Domain& defaults) {
    return strictBool(defaults, playDictationCaptureSoundsKey, false);
}
bool Self::escapeCancelsDictation(const Domain& defaults) { return strictBool(defaults, escapeCancelsDictationKey, true); }
bool Self::preserveDiscardedDictations(const Domain& defaults) {
    return strictBool(defaults, preserveDiscardedDictationsKey, false);
}
bool Self::showMeetingRecordingPill(const Domain& defaults) {
    return strictBool(defaults, showMeetingRecordingPillKey, true);
}
bool Self::openAppAfterMeetingEnd(const Domain& defaults) { return strictBool(defaults, openAppAfterMeetingEndKey, true); }
bool Self::notifyOnMeetingEnd(const Domain& defaults) { return strictBool(defaults, notifyOnMeetingEndKey, true); }
bool Self::meetingURLControlEnabled(const Domain& defaults) {
    return strictBool(defaults, meetingURLControlEnabledKey, false);
}

bool Self::rememberSpeakersEnabled(const Domain& defaults, const std::vector<std::string>& arguments) {
    if (!AppFeatures::isVoiceProfilesAvailable(arguments)) return false;
    return strictBool(defaults, rememberSpeakersKey, defaultRememberSpeakersEnabled);
}

std::optional<Date> Self::voiceprintConsentAcknowledgedAt(const Domain& defaults) {
    return defaults.dateValue(voiceprintConsentAcknowledgedAtKey);
}

std::int64_t Self::meetingAudioRetentionDeleteAfterDays(const Domain& defaults) {
    const auto stored = defaults.integerValue(meetingAudioRetentionDeleteAfterDaysKey);
    if (!stored) return MeetingAudioRetention::defaultDeleteAfterDays;
    return MeetingAudioRetention::normalizedDeleteAfterDays(*stored);
}

MeetingAudioRetention Self::meetingAudioRetention(const Domain& defaults, bool persistMigration) {
    const auto stored = defaults.stringValue(meetingAudioRetentionKey);
    if (stored) {
        if (auto mode = fromRaw<MeetingAudioRetentionMode>(*stored)) {
            switch (*mode) {
                case MeetingAudioRetentionMode::keepForever: return MeetingAudioRetention::keepForever();
                case MeetingAudioRetentionMode::deleteImmediately: return MeetingAudioRetention::deleteImmediately();
                case MeetingAudioRetentionMode::deleteAfterDays:
                    return MeetingAudioRetention::deleteAfter(meetingAudioRetentionDeleteAfterDays(defaults));
            }
        }
    }
    const auto legacy = defaults.boolValue(saveMeetingAudioKey);
    const MeetingAudioRetention migrated = (legacy && !*legacy) ? MeetingAudioRetention::deleteImmediately()
                                                                : MeetingAudioRetention::keepForever();
    if (persistMigration) {
        migrationWrite(meetingAudioRetentionKey, [&] { saveMeetingAudioRetention(migrated, defaults); });
    }
    return migrated;
}

void Self::saveMeetingAudioRetention(const MeetingAudioRetention& retention, const Domain& defaults) {
    Domain domain = defaults;
    domain.set(meetingAudioRetentionKey, std::string(retention.storageRawValue()));
    if (retention.mode() == MeetingAudioRetentionMode::deleteAfterDays) {
        domain.set(meetingAudioRetentionDeleteAfterDaysKey,
                   MeetingAudioRetention::normalizedDeleteAfterDays(retention.rawDays()));
    } else if (!domain.object(meetingAudioRetentionDeleteAfterDaysKey)) {
        domain.set(meetingAudioRetentionDeleteAfterDaysKey, MeetingAudioRetention::defaultDeleteAfterDays);
    }
    domain.set(saveMeetingAudioKey, retention.mode() != MeetingAudioRetentionMode::deleteImmediately);
}

std::set<UUID> Self::hiddenMenuBarTransformIDs(const Domain& defaults) {
    std::set<UUID> ids;
    for (const std::string& entry : defaults.stringArrayValue(hiddenMenuBarTransformIDsKey).value_or(
             std::vector<std::string>{})) {
        if (auto id = UUID::fromString(entry)) ids.insert(*id);
    }
    return ids;
}

bool Self::isTransformVisibleInMenuBar(const UUID& transformID, const Domain& defaults) {
    return !hiddenMenuBarTransformIDs(defaults).contains(transformID);
}

void Self::setTransformVisibleInMenuBar(const UUID& transformID, bool visible, const Domain& defaults) {
    std::set<UUID> ids = hiddenMenuBarTransformIDs(defaults);
    if (visible) {
        ids.erase(transformID);
    } else {
        ids.insert(transformID);
    }
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const UUID& id : ids) texts.push_back(id.uuidString());
    std::sort(texts.begin(), texts.end());
    platform::PreferenceArray array;
    for (std::string& text : texts) array.emplace_back(std::move(text));
    Domain domain = defaults;
    domain.set(hiddenMenuBarTransformIDsKey, platform::PreferenceValue(std::move(array)));
}

}  // namespace tolvane
