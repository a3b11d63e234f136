#include "core/telemetry/TelemetryVocabulary.hpp"

#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tolvane {

namespace {

template <class E, std::size_t N>
std::optional<E> fromRawIn(const std::array<E, N>& cases, std::string_view raw) {
    for (E value : cases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(TelemetryEventName value) {
    switch (value) {
        case TelemetryEventName::appLaunched: return "app_launched";
        case TelemetryEventName::appQuit: return "app_quit";
        case TelemetryEventName::dictationStarted: return "dictation_started";
        case TelemetryEventName::dictationCompleted: return "dictation_completed";
        case TelemetryEventName::firstDictationCompleted: return "first_dictation_completed";
        case TelemetryEventName::dictationCancelled: return "dictation_cancelled";
        case TelemetryEventName::dictationEmpty: return "dictation_empty";
        case TelemetryEventName::dictationFailed: return "dictation_failed";
        case TelemetryEventName::dictationOperation: return "dictation_operation";
        case TelemetryEventName::dictationInsert: return "dictation_insert";
        case TelemetryEventName::dictationFirstLoadCaptionShown: return "dictation_first_load_caption_shown";
        case TelemetryEventName::dictationFirstLoadCaptionDuration: return "dictation_first_load_caption_duration";
        case TelemetryEventName::transcriptionStarted: return "transcription_started";
        case TelemetryEventName::transcriptionCompleted: return "transcription_completed";
        case TelemetryEventName::transcriptionCancelled: return "transcription_cancelled";
        case TelemetryEventName::transcriptionFailed: return "transcription_failed";
        case TelemetryEventName::transcriptionOperation: return "transcription_operation";
        case TelemetryEventName::diarizationStarted: return "diarization_started";
        case TelemetryEventName::diarizationCompleted: return "diarization_completed";
        case TelemetryEventName::diarizationFailed: return "diarization_failed";
        case TelemetryEventName::exportUsed: return "export_used";
        case TelemetryEventName::exportFailed: return "export_failed";
        case TelemetryEventName::llmPromptResultUsed: return "llm_prompt_result_used";
        case TelemetryEventName::llmPromptResultFailed: return "llm_prompt_result_failed";
        case TelemetryEventName::llmChatUsed: return "llm_chat_used";
        case TelemetryEventName::llmChatFailed: return "llm_chat_failed";
        case TelemetryEventName::llmTransformUsed: return "llm_transform_used";
        case TelemetryEventName::llmTransformFailed: return "llm_transform_failed";
        case TelemetryEventName::transformExecuted: return "transform_executed";
        case TelemetryEventName::transformFailed: return "transform_failed";
        case TelemetryEventName::transformOperation: return "transform_operation";
        case TelemetryEventName::askMenuOpened: return "ask_menu_opened";
        case TelemetryEventName::askPromptFired: return "ask_prompt_fired";
        case TelemetryEventName::llmFormatterUsed: return "llm_formatter_used";
        case TelemetryEventName::llmFormatterFailed: return "llm_formatter_failed";
        case TelemetryEventName::llmProviderUnavailable: return "llm_provider_unavailable";
        case TelemetryEventName::llmOperation: return "llm_operation";
        case TelemetryEventName::historySearched: return "history_searched";
        case TelemetryEventName::historyReplayed: return "history_replayed";
        case TelemetryEventName::copyToClipboard: return "copy_to_clipboard";
        case TelemetryEventName::hotkeyCustomized: return "hotkey_customized";
        case TelemetryEventName::processingModeChanged: return "processing_mode_changed";
        case TelemetryEventName::customWordAdded: return "custom_word_added";
        case TelemetryEventName::customWordDeleted: return "custom_word_deleted";
        case TelemetryEventName::snippetAdded: return "snippet_added";
        case TelemetryEventName::snippetEdited: return "snippet_edited";
        case TelemetryEventName::snippetDeleted: return "snippet_deleted";
        case TelemetryEventName::keystrokeSnippetFired: return "keystroke_snippet_fired";
        case TelemetryEventName::feedbackSubmitted: return "feedback_submitted";
        case TelemetryEventName::feedbackOperation: return "feedback_operation";
        case TelemetryEventName::transcriptionDeleted: return "transcription_deleted";
        case TelemetryEventName::dictationDeleted: return "dictation_deleted";
        case TelemetryEventName::transcriptionFavorited: return "transcription_favorited";
        case TelemetryEventName::dictationUndoUsed: return "dictation_undo_used";
        case TelemetryEventName::chatConversationCreated: return "chat_conversation_created";
        case TelemetryEventName::promptCreated: return "prompt_created";
        case TelemetryEventName::promptUpdated: return "prompt_updated";
        case TelemetryEventName::promptDeleted: return "prompt_deleted";
        case TelemetryEventName::settingChanged: return "setting_changed";
        case TelemetryEventName::telemetryOptedOut: return "telemetry_opted_out";
        case TelemetryEventName::onboardingCompleted: return "onboarding_completed";
        case TelemetryEventName::onboardingStep: return "onboarding_step";
        case TelemetryEventName::permissionPrompted: return "permission_prompted";
        case TelemetryEventName::permissionGranted: return "permission_granted";
        case TelemetryEventName::permissionDenied: return "permission_denied";
        case TelemetryEventName::modelLoaded: return "model_loaded";
        case TelemetryEventName::modelDownloadStarted: return "model_download_started";
        case TelemetryEventName::modelDownloadCompleted: return "model_download_completed";
        case TelemetryEventName::modelDownloadFailed: return "model_download_failed";
        case TelemetryEventName::modelOperation: return "model_operation";
        case TelemetryEventName::speechEngineSwitchOperation: return "speech_engine_switch_operation";
        case TelemetryEventName::meetingRecordingStarted: return "meeting_recording_started";
        case TelemetryEventName::meetingRecordingCompleted: return "meeting_recording_completed";
        case TelemetryEventName::meetingRecordingCancelled: return "meeting_recording_cancelled";
        case TelemetryEventName::meetingRecordingFailed: return "meeting_recording_failed";
        case TelemetryEventName::meetingOperation: return "meeting_operation";
        case TelemetryEventName::meetingRecoveryDiscovered: return "meeting_recovery_discovered";
        case TelemetryEventName::meetingRecoveryStarted: return "meeting_recovery_started";
        case TelemetryEventName::meetingRecoveryCompleted: return "meeting_recovery_completed";
        case TelemetryEventName::meetingRecoveryDiscarded: return "meeting_recovery_discarded";
        case TelemetryEventName::meetingRecoveryFailed: return "meeting_recovery_failed";
        case TelemetryEventName::meetingAutoStopProposed: return "meeting_auto_stop_proposed";
        case TelemetryEventName::meetingAutoStopConfirmed: return "meeting_auto_stop_confirmed";
        case TelemetryEventName::meetingAutoStopVetoed: return "meeting_auto_stop_vetoed";
        case TelemetryEventName::micStallDetected: return "mic_stall_detected";
        case TelemetryEventName::audioEngineLifecycle: return "audio_engine_lifecycle";
        case TelemetryEventName::vadModelPrep: return "vad_model_prep";
        case TelemetryEventName::calendarReminderShown: return "calendar_reminder_shown";
        case TelemetryEventName::calendarAutoStartTriggered: return "calendar_auto_start_triggered";
        case TelemetryEventName::calendarAutoStartCancelled: return "calendar_auto_start_cancelled";
        case TelemetryEventName::calendarAutoStartFailed: return "calendar_auto_start_failed";
        case TelemetryEventName::sttRuntimeUnhealthy: return "stt_runtime_unhealthy";
        case TelemetryEventName::errorOccurred: return "error_occurred";
        case TelemetryEventName::crashOccurred: return "crash_occurred";
        case TelemetryEventName::cliOperation: return "cli_operation";
        case TelemetryEventName::autoSaveOperation: return "auto_save_operation";
    }
    return {};
}

std::optional<TelemetryEventName> telemetryEventNameFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryEventNames, raw);
}

std::string_view rawValue(TelemetrySettingName value) {
    switch (value) {
        case TelemetrySettingName::saveHistory: return "save_history";
        case TelemetrySettingName::audioRetention: return "audio_retention";
        case TelemetrySettingName::appAppearance: return "app_appearance";
        case TelemetrySettingName::menuBarOnly: return "menu_bar_only";
        case TelemetrySettingName::menuBarIcon: return "menu_bar_icon";
        case TelemetrySettingName::hidePill: return "hide_pill";
        case TelemetrySettingName::overlayPlacement: return "overlay_placement";
        case TelemetrySettingName::saveTranscriptionAudio: return "save_transcription_audio";
        case TelemetrySettingName::saveMeetingAudio: return "save_meeting_audio";
        case TelemetrySettingName::meetingAudioRetention: return "meeting_audio_retention";
        case TelemetrySettingName::youtubeAudioQuality: return "youtube_audio_quality";
        case TelemetrySettingName::speakerDiarization: return "speaker_diarization";
        case TelemetrySettingName::meetingSpeakerDiarization: return "meeting_speaker_diarization";
        case TelemetrySettingName::meetingLiveTranscriptionEnabled: return "meeting_live_transcription_enabled";
        case TelemetrySettingName::rememberSpeakers: return "remember_speakers";
        case TelemetrySettingName::parakeetModelVariant: return "parakeet_model_variant";
        case TelemetrySettingName::nemotronModelVariant: return "nemotron_model_variant";
        case TelemetrySettingName::transcriptionSpeechEngine: return "transcription_speech_engine";
        case TelemetrySettingName::whisperDefaultLanguage: return "whisper_default_language";
        case TelemetrySettingName::cohereLanguage: return "cohere_language";
        case TelemetrySettingName::cohereComputePolicy: return "cohere_compute_policy";
        case TelemetrySettingName::autoSave: return "auto_save";
        case TelemetrySettingName::meetingAutoSave: return "meeting_auto_save";
        case TelemetrySettingName::meetingHotkey: return "meeting_hotkey";
        case TelemetrySettingName::fileTranscriptionHotkey: return "file_transcription_hotkey";
        case TelemetrySettingName::youtubeTranscriptionHotkey: return "youtube_transcription_hotkey";
        case TelemetrySettingName::microphoneSelection: return "microphone_selection";
        case TelemetrySettingName::meetingAudioSourceMode: return "meeting_audio_source_mode";
        case TelemetrySettingName::startMeetingsMuted: return "start_meetings_muted";
        case TelemetrySettingName::meetingRecordingPill: return "meeting_recording_pill";
        case TelemetrySettingName::meetingAutoStop: return "meeting_auto_stop";
        case TelemetrySettingName::openAppAfterMeetingEnd: return "open_app_after_meeting_end";
        case TelemetrySettingName::notifyOnMeetingEnd: return "notify_on_meeting_end";
        case TelemetrySettingName::pauseMediaDuringDictation: return "pause_media_during_dictation";
        case TelemetrySettingName::playDictationCaptureSounds: return "play_dictation_capture_sounds";
        case TelemetrySettingName::escapeCancelsDictation: return "escape_cancels_dictation";
        case TelemetrySettingName::preserveDiscardedDictations: return "preserve_discarded_dictations";
        case TelemetrySettingName::instantDictation: return "instant_dictation";
        case TelemetrySettingName::liveDictationPreview: return "live_dictation_preview";
        case TelemetrySettingName::dictationUndoCountdown: return "dictation_undo_countdown";
        case TelemetrySettingName::dictationInsertionStyle: return "dictation_insertion_style";
        case TelemetrySettingName::spokenPunctuation: return "spoken_punctuation";
        case TelemetrySettingName::removeUmFiller: return "remove_um_filler";
        case TelemetrySettingName::transcriptionCompletionNotification: return "transcription_completion_notification";
        case TelemetrySettingName::launchAtLogin: return "launch_at_login";
        case TelemetrySettingName::silenceAutoStop: return "silence_auto_stop";
        case TelemetrySettingName::keepDictationOnClipboard: return "keep_dictation_on_clipboard";
        case TelemetrySettingName::streamingCursor: return "streaming_cursor";
        case TelemetrySettingName::voiceReturn: return "voice_return";
        case TelemetrySettingName::calendarAutoStartMode: return "calendar_auto_start_mode";
        case TelemetrySettingName::calendarReminderMinutes: return "calendar_reminder_minutes";
        case TelemetrySettingName::calendarTriggerFilter: return "calendar_trigger_filter";
        case TelemetrySettingName::calendarIncludedCalendars: return "calendar_included_calendars";
        case TelemetrySettingName::calendarEventSkip: return "calendar_event_skip";
    }
    return {};
}

std::optional<TelemetrySettingName> telemetrySettingNameFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetrySettingNames, raw);
}

std::string_view rawValue(TelemetryDictationTrigger value) {
    switch (value) {
        case TelemetryDictationTrigger::hotkey: return "hotkey";
        case TelemetryDictationTrigger::pillClick: return "pill_click";
        case TelemetryDictationTrigger::menuBar: return "menu_bar";
    }
    return {};
}

std::optional<TelemetryDictationTrigger> telemetryDictationTriggerFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryDictationTriggers, raw);
}

std::string_view rawValue(TelemetryDictationMode value) {
    switch (value) {
        case TelemetryDictationMode::hold: return "hold";
        case TelemetryDictationMode::persistent: return "persistent";
    }
    return {};
}

std::optional<TelemetryDictationMode> telemetryDictationModeFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryDictationModes, raw);
}

std::string_view rawValue(TelemetryDictationCancelReason value) {
    switch (value) {
        case TelemetryDictationCancelReason::escape: return "escape";
        case TelemetryDictationCancelReason::hotkey: return "hotkey";
        case TelemetryDictationCancelReason::ui: return "ui";
    }
    return {};
}

std::optional<TelemetryDictationCancelReason> telemetryDictationCancelReasonFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryDictationCancelReasons, raw);
}

std::string_view rawValue(TelemetryTranscriptionSource value) {
    switch (value) {
        case TelemetryTranscriptionSource::file: return "file";
        case TelemetryTranscriptionSource::youtube: return "youtube";
        case TelemetryTranscriptionSource::podcast: return "podcast";
        case TelemetryTranscriptionSource::meeting: return "meeting";
        case TelemetryTranscriptionSource::dragDrop: return "drag_drop";
    }
    return {};
}

std::optional<TelemetryTranscriptionSource> telemetryTranscriptionSourceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryTranscriptionSources, raw);
}

std::string_view rawValue(TelemetryURLPlatform value) {
    switch (value) {
        case TelemetryURLPlatform::youtube: return "youtube";
        case TelemetryURLPlatform::x: return "x";
        case TelemetryURLPlatform::vimeo: return "vimeo";
        case TelemetryURLPlatform::facebook: return "facebook";
        case TelemetryURLPlatform::tiktok: return "tiktok";
        case TelemetryURLPlatform::instagram: return "instagram";
        case TelemetryURLPlatform::applePodcasts: return "apple_podcasts";
        case TelemetryURLPlatform::soundcloud: return "soundcloud";
        case TelemetryURLPlatform::twitch: return "twitch";
        case TelemetryURLPlatform::other: return "other";
    }
    return {};
}

std::optional<TelemetryURLPlatform> telemetryURLPlatformFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryURLPlatforms, raw);
}

std::string_view rawValue(TelemetryTranscriptionStage value) {
    switch (value) {
        case TelemetryTranscriptionStage::preflight: return "preflight";
        case TelemetryTranscriptionStage::download: return "download";
        case TelemetryTranscriptionStage::audioConversion: return "audio_conversion";
        case TelemetryTranscriptionStage::stt: return "stt";
        case TelemetryTranscriptionStage::diarization: return "diarization";
        case TelemetryTranscriptionStage::postProcessing: return "post_processing";
        case TelemetryTranscriptionStage::persistence: return "persistence";
    }
    return {};
}

std::optional<TelemetryTranscriptionStage> telemetryTranscriptionStageFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryTranscriptionStages, raw);
}

std::string_view rawValue(TelemetryModelKind value) {
    switch (value) {
        case TelemetryModelKind::parakeetSTT: return "parakeet_stt";
        case TelemetryModelKind::nemotronSTT: return "nemotron_stt";
        case TelemetryModelKind::whisperSTT: return "whisper_stt";
        case TelemetryModelKind::cohereSTT: return "cohere_stt";
        case TelemetryModelKind::speakerDiarization: return "speaker_diarization";
        case TelemetryModelKind::localSpeechStack: return "local_speech_stack";
    }
    return {};
}

std::optional<TelemetryModelKind> telemetryModelKindFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryModelKinds, raw);
}

std::string_view rawValue(TelemetryModelOperationAction value) {
    switch (value) {
        case TelemetryModelOperationAction::download: return "download";
        case TelemetryModelOperationAction::warmUp: return "warm_up";
        case TelemetryModelOperationAction::repair: return "repair";
        case TelemetryModelOperationAction::clearCache: return "clear_cache";
        case TelemetryModelOperationAction::deleteModel: return "delete_model";
    }
    return {};
}

std::optional<TelemetryModelOperationAction> telemetryModelOperationActionFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryModelOperationActions, raw);
}

std::string_view rawValue(TelemetryModelOperationStage value) {
    switch (value) {
        case TelemetryModelOperationStage::preflight: return "preflight";
        case TelemetryModelOperationStage::download: return "download";
        case TelemetryModelOperationStage::load: return "load";
        case TelemetryModelOperationStage::warmUp: return "warm_up";
        case TelemetryModelOperationStage::clearCache: return "clear_cache";
        case TelemetryModelOperationStage::delete_: return "delete";
    }
    return {};
}

std::optional<TelemetryModelOperationStage> telemetryModelOperationStageFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryModelOperationStages, raw);
}

std::string_view rawValue(TelemetrySpeechEngineSwitchBlockedReason value) {
    switch (value) {
        case TelemetrySpeechEngineSwitchBlockedReason::modelNotDownloaded: return "model_not_downloaded";
        case TelemetrySpeechEngineSwitchBlockedReason::insufficientMemory: return "insufficient_memory";
        case TelemetrySpeechEngineSwitchBlockedReason::engineBusy: return "engine_busy";
        case TelemetrySpeechEngineSwitchBlockedReason::meetingActive: return "meeting_active";
        case TelemetrySpeechEngineSwitchBlockedReason::transcribing: return "transcribing";
        case TelemetrySpeechEngineSwitchBlockedReason::switchInProgress: return "switch_in_progress";
        case TelemetrySpeechEngineSwitchBlockedReason::unavailable: return "unavailable";
    }
    return {};
}

std::optional<TelemetrySpeechEngineSwitchBlockedReason> telemetrySpeechEngineSwitchBlockedReasonFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetrySpeechEngineSwitchBlockedReasons, raw);
}

std::string_view rawValue(TelemetryCopySource value) {
    switch (value) {
        case TelemetryCopySource::dictation: return "dictation";
        case TelemetryCopySource::transcription: return "transcription";
        case TelemetryCopySource::history: return "history";
        case TelemetryCopySource::meeting: return "meeting";
        case TelemetryCopySource::discover: return "discover";
    }
    return {};
}

std::optional<TelemetryCopySource> telemetryCopySourceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryCopySources, raw);
}

std::string_view rawValue(TelemetryFormatterSource value) {
    switch (value) {
        case TelemetryFormatterSource::dictation: return "dictation";
        case TelemetryFormatterSource::transcription: return "transcription";
    }
    return {};
}

std::optional<TelemetryFormatterSource> telemetryFormatterSourceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryFormatterSources, raw);
}

std::string_view rawValue(TelemetryChatSource value) {
    switch (value) {
        case TelemetryChatSource::meetingAsk: return "meeting_ask";
        case TelemetryChatSource::transcriptChat: return "transcript_chat";
    }
    return {};
}

std::optional<TelemetryChatSource> telemetryChatSourceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryChatSources, raw);
}

std::string_view rawValue(TelemetryTransformName value) {
    switch (value) {
        case TelemetryTransformName::polish: return "polish";
        case TelemetryTransformName::distill: return "distill";
        case TelemetryTransformName::decide: return "decide";
        case TelemetryTransformName::custom: return "custom";
    }
    return {};
}

std::optional<TelemetryTransformName> telemetryTransformNameFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryTransformNames, raw);
}

std::string_view rawValue(TelemetryTransformCapturePath value) {
    switch (value) {
        case TelemetryTransformCapturePath::ax: return "ax";
        case TelemetryTransformCapturePath::clipboard: return "clipboard";
    }
    return {};
}

std::optional<TelemetryTransformCapturePath> telemetryTransformCapturePathFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryTransformCapturePaths, raw);
}

std::string_view rawValue(TelemetryTransformReplacePath value) {
    switch (value) {
        case TelemetryTransformReplacePath::ax: return "ax";
        case TelemetryTransformReplacePath::clipboardPaste: return "clipboard_paste";
    }
    return {};
}

std::optional<TelemetryTransformReplacePath> telemetryTransformReplacePathFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryTransformReplacePaths, raw);
}

std::string_view rawValue(TelemetryTransformOperationStage value) {
    switch (value) {
        case TelemetryTransformOperationStage::capture: return "capture";
        case TelemetryTransformOperationStage::llm: return "llm";
        case TelemetryTransformOperationStage::replacement: return "replacement";
        case TelemetryTransformOperationStage::complete: return "complete";
    }
    return {};
}

std::optional<TelemetryTransformOperationStage> telemetryTransformOperationStageFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryTransformOperationStages, raw);
}

std::string_view rawValue(TelemetryAskPromptSource value) {
    switch (value) {
        case TelemetryAskPromptSource::emptyState: return "empty_state";
        case TelemetryAskPromptSource::menu: return "menu";
        case TelemetryAskPromptSource::followUp: return "follow_up";
    }
    return {};
}

std::optional<TelemetryAskPromptSource> telemetryAskPromptSourceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryAskPromptSources, raw);
}

std::string_view rawValue(TelemetryTransformFailureReason value) {
    switch (value) {
        case TelemetryTransformFailureReason::emptySelection: return "empty_selection";
        case TelemetryTransformFailureReason::noProvider: return "no_provider";
        case TelemetryTransformFailureReason::captureFailed: return "capture_failed";
        case TelemetryTransformFailureReason::llmFailed: return "llm_failed";
        case TelemetryTransformFailureReason::replacementFailed: return "replacement_failed";
        case TelemetryTransformFailureReason::cancelled: return "cancelled";
    }
    return {};
}

std::optional<TelemetryTransformFailureReason> telemetryTransformFailureReasonFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryTransformFailureReasons, raw);
}

std::string_view rawValue(TelemetryLLMFeature value) {
    switch (value) {
        case TelemetryLLMFeature::formatter: return "formatter";
        case TelemetryLLMFeature::promptResult: return "prompt_result";
        case TelemetryLLMFeature::chat: return "chat";
        case TelemetryLLMFeature::transform: return "transform";
        case TelemetryLLMFeature::knowledgeCard: return "knowledge_card";
    }
    return {};
}

std::optional<TelemetryLLMFeature> telemetryLLMFeatureFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryLLMFeatures, raw);
}

std::string_view rawValue(TelemetryLLMSource value) {
    switch (value) {
        case TelemetryLLMSource::dictation: return "dictation";
        case TelemetryLLMSource::transcription: return "transcription";
        case TelemetryLLMSource::meetingAsk: return "meeting_ask";
        case TelemetryLLMSource::transcriptChat: return "transcript_chat";
    }
    return {};
}

std::optional<TelemetryLLMSource> telemetryLLMSourceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryLLMSources, raw);
}

std::string_view rawValue(TelemetryMeetingRecordingTrigger value) {
    switch (value) {
        case TelemetryMeetingRecordingTrigger::manual: return "manual";
        case TelemetryMeetingRecordingTrigger::hotkey: return "hotkey";
        case TelemetryMeetingRecordingTrigger::calendarAutoStart: return "calendar_auto_start";
    }
    return {};
}

std::optional<TelemetryMeetingRecordingTrigger> telemetryMeetingRecordingTriggerFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryMeetingRecordingTriggers, raw);
}

std::string_view rawValue(TelemetryMeetingOperationTrigger value) {
    switch (value) {
        case TelemetryMeetingOperationTrigger::manual: return "manual";
        case TelemetryMeetingOperationTrigger::hotkey: return "hotkey";
        case TelemetryMeetingOperationTrigger::calendarAutoStart: return "calendar_auto_start";
        case TelemetryMeetingOperationTrigger::autoStop: return "auto_stop";
    }
    return {};
}

std::optional<TelemetryMeetingOperationTrigger> telemetryMeetingOperationTriggerFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryMeetingOperationTriggers, raw);
}

std::string_view rawValue(TelemetryMeetingAutoStopReason value) {
    switch (value) {
        case TelemetryMeetingAutoStopReason::meetingAppClosed: return "meeting_app_closed";
        case TelemetryMeetingAutoStopReason::prolongedSilence: return "prolonged_silence";
    }
    return {};
}

std::optional<TelemetryMeetingAutoStopReason> telemetryMeetingAutoStopReasonFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryMeetingAutoStopReasons, raw);
}

std::string_view rawValue(TelemetryMicStallSignature value) {
    switch (value) {
        case TelemetryMicStallSignature::micMissing: return "mic_missing";
        case TelemetryMicStallSignature::micSilent: return "mic_silent";
        case TelemetryMicStallSignature::micGap: return "mic_gap";
    }
    return {};
}

std::optional<TelemetryMicStallSignature> telemetryMicStallSignatureFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryMicStallSignatures, raw);
}

std::string_view rawValue(TelemetryMeetingOperationStage value) {
    switch (value) {
        case TelemetryMeetingOperationStage::permissions: return "permissions";
        case TelemetryMeetingOperationStage::startRecording: return "start_recording";
        case TelemetryMeetingOperationStage::recording: return "recording";
        case TelemetryMeetingOperationStage::stopRecording: return "stop_recording";
        case TelemetryMeetingOperationStage::transcription: return "transcription";
        case TelemetryMeetingOperationStage::completeTranscription: return "complete_transcription";
        case TelemetryMeetingOperationStage::cancel: return "cancel";
    }
    return {};
}

std::optional<TelemetryMeetingOperationStage> telemetryMeetingOperationStageFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryMeetingOperationStages, raw);
}

std::string_view rawValue(TelemetryMeetingRecoverySource value) {
    switch (value) {
        case TelemetryMeetingRecoverySource::launch: return "launch";
        case TelemetryMeetingRecoverySource::settings: return "settings";
    }
    return {};
}

std::optional<TelemetryMeetingRecoverySource> telemetryMeetingRecoverySourceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryMeetingRecoverySources, raw);
}

std::string_view rawValue(TelemetryVADModelPrepOutcome value) {
    switch (value) {
        case TelemetryVADModelPrepOutcome::alreadyCached: return "already_cached";
        case TelemetryVADModelPrepOutcome::prepared: return "prepared";
        case TelemetryVADModelPrepOutcome::failed: return "failed";
    }
    return {};
}

std::optional<TelemetryVADModelPrepOutcome> telemetryVADModelPrepOutcomeFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryVADModelPrepOutcomes, raw);
}

std::string_view rawValue(TelemetryPermission value) {
    switch (value) {
        case TelemetryPermission::microphone: return "microphone";
        case TelemetryPermission::accessibility: return "accessibility";
        case TelemetryPermission::screenRecording: return "screen_recording";
        case TelemetryPermission::calendar: return "calendar";
    }
    return {};
}

std::optional<TelemetryPermission> telemetryPermissionFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryPermissions, raw);
}

std::string_view rawValue(TelemetryOnboardingAction value) {
    switch (value) {
        case TelemetryOnboardingAction::viewed: return "viewed";
        case TelemetryOnboardingAction::forward: return "forward";
        case TelemetryOnboardingAction::back: return "back";
        case TelemetryOnboardingAction::jump: return "jump";
        case TelemetryOnboardingAction::completed: return "completed";
        case TelemetryOnboardingAction::dismissed: return "dismissed";
        case TelemetryOnboardingAction::engineReady: return "engine_ready";
        case TelemetryOnboardingAction::engineFailed: return "engine_failed";
        case TelemetryOnboardingAction::hotkeyConfirmed: return "hotkey_confirmed";
        case TelemetryOnboardingAction::practiceSucceeded: return "practice_succeeded";
        case TelemetryOnboardingAction::practiceSkipped: return "practice_skipped";
    }
    return {};
}

std::optional<TelemetryOnboardingAction> telemetryOnboardingActionFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryOnboardingActions, raw);
}

std::string_view rawValue(TelemetryHotkeySurface value) {
    switch (value) {
        case TelemetryHotkeySurface::dictation: return "dictation";
        case TelemetryHotkeySurface::pushToTalk: return "push_to_talk";
        case TelemetryHotkeySurface::meeting: return "meeting";
        case TelemetryHotkeySurface::fileTranscription: return "file_transcription";
        case TelemetryHotkeySurface::youtubeTranscription: return "youtube_transcription";
        case TelemetryHotkeySurface::dictationAIPolish: return "dictation_ai_polish";
    }
    return {};
}

std::optional<TelemetryHotkeySurface> telemetryHotkeySurfaceFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryHotkeySurfaces, raw);
}

std::string_view rawValue(TelemetryHotkeyKind value) {
    switch (value) {
        case TelemetryHotkeyKind::disabled: return "disabled";
        case TelemetryHotkeyKind::modifier: return "modifier";
        case TelemetryHotkeyKind::keyCode: return "key_code";
        case TelemetryHotkeyKind::chord: return "chord";
    }
    return {};
}

std::optional<TelemetryHotkeyKind> telemetryHotkeyKindFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryHotkeyKinds, raw);
}

std::string_view rawValue(TelemetryAppCategory value) {
    switch (value) {
        case TelemetryAppCategory::messaging: return "messaging";
        case TelemetryAppCategory::email: return "email";
        case TelemetryAppCategory::browser: return "browser";
        case TelemetryAppCategory::notes: return "notes";
        case TelemetryAppCategory::docs: return "docs";
        case TelemetryAppCategory::code: return "code";
        case TelemetryAppCategory::terminal: return "terminal";
        case TelemetryAppCategory::other: return "other";
    }
    return {};
}

std::optional<TelemetryAppCategory> telemetryAppCategoryFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryAppCategories, raw);
}

std::string_view rawValue(TelemetryActivationWindow value) {
    switch (value) {
        case TelemetryActivationWindow::underMinute: return "under_1m";
        case TelemetryActivationWindow::underHour: return "under_1h";
        case TelemetryActivationWindow::underDay: return "under_1d";
        case TelemetryActivationWindow::underWeek: return "under_1w";
        case TelemetryActivationWindow::overWeek: return "over_1w";
        case TelemetryActivationWindow::unknown: return "unknown";
    }
    return {};
}

std::optional<TelemetryActivationWindow> telemetryActivationWindowFromRaw(std::string_view raw) {
    return fromRawIn(allTelemetryActivationWindows, raw);
}

// ---------------------------------------------------------------- derivations

namespace {

using IdentifierSet = std::unordered_set<std::string_view>;

struct CategorySets {
    IdentifierSet browser{"com.apple.safari", "com.apple.safaritechnologypreview", "org.mozilla.firefox",
                          "org.mozilla.firefoxdeveloperedition", "com.microsoft.edgemac", "com.brave.browser",
                          "company.thebrowser.browser", "company.thebrowser.dia", "com.operasoftware.opera",
                          "com.vivaldi.vivaldi"};
    IdentifierSet messaging{"com.tinyspeck.slackmacgap", "com.apple.ichat", "com.apple.mobilesms",
                            "net.whatsapp.whatsapp", "com.hnc.discord", "ru.keepcoder.telegram",
                            "org.telegram.desktop", "com.microsoft.teams", "com.microsoft.teams2",
                            "org.whispersystems.signal-desktop", "com.facebook.archon"};
    IdentifierSet email{"com.apple.mail", "com.microsoft.outlook", "com.readdle.smartemail-mac", "it.bloop.airmail2",
                        "com.mimestream.mimestream"};
    IdentifierSet notes{"com.apple.notes", "md.obsidian", "net.shinyfrog.bear", "notion.id", "com.lukilabs.lukiapp",
                        "com.agiletortoise.drafts-osx"};
    IdentifierSet docs{"com.apple.iwork.pages", "com.apple.textedit",    "com.microsoft.word",
                       "com.ulyssesapp.mac",    "com.soulmen.ulysses3", "pro.writer.mac",
                       "com.literatureandlatte.scrivener3"};
    IdentifierSet code{"com.apple.dt.xcode", "com.todesktop.230313mzl4w4u92", "com.sublimetext.4", "com.sublimetext.3",
                       "dev.zed.zed",        "com.panic.nova",                "com.github.atom",   "com.google.android.studio"};
    IdentifierSet terminal{"com.apple.terminal",    "com.googlecode.iterm2", "dev.warp.warp-stable",
                           "com.mitchellh.ghostty", "org.alacritty",         "net.kovidgoyal.kitty",
                           "co.zeit.hyper",         "com.github.wez.wezterm"};
};

const CategorySets& categorySets() {
    static const CategorySets sets;
    return sets;
}

}  // namespace

TelemetryAppCategory telemetryAppCategoryForBundleID(std::string_view id) {
    const auto& sets = categorySets();
    if (id.starts_with("com.jetbrains.")) return TelemetryAppCategory::code;
    if (id.starts_with("com.microsoft.vscode")) return TelemetryAppCategory::code;
    if (id.starts_with("com.google.chrome")) return TelemetryAppCategory::browser;
    if (sets.browser.contains(id)) return TelemetryAppCategory::browser;
    if (sets.messaging.contains(id)) return TelemetryAppCategory::messaging;
    if (sets.email.contains(id)) return TelemetryAppCategory::email;
    if (sets.notes.contains(id)) return TelemetryAppCategory::notes;
    if (sets.docs.contains(id)) return TelemetryAppCategory::docs;
    if (sets.code.contains(id)) return TelemetryAppCategory::code;
    if (sets.terminal.contains(id)) return TelemetryAppCategory::terminal;
    return TelemetryAppCategory::other;
}

TelemetryAppCategory telemetryAppCategory(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return TelemetryAppCategory::other;
    const std::string normalized = platform::lowercased(platform::trimmed(*bundleIdentifier));
    if (normalized.empty()) return TelemetryAppCategory::other;
    return telemetryAppCategoryForBundleID(normalized);
}

TelemetryActivationWindow telemetryActivationWindow(std::optional<double> seconds) {
    if (!seconds || std::isnan(*seconds) || *seconds < 0) return TelemetryActivationWindow::unknown;
    const double value = *seconds;
    if (value < 60) return TelemetryActivationWindow::underMinute;
    if (value < 3600) return TelemetryActivationWindow::underHour;
    if (value < 86400) return TelemetryActivationWindow::underDay;
    if (value < 604800) return TelemetryActivationWindow::underWeek;
    return TelemetryActivationWindow::overWeek;
}

TelemetryTransformName telemetryTransformName(const std::optional<std::string>& builtInName, bool isBuiltIn) {
    if (!isBuiltIn || !builtInName) return TelemetryTransformName::custom;
    const std::string name = platform::lowercased(*builtInName);
    if (name == "polish") return TelemetryTransformName::polish;
    if (name == "distill") return TelemetryTransformName::distill;
    if (name == "decide") return TelemetryTransformName::decide;
    return TelemetryTransformName::custom;
}

TelemetryURLPlatform telemetryURLPlatform(std::optional<telemetry::MediaPlatform> platform) {
    using P = telemetry::MediaPlatform;
    if (!platform) return TelemetryURLPlatform::other;
    switch (*platform) {
        case P::youtube: return TelemetryURLPlatform::youtube;
        case P::x: return TelemetryURLPlatform::x;
        case P::vimeo: return TelemetryURLPlatform::vimeo;
        case P::facebook: return TelemetryURLPlatform::facebook;
        case P::tiktok: return TelemetryURLPlatform::tiktok;
        case P::instagram: return TelemetryURLPlatform::instagram;
        case P::applePodcasts: return TelemetryURLPlatform::applePodcasts;
        case P::soundcloud: return TelemetryURLPlatform::soundcloud;
        case P::twitch: return TelemetryURLPlatform::twitch;
    }
    return TelemetryURLPlatform::other;
}

TelemetryMicStallSignature telemetryMicStallSignature(telemetry::MicStallSignature signature) {
    switch (signature) {
        case telemetry::MicStallSignature::micMissing: return TelemetryMicStallSignature::micMissing;
        case telemetry::MicStallSignature::micSilent: return TelemetryMicStallSignature::micSilent;
        case telemetry::MicStallSignature::micGap: return TelemetryMicStallSignature::micGap;
    }
    return TelemetryMicStallSignature::micMissing;
}

TelemetryLLMSource telemetryLLMSource(TelemetryChatSource source) {
    return source == TelemetryChatSource::meetingAsk ? TelemetryLLMSource::meetingAsk
                                                     : TelemetryLLMSource::transcriptChat;
}

TelemetryLLMSource telemetryLLMSource(TelemetryFormatterSource source) {
    return source == TelemetryFormatterSource::dictation ? TelemetryLLMSource::dictation
                                                         : TelemetryLLMSource::transcription;
}

TelemetryMeetingOperationTrigger telemetryMeetingOperationTrigger(TelemetryMeetingRecordingTrigger trigger) {
    switch (trigger) {
        case TelemetryMeetingRecordingTrigger::manual: return TelemetryMeetingOperationTrigger::manual;
        case TelemetryMeetingRecordingTrigger::hotkey: return TelemetryMeetingOperationTrigger::hotkey;
        case TelemetryMeetingRecordingTrigger::calendarAutoStart:
            return TelemetryMeetingOperationTrigger::calendarAutoStart;
    }
    return TelemetryMeetingOperationTrigger::manual;
}

namespace TelemetryMeetingRecoveryPhases {

const std::map<std::string, int, std::less<>>& phaseSortOrder() {
    static const auto order = [] {
        std::map<std::string, int, std::less<>> result;
        int position = 0;
        for (auto state : telemetry::allMeetingRecordingLockStates) {
            result.emplace(std::string(telemetry::rawValue(state)), position++);
        }
        return result;
    }();
    return order;
}

std::string aggregate(const std::vector<telemetry::MeetingRecordingLockState>& lockStates) {
    std::vector<std::string> raw;
    raw.reserve(lockStates.size());
    for (auto state : lockStates) raw.emplace_back(telemetry::rawValue(state));
    return aggregate(raw);
}

std::string aggregate(const std::vector<std::string>& rawPhases) {
    if (rawPhases.empty()) return std::string(unknown);
    const auto& order = phaseSortOrder();
    std::map<std::string, int> counts;
    for (const auto& phase : rawPhases) {
        std::string name = platform::trimmed(phase);
        if (name.empty() || name == unknown || !order.contains(name)) name = std::string(unknown);
        ++counts[name];
    }
    std::vector<std::pair<std::string, int>> entries(counts.begin(), counts.end());
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const auto pa = order.find(a.first);
        const auto pb = order.find(b.first);
        const bool hasA = pa != order.end();
        const bool hasB = pb != order.end();
        if (hasA && hasB) return pa->second < pb->second;
        if (hasA != hasB) return hasA;
        return a.first < b.first;
    });
    std::string result;
    for (const auto& [name, count] : entries) {
        if (!result.empty()) result += ',';
        result += name + ':' + std::to_string(count);
    }
    return result;
}

}  // namespace TelemetryMeetingRecoveryPhases

}  // namespace tolvane
