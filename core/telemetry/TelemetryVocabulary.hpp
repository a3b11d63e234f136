#pragma once
// The closed vocabulary of telemetry: event names, setting names and the
// categorical property values. Every enumeration has fixed raw strings (its
// only serialised form) in its table: `rawValue`, the exact, case-sensitive
// `fromRaw` and `allCases` in declaration order.

#include "base/EnumTable.hpp"
#include "core/telemetry/TelemetryInputs.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class TelemetryEventName {
    appLaunched,
    appQuit,
    dictationStarted,
    dictationCompleted,
    firstDictationCompleted,
    dictationCancelled,
    dictationEmpty,
    dictationFailed,
    dictationOperation,
    dictationInsert,
    dictationFirstLoadCaptionShown,
    dictationFirstLoadCaptionDuration,
    transcriptionStarted,
    transcriptionCompleted,
    transcriptionCancelled,
    transcriptionFailed,
    transcriptionOperation,
    diarizationStarted,
    diarizationCompleted,
    diarizationFailed,
    exportUsed,
    exportFailed,
    llmPromptResultUsed,
    llmPromptResultFailed,
    llmChatUsed,
    llmChatFailed,
    llmTransformUsed,
    llmTransformFailed,
    transformExecuted,
    transformFailed,
    transformOperation,
    askMenuOpened,
    askPromptFired,
    llmFormatterUsed,
    llmFormatterFailed,
    llmProviderUnavailable,
    llmOperation,
    historySearched,
    historyReplayed,
    copyToClipboard,
    hotkeyCustomized,
    processingModeChanged,
    customWordAdded,
    customWordDeleted,
    snippetAdded,
    snippetEdited,
    snippetDeleted,
    keystrokeSnippetFired,
    feedbackSubmitted,
    feedbackOperation,
    transcriptionDeleted,
    dictationDeleted,
    transcriptionFavorited,
    dictationUndoUsed,
    chatConversationCreated,
    promptCreated,
    promptUpdated,
    promptDeleted,
    settingChanged,
    telemetryOptedOut,
    onboardingCompleted,
    onboardingStep,
    permissionPrompted,
    permissionGranted,
    permissionDenied,
    modelLoaded,
    modelDownloadStarted,
    modelDownloadCompleted,
    modelDownloadFailed,
    modelOperation,
    speechEngineSwitchOperation,
    meetingRecordingStarted,
    meetingRecordingCompleted,
    meetingRecordingCancelled,
    meetingRecordingFailed,
    meetingOperation,
    meetingRecoveryDiscovered,
    meetingRecoveryStarted,
    meetingRecoveryCompleted,
    meetingRecoveryDiscarded,
    meetingRecoveryFailed,
    meetingAutoStopProposed,
    meetingAutoStopConfirmed,
    meetingAutoStopVetoed,
    micStallDetected,
    audioEngineLifecycle,
    vadModelPrep,
    calendarReminderShown,
    calendarAutoStartTriggered,
    calendarAutoStartCancelled,
    calendarAutoStartFailed,
    sttRuntimeUnhealthy,
    errorOccurred,
    crashOccurred,
    cliOperation,
    autoSaveOperation,
};
constexpr auto enumTable(TelemetryEventName) {
    using enum TelemetryEventName;
    return enumRawValues<TelemetryEventName>({
        {appLaunched, "app_launched"},
        {appQuit, "app_quit"},
        {dictationStarted, "dictation_started"},
        {dictationCompleted, "dictation_completed"},
        {firstDictationCompleted, "first_dictation_completed"},
        {dictationCancelled, "dictation_cancelled"},
        {dictationEmpty, "dictation_empty"},
        {dictationFailed, "dictation_failed"},
        {dictationOperation, "dictation_operation"},
        {dictationInsert, "dictation_insert"},
        {dictationFirstLoadCaptionShown, "dictation_first_load_caption_shown"},
        {dictationFirstLoadCaptionDuration, "dictation_first_load_caption_duration"},
        {transcriptionStarted, "transcription_started"},
        {transcriptionCompleted, "transcription_completed"},
        {transcriptionCancelled, "transcription_cancelled"},
        {transcriptionFailed, "transcription_failed"},
        {transcriptionOperation, "transcription_operation"},
        {diarizationStarted, "diarization_started"},
        {diarizationCompleted, "diarization_completed"},
        {diarizationFailed, "diarization_failed"},
        {exportUsed, "export_used"},
        {exportFailed, "export_failed"},
        {llmPromptResultUsed, "llm_prompt_result_used"},
        {llmPromptResultFailed, "llm_prompt_result_failed"},
        {llmChatUsed, "llm_chat_used"},
        {llmChatFailed, "llm_chat_failed"},
        {llmTransformUsed, "llm_transform_used"},
        {llmTransformFailed, "llm_transform_failed"},
        {transformExecuted, "transform_executed"},
        {transformFailed, "transform_failed"},
        {transformOperation, "transform_operation"},
        {askMenuOpened, "ask_menu_opened"},
        {askPromptFired, "ask_prompt_fired"},
        {llmFormatterUsed, "llm_formatter_used"},
        {llmFormatterFailed, "llm_formatter_failed"},
        {llmProviderUnavailable, "llm_provider_unavailable"},
        {llmOperation, "llm_operation"},
        {historySearched, "history_searched"},
        {historyReplayed, "history_replayed"},
        {copyToClipboard, "copy_to_clipboard"},
        {hotkeyCustomized, "hotkey_customized"},
        {processingModeChanged, "processing_mode_changed"},
        {customWordAdded, "custom_word_added"},
        {customWordDeleted, "custom_word_deleted"},
        {snippetAdded, "snippet_added"},
        {snippetEdited, "snippet_edited"},
        {snippetDeleted, "snippet_deleted"},
        {keystrokeSnippetFired, "keystroke_snippet_fired"},
        {feedbackSubmitted, "feedback_submitted"},
        {feedbackOperation, "feedback_operation"},
        {transcriptionDeleted, "transcription_deleted"},
        {dictationDeleted, "dictation_deleted"},
        {transcriptionFavorited, "transcription_favorited"},
        {dictationUndoUsed, "dictation_undo_used"},
        {chatConversationCreated, "chat_conversation_created"},
        {promptCreated, "prompt_created"},
        {promptUpdated, "prompt_updated"},
        {promptDeleted, "prompt_deleted"},
        {settingChanged, "setting_changed"},
        {telemetryOptedOut, "telemetry_opted_out"},
        {onboardingCompleted, "onboarding_completed"},
        {onboardingStep, "onboarding_step"},
        {permissionPrompted, "permission_prompted"},
        {permissionGranted, "permission_granted"},
        {permissionDenied, "permission_denied"},
        {modelLoaded, "model_loaded"},
        {modelDownloadStarted, "model_download_started"},
        {modelDownloadCompleted, "model_download_completed"},
        {modelDownloadFailed, "model_download_failed"},
        {modelOperation, "model_operation"},
        {speechEngineSwitchOperation, "speech_engine_switch_operation"},
        {meetingRecordingStarted, "meeting_recording_started"},
        {meetingRecordingCompleted, "meeting_recording_completed"},
        {meetingRecordingCancelled, "meeting_recording_cancelled"},
        {meetingRecordingFailed, "meeting_recording_failed"},
        {meetingOperation, "meeting_operation"},
        {meetingRecoveryDiscovered, "meeting_recovery_discovered"},
        {meetingRecoveryStarted, "meeting_recovery_started"},
        {meetingRecoveryCompleted, "meeting_recovery_completed"},
        {meetingRecoveryDiscarded, "meeting_recovery_discarded"},
        {meetingRecoveryFailed, "meeting_recovery_failed"},
        {meetingAutoStopProposed, "meeting_auto_stop_proposed"},
        {meetingAutoStopConfirmed, "meeting_auto_stop_confirmed"},
        {meetingAutoStopVetoed, "meeting_auto_stop_vetoed"},
        {micStallDetected, "mic_stall_detected"},
        {audioEngineLifecycle, "audio_engine_lifecycle"},
        {vadModelPrep, "vad_model_prep"},
        {calendarReminderShown, "calendar_reminder_shown"},
        {calendarAutoStartTriggered, "calendar_auto_start_triggered"},
        {calendarAutoStartCancelled, "calendar_auto_start_cancelled"},
        {calendarAutoStartFailed, "calendar_auto_start_failed"},
        {sttRuntimeUnhealthy, "stt_runtime_unhealthy"},
        {errorOccurred, "error_occurred"},
        {crashOccurred, "crash_occurred"},
        {cliOperation, "cli_operation"},
        {autoSaveOperation, "auto_save_operation"},
    });
}

enum class TelemetrySettingName {
    saveHistory,
    audioRetention,
    appAppearance,
    menuBarOnly,
    menuBarIcon,
    hidePill,
    overlayPlacement,
    saveTranscriptionAudio,
    saveMeetingAudio,
    meetingAudioRetention,
    youtubeAudioQuality,
    speakerDiarization,
    meetingSpeakerDiarization,
    meetingLiveTranscriptionEnabled,
    rememberSpeakers,
    parakeetModelVariant,
    nemotronModelVariant,
    transcriptionSpeechEngine,
    whisperDefaultLanguage,
    cohereLanguage,
    cohereComputePolicy,
    autoSave,
    meetingAutoSave,
    meetingHotkey,
    fileTranscriptionHotkey,
    youtubeTranscriptionHotkey,
    microphoneSelection,
    meetingAudioSourceMode,
    startMeetingsMuted,
    meetingRecordingPill,
    meetingAutoStop,
    openAppAfterMeetingEnd,
    notifyOnMeetingEnd,
    pauseMediaDuringDictation,
    playDictationCaptureSounds,
    escapeCancelsDictation,
    preserveDiscardedDictations,
    instantDictation,
    liveDictationPreview,
    dictationUndoCountdown,
    dictationInsertionStyle,
    spokenPunctuation,
    removeUmFiller,
    transcriptionCompletionNotification,
    launchAtLogin,
    silenceAutoStop,
    keepDictationOnClipboard,
    streamingCursor,
    voiceReturn,
    calendarAutoStartMode,
    calendarReminderMinutes,
    calendarTriggerFilter,
    calendarIncludedCalendars,
    calendarEventSkip,
};
constexpr auto enumTable(TelemetrySettingName) {
    using enum TelemetrySettingName;
    return enumRawValues<TelemetrySettingName>({
        {saveHistory, "save_history"},
        {audioRetention, "audio_retention"},
        {appAppearance, "app_appearance"},
        {menuBarOnly, "menu_bar_only"},
        {menuBarIcon, "menu_bar_icon"},
        {hidePill, "hide_pill"},
        {overlayPlacement, "overlay_placement"},
        {saveTranscriptionAudio, "save_transcription_audio"},
        {saveMeetingAudio, "save_meeting_audio"},
        {meetingAudioRetention, "meeting_audio_retention"},
        {youtubeAudioQuality, "youtube_audio_quality"},
        {speakerDiarization, "speaker_diarization"},
        {meetingSpeakerDiarization, "meeting_speaker_diarization"},
        {meetingLiveTranscriptionEnabled, "meeting_live_transcription_enabled"},
        {rememberSpeakers, "remember_speakers"},
        {parakeetModelVariant, "parakeet_model_variant"},
        {nemotronModelVariant, "nemotron_model_variant"},
        {transcriptionSpeechEngine, "transcription_speech_engine"},
        {whisperDefaultLanguage, "whisper_default_language"},
        {cohereLanguage, "cohere_language"},
        {cohereComputePolicy, "cohere_compute_policy"},
        {autoSave, "auto_save"},
        {meetingAutoSave, "meeting_auto_save"},
        {meetingHotkey, "meeting_hotkey"},
        {fileTranscriptionHotkey, "file_transcription_hotkey"},
        {youtubeTranscriptionHotkey, "youtube_transcription_hotkey"},
        {microphoneSelection, "microphone_selection"},
        {meetingAudioSourceMode, "meeting_audio_source_mode"},
        {startMeetingsMuted, "start_meetings_muted"},
        {meetingRecordingPill, "meeting_recording_pill"},
        {meetingAutoStop, "meeting_auto_stop"},
        {openAppAfterMeetingEnd, "open_app_after_meeting_end"},
        {notifyOnMeetingEnd, "notify_on_meeting_end"},
        {pauseMediaDuringDictation, "pause_media_during_dictation"},
        {playDictationCaptureSounds, "play_dictation_capture_sounds"},
        {escapeCancelsDictation, "escape_cancels_dictation"},
        {preserveDiscardedDictations, "preserve_discarded_dictations"},
        {instantDictation, "instant_dictation"},
        {liveDictationPreview, "live_dictation_preview"},
        {dictationUndoCountdown, "dictation_undo_countdown"},
        {dictationInsertionStyle, "dictation_insertion_style"},
        {spokenPunctuation, "spoken_punctuation"},
        {removeUmFiller, "remove_um_filler"},
        {transcriptionCompletionNotification, "transcription_completion_notification"},
        {launchAtLogin, "launch_at_login"},
        {silenceAutoStop, "silence_auto_stop"},
        {keepDictationOnClipboard, "keep_dictation_on_clipboard"},
        {streamingCursor, "streaming_cursor"},
        {voiceReturn, "voice_return"},
        {calendarAutoStartMode, "calendar_auto_start_mode"},
        {calendarReminderMinutes, "calendar_reminder_minutes"},
        {calendarTriggerFilter, "calendar_trigger_filter"},
        {calendarIncludedCalendars, "calendar_included_calendars"},
        {calendarEventSkip, "calendar_event_skip"},
    });
}

enum class TelemetryDictationTrigger {
    hotkey,
    pillClick,
    menuBar,
};
constexpr auto enumTable(TelemetryDictationTrigger) {
    using enum TelemetryDictationTrigger;
    return enumRawValues<TelemetryDictationTrigger>({
        {hotkey, "hotkey"},
        {pillClick, "pill_click"},
        {menuBar, "menu_bar"},
    });
}

enum class TelemetryDictationMode {
    hold,
    persistent,
};
constexpr auto enumTable(TelemetryDictationMode) {
    using enum TelemetryDictationMode;
    return enumRawValues<TelemetryDictationMode>({{hold, "hold"}, {persistent, "persistent"}});
}

enum class TelemetryDictationCancelReason {
    escape,
    hotkey,
    ui,
};
constexpr auto enumTable(TelemetryDictationCancelReason) {
    using enum TelemetryDictationCancelReason;
    return enumRawValues<TelemetryDictationCancelReason>({{escape, "escape"}, {hotkey, "hotkey"}, {ui, "ui"}});
}

enum class TelemetryTranscriptionSource {
    file,
    youtube,
    podcast,
    meeting,
    dragDrop,
};
constexpr auto enumTable(TelemetryTranscriptionSource) {
    using enum TelemetryTranscriptionSource;
    return enumRawValues<TelemetryTranscriptionSource>({
        {file, "file"},
        {youtube, "youtube"},
        {podcast, "podcast"},
        {meeting, "meeting"},
        {dragDrop, "drag_drop"},
    });
}

enum class TelemetryURLPlatform {
    youtube,
    x,
    vimeo,
    facebook,
    tiktok,
    instagram,
    applePodcasts,
    soundcloud,
    twitch,
    other,
};
constexpr auto enumTable(TelemetryURLPlatform) {
    using enum TelemetryURLPlatform;
    return enumRawValues<TelemetryURLPlatform>({
        {youtube, "youtube"},
        {x, "x"},
        {vimeo, "vimeo"},
        {facebook, "facebook"},
        {tiktok, "tiktok"},
        {instagram, "instagram"},
        {applePodcasts, "apple_podcasts"},
        {soundcloud, "soundcloud"},
        {twitch, "twitch"},
        {other, "other"},
    });
}

enum class TelemetryTranscriptionStage {
    preflight,
    download,
    audioConversion,
    stt,
    diarization,
    postProcessing,
    persistence,
};
constexpr auto enumTable(TelemetryTranscriptionStage) {
    using enum TelemetryTranscriptionStage;
    return enumRawValues<TelemetryTranscriptionStage>({
        {preflight, "preflight"},
        {download, "download"},
        {audioConversion, "audio_conversion"},
        {stt, "stt"},
        {diarization, "diarization"},
        {postProcessing, "post_processing"},
        {persistence, "persistence"},
    });
}

enum class TelemetryModelKind {
    parakeetSTT,
    nemotronSTT,
    whisperSTT,
    cohereSTT,
    speakerDiarization,
    localSpeechStack,
};
constexpr auto enumTable(TelemetryModelKind) {
    using enum TelemetryModelKind;
    return enumRawValues<TelemetryModelKind>({
        {parakeetSTT, "parakeet_stt"},
        {nemotronSTT, "nemotron_stt"},
        {whisperSTT, "whisper_stt"},
        {cohereSTT, "cohere_stt"},
        {speakerDiarization, "speaker_diarization"},
        {localSpeechStack, "local_speech_stack"},
    });
}

enum class TelemetryModelOperationAction {
    download,
    warmUp,
    repair,
    clearCache,
    deleteModel,
};
constexpr auto enumTable(TelemetryModelOperationAction) {
    using enum TelemetryModelOperationAction;
    return enumRawValues<TelemetryModelOperationAction>({
        {download, "download"},
        {warmUp, "warm_up"},
        {repair, "repair"},
        {clearCache, "clear_cache"},
        {deleteModel, "delete_model"},
    });
}

enum class TelemetryModelOperationStage {
    preflight,
    download,
    load,
    warmUp,
    clearCache,
    delete_,
};
constexpr auto enumTable(TelemetryModelOperationStage) {
    using enum TelemetryModelOperationStage;
    return enumRawValues<TelemetryModelOperationStage>({
        {preflight, "preflight"},
        {download, "download"},
        {load, "load"},
        {warmUp, "warm_up"},
        {clearCache, "clear_cache"},
        {delete_, "delete"},
    });
}

enum class TelemetrySpeechEngineSwitchBlockedReason {
    modelNotDownloaded,
    insufficientMemory,
    engineBusy,
    meetingActive,
    transcribing,
    switchInProgress,
    unavailable,
};
constexpr auto enumTable(TelemetrySpeechEngineSwitchBlockedReason) {
    using enum TelemetrySpeechEngineSwitchBlockedReason;
    return enumRawValues<TelemetrySpeechEngineSwitchBlockedReason>({
        {modelNotDownloaded, "model_not_downloaded"},
        {insufficientMemory, "insufficient_memory"},
        {engineBusy, "engine_busy"},
        {meetingActive, "meeting_active"},
        {transcribing, "transcribing"},
        {switchInProgress, "switch_in_progress"},
        {unavailable, "unavailable"},
    });
}

enum class TelemetryCopySource {
    dictation,
    transcription,
    history,
    meeting,
    discover,
};
constexpr auto enumTable(TelemetryCopySource) {
    using enum TelemetryCopySource;
    return enumRawValues<TelemetryCopySource>({
        {dictation, "dictation"},
        {transcription, "transcription"},
        {history, "history"},
        {meeting, "meeting"},
        {discover, "discover"},
    });
}

enum class TelemetryFormatterSource {
    dictation,
    transcription,
};
constexpr auto enumTable(TelemetryFormatterSource) {
    using enum TelemetryFormatterSource;
    return enumRawValues<TelemetryFormatterSource>({
        {dictation, "dictation"},
        {transcription, "transcription"},
    });
}

enum class TelemetryChatSource {
    meetingAsk,
    transcriptChat,
};
constexpr auto enumTable(TelemetryChatSource) {
    using enum TelemetryChatSource;
    return enumRawValues<TelemetryChatSource>({
        {meetingAsk, "meeting_ask"},
        {transcriptChat, "transcript_chat"},
    });
}

enum class TelemetryTransformName {
    polish,
    distill,
    decide,
    custom,
};
constexpr auto enumTable(TelemetryTransformName) {
    using enum TelemetryTransformName;
    return enumRawValues<TelemetryTransformName>({
        {polish, "polish"},
        {distill, "distill"},
        {decide, "decide"},
        {custom, "custom"},
    });
}

enum class TelemetryTransformCapturePath {
    ax,
    clipboard,
};
constexpr auto enumTable(TelemetryTransformCapturePath) {
    using enum TelemetryTransformCapturePath;
    return enumRawValues<TelemetryTransformCapturePath>({{ax, "ax"}, {clipboard, "clipboard"}});
}

enum class TelemetryTransformReplacePath {
    ax,
    clipboardPaste,
};
constexpr auto enumTable(TelemetryTransformReplacePath) {
    using enum TelemetryTransformReplacePath;
    return enumRawValues<TelemetryTransformReplacePath>({{ax, "ax"}, {clipboardPaste, "clipboard_paste"}});
}

enum class TelemetryTransformOperationStage {
    capture,
    llm,
    replacement,
    complete,
};
constexpr auto enumTable(TelemetryTransformOperationStage) {
    using enum TelemetryTransformOperationStage;
    return enumRawValues<TelemetryTransformOperationStage>({
        {capture, "capture"},
        {llm, "llm"},
        {replacement, "replacement"},
        {complete, "complete"},
    });
}

enum class TelemetryAskPromptSource {
    emptyState,
    menu,
    followUp,
};
constexpr auto enumTable(TelemetryAskPromptSource) {
    using enum TelemetryAskPromptSource;
    return enumRawValues<TelemetryAskPromptSource>({
        {emptyState, "empty_state"},
        {menu, "menu"},
        {followUp, "follow_up"},
    });
}

enum class TelemetryTransformFailureReason {
    emptySelection,
    noProvider,
    captureFailed,
    llmFailed,
    replacementFailed,
    cancelled,
};
constexpr auto enumTable(TelemetryTransformFailureReason) {
    using enum TelemetryTransformFailureReason;
    return enumRawValues<TelemetryTransformFailureReason>({
        {emptySelection, "empty_selection"},
        {noProvider, "no_provider"},
        {captureFailed, "capture_failed"},
        {llmFailed, "llm_failed"},
        {replacementFailed, "replacement_failed"},
        {cancelled, "cancelled"},
    });
}

enum class TelemetryLLMFeature {
    formatter,
    promptResult,
    chat,
    transform,
    knowledgeCard,
};
constexpr auto enumTable(TelemetryLLMFeature) {
    using enum TelemetryLLMFeature;
    return enumRawValues<TelemetryLLMFeature>({
        {formatter, "formatter"},
        {promptResult, "prompt_result"},
        {chat, "chat"},
        {transform, "transform"},
        {knowledgeCard, "knowledge_card"},
    });
}

enum class TelemetryLLMSource {
    dictation,
    transcription,
    meetingAsk,
    transcriptChat,
};
constexpr auto enumTable(TelemetryLLMSource) {
    using enum TelemetryLLMSource;
    return enumRawValues<TelemetryLLMSource>({
        {dictation, "dictation"},
        {transcription, "transcription"},
        {meetingAsk, "meeting_ask"},
        {transcriptChat, "transcript_chat"},
    });
}

enum class TelemetryMeetingRecordingTrigger {
    manual,
    hotkey,
    calendarAutoStart,
};
constexpr auto enumTable(TelemetryMeetingRecordingTrigger) {
    using enum TelemetryMeetingRecordingTrigger;
    return enumRawValues<TelemetryMeetingRecordingTrigger>({
        {manual, "manual"},
        {hotkey, "hotkey"},
        {calendarAutoStart, "calendar_auto_start"},
    });
}

enum class TelemetryMeetingOperationTrigger {
    manual,
    hotkey,
    calendarAutoStart,
    autoStop,
};
constexpr auto enumTable(TelemetryMeetingOperationTrigger) {
    using enum TelemetryMeetingOperationTrigger;
    return enumRawValues<TelemetryMeetingOperationTrigger>({
        {manual, "manual"},
        {hotkey, "hotkey"},
        {calendarAutoStart, "calendar_auto_start"},
        {autoStop, "auto_stop"},
    });
}

enum class TelemetryMeetingAutoStopReason {
    meetingAppClosed,
    prolongedSilence,
};
constexpr auto enumTable(TelemetryMeetingAutoStopReason) {
    using enum TelemetryMeetingAutoStopReason;
    return enumRawValues<TelemetryMeetingAutoStopReason>({
        {meetingAppClosed, "meeting_app_closed"},
        {prolongedSilence, "prolonged_silence"},
    });
}

enum class TelemetryMicStallSignature {
    micMissing,
    micSilent,
    micGap,
};
constexpr auto enumTable(TelemetryMicStallSignature) {
    using enum TelemetryMicStallSignature;
    return enumRawValues<TelemetryMicStallSignature>({
        {micMissing, "mic_missing"},
        {micSilent, "mic_silent"},
        {micGap, "mic_gap"},
    });
}

enum class TelemetryMeetingOperationStage {
    permissions,
    startRecording,
    recording,
    stopRecording,
    transcription,
    completeTranscription,
    cancel,
};
constexpr auto enumTable(TelemetryMeetingOperationStage) {
    using enum TelemetryMeetingOperationStage;
    return enumRawValues<TelemetryMeetingOperationStage>({
        {permissions, "permissions"},
        {startRecording, "start_recording"},
        {recording, "recording"},
        {stopRecording, "stop_recording"},
        {transcription, "transcription"},
        {completeTranscription, "complete_transcription"},
        {cancel, "cancel"},
    });
}

enum class TelemetryMeetingRecoverySource {
    launch,
    settings,
};
constexpr auto enumTable(TelemetryMeetingRecoverySource) {
    using enum TelemetryMeetingRecoverySource;
    return enumRawValues<TelemetryMeetingRecoverySource>({{launch, "launch"}, {settings, "settings"}});
}

enum class TelemetryVADModelPrepOutcome {
    alreadyCached,
    prepared,
    failed,
};
constexpr auto enumTable(TelemetryVADModelPrepOutcome) {
    using enum TelemetryVADModelPrepOutcome;
    return enumRawValues<TelemetryVADModelPrepOutcome>({
        {alreadyCached, "already_cached"},
        {prepared, "prepared"},
        {failed, "failed"},
    });
}

enum class TelemetryPermission {
    microphone,
    accessibility,
    screenRecording,
    calendar,
};
constexpr auto enumTable(TelemetryPermission) {
    using enum TelemetryPermission;
    return enumRawValues<TelemetryPermission>({
        {microphone, "microphone"},
        {accessibility, "accessibility"},
        {screenRecording, "screen_recording"},
        {calendar, "calendar"},
    });
}

enum class TelemetryOnboardingAction {
    viewed,
    forward,
    back,
    jump,
    completed,
    dismissed,
    engineReady,
    engineFailed,
    hotkeyConfirmed,
    practiceSucceeded,
    practiceSkipped,
};
constexpr auto enumTable(TelemetryOnboardingAction) {
    using enum TelemetryOnboardingAction;
    return enumRawValues<TelemetryOnboardingAction>({
        {viewed, "viewed"},
        {forward, "forward"},
        {back, "back"},
        {jump, "jump"},
        {completed, "completed"},
        {dismissed, "dismissed"},
        {engineReady, "engine_ready"},
        {engineFailed, "engine_failed"},
        {hotkeyConfirmed, "hotkey_confirmed"},
        {practiceSucceeded, "practice_succeeded"},
        {practiceSkipped, "practice_skipped"},
    });
}

enum class TelemetryHotkeySurface {
    dictation,
    pushToTalk,
    meeting,
    fileTranscription,
    youtubeTranscription,
    dictationAIPolish,
};
constexpr auto enumTable(TelemetryHotkeySurface) {
    using enum TelemetryHotkeySurface;
    return enumRawValues<TelemetryHotkeySurface>({
        {dictation, "dictation"},
        {pushToTalk, "push_to_talk"},
        {meeting, "meeting"},
        {fileTranscription, "file_transcription"},
        {youtubeTranscription, "youtube_transcription"},
        {dictationAIPolish, "dictation_ai_polish"},
    });
}

enum class TelemetryHotkeyKind {
    disabled,
    modifier,
    keyCode,
    chord,
};
constexpr auto enumTable(TelemetryHotkeyKind) {
    using enum TelemetryHotkeyKind;
    return enumRawValues<TelemetryHotkeyKind>({
        {disabled, "disabled"},
        {modifier, "modifier"},
        {keyCode, "key_code"},
        {chord, "chord"},
    });
}

enum class TelemetryAppCategory {
    messaging,
    email,
    browser,
    notes,
    docs,
    code,
    terminal,
    other,
};
constexpr auto enumTable(TelemetryAppCategory) {
    using enum TelemetryAppCategory;
    return enumRawValues<TelemetryAppCategory>({
        {messaging, "messaging"},
        {email, "email"},
        {browser, "browser"},
        {notes, "notes"},
        {docs, "docs"},
        {code, "code"},
        {terminal, "terminal"},
        {other, "other"},
    });
}

enum class TelemetryActivationWindow {
    underMinute,
    underHour,
    underDay,
    underWeek,
    overWeek,
    unknown,
};
constexpr auto enumTable(TelemetryActivationWindow) {
    using enum TelemetryActivationWindow;
    return enumRawValues<TelemetryActivationWindow>({
        {underMinute, "under_1m"},
        {underHour, "under_1h"},
        {underDay, "under_1d"},
        {underWeek, "under_1w"},
        {overWeek, "over_1w"},
        {unknown, "unknown"},
    });
}

// ---------------------------------------------------------------- derivations

// The category of the application behind a bundle identifier: trimmed and
// lower-cased first; no or a blank identifier gives `other`.
[[nodiscard]] TelemetryAppCategory telemetryAppCategory(const std::optional<std::string>& bundleIdentifier);
// The same rules for an identifier that is already trimmed and lower-cased.
[[nodiscard]] TelemetryAppCategory telemetryAppCategoryForBundleID(std::string_view bundleID);

// The window from onboarding to the first completed dictation.
[[nodiscard]] TelemetryActivationWindow telemetryActivationWindow(std::optional<double> secondsSinceOnboarding);

// A built-in transform's name ("Polish" → polish); anything else is `custom`.
[[nodiscard]] TelemetryTransformName telemetryTransformName(const std::optional<std::string>& builtInName,
                                                            bool isBuiltIn);

[[nodiscard]] TelemetryMicStallSignature telemetryMicStallSignature(telemetry::MicStallSignature signature);
[[nodiscard]] TelemetryLLMSource telemetryLLMSource(TelemetryChatSource source);
[[nodiscard]] TelemetryLLMSource telemetryLLMSource(TelemetryFormatterSource source);
[[nodiscard]] TelemetryMeetingOperationTrigger telemetryMeetingOperationTrigger(TelemetryMeetingRecordingTrigger trigger);

// Constants and aggregation of the lock phases of interrupted meeting sessions.
namespace TelemetryMeetingRecoveryPhases {
inline constexpr std::string_view unknown = "unknown";
// Phase raw value → sort position, from the lock states in declaration order.
[[nodiscard]] const std::map<std::string, int, std::less<>>& phaseSortOrder();
// "recording:2,awaitingTranscription:1"; "unknown" when there are none.
[[nodiscard]] std::string aggregate(const std::vector<telemetry::MeetingRecordingLockState>& lockStates);
[[nodiscard]] std::string aggregate(const std::vector<std::string>& rawPhases);
}  // namespace TelemetryMeetingRecoveryPhases

}  // namespace tolvane
