#pragma once
// The closed vocabulary of telemetry: event names, setting names and the
// categorical property values. Every enumeration has fixed raw strings (its
// only serialised form), an `all…` list in declaration order, `rawValue` and
// an exact, case-sensitive `…FromRaw`.

#include "core/telemetry/TelemetryInputs.hpp"

#include <array>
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
inline constexpr std::array<TelemetryEventName, 96> allTelemetryEventNames = {
    TelemetryEventName::appLaunched,
    TelemetryEventName::appQuit,
    TelemetryEventName::dictationStarted,
    TelemetryEventName::dictationCompleted,
    TelemetryEventName::firstDictationCompleted,
    TelemetryEventName::dictationCancelled,
    TelemetryEventName::dictationEmpty,
    TelemetryEventName::dictationFailed,
    TelemetryEventName::dictationOperation,
    TelemetryEventName::dictationInsert,
    TelemetryEventName::dictationFirstLoadCaptionShown,
    TelemetryEventName::dictationFirstLoadCaptionDuration,
    TelemetryEventName::transcriptionStarted,
    TelemetryEventName::transcriptionCompleted,
    TelemetryEventName::transcriptionCancelled,
    TelemetryEventName::transcriptionFailed,
    TelemetryEventName::transcriptionOperation,
    TelemetryEventName::diarizationStarted,
    TelemetryEventName::diarizationCompleted,
    TelemetryEventName::diarizationFailed,
    TelemetryEventName::exportUsed,
    TelemetryEventName::exportFailed,
    TelemetryEventName::llmPromptResultUsed,
    TelemetryEventName::llmPromptResultFailed,
    TelemetryEventName::llmChatUsed,
    TelemetryEventName::llmChatFailed,
    TelemetryEventName::llmTransformUsed,
    TelemetryEventName::llmTransformFailed,
    TelemetryEventName::transformExecuted,
    TelemetryEventName::transformFailed,
    TelemetryEventName::transformOperation,
    TelemetryEventName::askMenuOpened,
    TelemetryEventName::askPromptFired,
    TelemetryEventName::llmFormatterUsed,
    TelemetryEventName::llmFormatterFailed,
    TelemetryEventName::llmProviderUnavailable,
    TelemetryEventName::llmOperation,
    TelemetryEventName::historySearched,
    TelemetryEventName::historyReplayed,
    TelemetryEventName::copyToClipboard,
    TelemetryEventName::hotkeyCustomized,
    TelemetryEventName::processingModeChanged,
    TelemetryEventName::customWordAdded,
    TelemetryEventName::customWordDeleted,
    TelemetryEventName::snippetAdded,
    TelemetryEventName::snippetEdited,
    TelemetryEventName::snippetDeleted,
    TelemetryEventName::keystrokeSnippetFired,
    TelemetryEventName::feedbackSubmitted,
    TelemetryEventName::feedbackOperation,
    TelemetryEventName::transcriptionDeleted,
    TelemetryEventName::dictationDeleted,
    TelemetryEventName::transcriptionFavorited,
    TelemetryEventName::dictationUndoUsed,
    TelemetryEventName::chatConversationCreated,
    TelemetryEventName::promptCreated,
    TelemetryEventName::promptUpdated,
    TelemetryEventName::promptDeleted,
    TelemetryEventName::settingChanged,
    TelemetryEventName::telemetryOptedOut,
    TelemetryEventName::onboardingCompleted,
    TelemetryEventName::onboardingStep,
    TelemetryEventName::permissionPrompted,
    TelemetryEventName::permissionGranted,
    TelemetryEventName::permissionDenied,
    TelemetryEventName::modelLoaded,
    TelemetryEventName::modelDownloadStarted,
    TelemetryEventName::modelDownloadCompleted,
    TelemetryEventName::modelDownloadFailed,
    TelemetryEventName::modelOperation,
    TelemetryEventName::speechEngineSwitchOperation,
    TelemetryEventName::meetingRecordingStarted,
    TelemetryEventName::meetingRecordingCompleted,
    TelemetryEventName::meetingRecordingCancelled,
    TelemetryEventName::meetingRecordingFailed,
    TelemetryEventName::meetingOperation,
    TelemetryEventName::meetingRecoveryDiscovered,
    TelemetryEventName::meetingRecoveryStarted,
    TelemetryEventName::meetingRecoveryCompleted,
    TelemetryEventName::meetingRecoveryDiscarded,
    TelemetryEventName::meetingRecoveryFailed,
    TelemetryEventName::meetingAutoStopProposed,
    TelemetryEventName::meetingAutoStopConfirmed,
    TelemetryEventName::meetingAutoStopVetoed,
    TelemetryEventName::micStallDetected,
    TelemetryEventName::audioEngineLifecycle,
    TelemetryEventName::vadModelPrep,
    TelemetryEventName::calendarReminderShown,
    TelemetryEventName::calendarAutoStartTriggered,
    TelemetryEventName::calendarAutoStartCancelled,
    TelemetryEventName::calendarAutoStartFailed,
    TelemetryEventName::sttRuntimeUnhealthy,
    TelemetryEventName::errorOccurred,
    TelemetryEventName::crashOccurred,
    TelemetryEventName::cliOperation,
    TelemetryEventName::autoSaveOperation,
};
[[nodiscard]] std::string_view rawValue(TelemetryEventName value);
[[nodiscard]] std::optional<TelemetryEventName> telemetryEventNameFromRaw(std::string_view raw);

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
inline constexpr std::array<TelemetrySettingName, 54> allTelemetrySettingNames = {
    TelemetrySettingName::saveHistory,
    TelemetrySettingName::audioRetention,
    TelemetrySettingName::appAppearance,
    TelemetrySettingName::menuBarOnly,
    TelemetrySettingName::menuBarIcon,
    TelemetrySettingName::hidePill,
    TelemetrySettingName::overlayPlacement,
    TelemetrySettingName::saveTranscriptionAudio,
    TelemetrySettingName::saveMeetingAudio,
    TelemetrySettingName::meetingAudioRetention,
    TelemetrySettingName::youtubeAudioQuality,
    TelemetrySettingName::speakerDiarization,
    TelemetrySettingName::meetingSpeakerDiarization,
    TelemetrySettingName::meetingLiveTranscriptionEnabled,
    TelemetrySettingName::rememberSpeakers,
    TelemetrySettingName::parakeetModelVariant,
    TelemetrySettingName::nemotronModelVariant,
    TelemetrySettingName::transcriptionSpeechEngine,
    TelemetrySettingName::whisperDefaultLanguage,
    TelemetrySettingName::cohereLanguage,
    TelemetrySettingName::cohereComputePolicy,
    TelemetrySettingName::autoSave,
    TelemetrySettingName::meetingAutoSave,
    TelemetrySettingName::meetingHotkey,
    TelemetrySettingName::fileTranscriptionHotkey,
    TelemetrySettingName::youtubeTranscriptionHotkey,
    TelemetrySettingName::microphoneSelection,
    TelemetrySettingName::meetingAudioSourceMode,
    TelemetrySettingName::startMeetingsMuted,
    TelemetrySettingName::meetingRecordingPill,
    TelemetrySettingName::meetingAutoStop,
    TelemetrySettingName::openAppAfterMeetingEnd,
    TelemetrySettingName::notifyOnMeetingEnd,
    TelemetrySettingName::pauseMediaDuringDictation,
    TelemetrySettingName::playDictationCaptureSounds,
    TelemetrySettingName::escapeCancelsDictation,
    TelemetrySettingName::preserveDiscardedDictations,
    TelemetrySettingName::instantDictation,
    TelemetrySettingName::liveDictationPreview,
    TelemetrySettingName::dictationUndoCountdown,
    TelemetrySettingName::dictationInsertionStyle,
    TelemetrySettingName::spokenPunctuation,
    TelemetrySettingName::removeUmFiller,
    TelemetrySettingName::transcriptionCompletionNotification,
    TelemetrySettingName::launchAtLogin,
    TelemetrySettingName::silenceAutoStop,
    TelemetrySettingName::keepDictationOnClipboard,
    TelemetrySettingName::streamingCursor,
    TelemetrySettingName::voiceReturn,
    TelemetrySettingName::calendarAutoStartMode,
    TelemetrySettingName::calendarReminderMinutes,
    TelemetrySettingName::calendarTriggerFilter,
    TelemetrySettingName::calendarIncludedCalendars,
    TelemetrySettingName::calendarEventSkip,
};
[[nodiscard]] std::string_view rawValue(TelemetrySettingName value);
[[nodiscard]] std::optional<TelemetrySettingName> telemetrySettingNameFromRaw(std::string_view raw);

enum class TelemetryDictationTrigger {
    hotkey,
    pillClick,
    menuBar,
};
inline constexpr std::array<TelemetryDictationTrigger, 3> allTelemetryDictationTriggers = {
    TelemetryDictationTrigger::hotkey,
    TelemetryDictationTrigger::pillClick,
    TelemetryDictationTrigger::menuBar,
};
[[nodiscard]] std::string_view rawValue(TelemetryDictationTrigger value);
[[nodiscard]] std::optional<TelemetryDictationTrigger> telemetryDictationTriggerFromRaw(std::string_view raw);

enum class TelemetryDictationMode {
    hold,
    persistent,
};
inline constexpr std::array<TelemetryDictationMode, 2> allTelemetryDictationModes = {
    TelemetryDictationMode::hold,
    TelemetryDictationMode::persistent,
};
[[nodiscard]] std::string_view rawValue(TelemetryDictationMode value);
[[nodiscard]] std::optional<TelemetryDictationMode> telemetryDictationModeFromRaw(std::string_view raw);

enum class TelemetryDictationCancelReason {
    escape,
    hotkey,
    ui,
};
inline constexpr std::array<TelemetryDictationCancelReason, 3> allTelemetryDictationCancelReasons = {
    TelemetryDictationCancelReason::escape,
    TelemetryDictationCancelReason::hotkey,
    TelemetryDictationCancelReason::ui,
};
[[nodiscard]] std::string_view rawValue(TelemetryDictationCancelReason value);
[[nodiscard]] std::optional<TelemetryDictationCancelReason> telemetryDictationCancelReasonFromRaw(std::string_view raw);

enum class TelemetryTranscriptionSource {
    file,
    youtube,
    podcast,
    meeting,
    dragDrop,
};
inline constexpr std::array<TelemetryTranscriptionSource, 5> allTelemetryTranscriptionSources = {
    TelemetryTranscriptionSource::file,
    TelemetryTranscriptionSource::youtube,
    TelemetryTranscriptionSource::podcast,
    TelemetryTranscriptionSource::meeting,
    TelemetryTranscriptionSource::dragDrop,
};
[[nodiscard]] std::string_view rawValue(TelemetryTranscriptionSource value);
[[nodiscard]] std::optional<TelemetryTranscriptionSource> telemetryTranscriptionSourceFromRaw(std::string_view raw);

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
inline constexpr std::array<TelemetryURLPlatform, 10> allTelemetryURLPlatforms = {
    TelemetryURLPlatform::youtube,
    TelemetryURLPlatform::x,
    TelemetryURLPlatform::vimeo,
    TelemetryURLPlatform::facebook,
    TelemetryURLPlatform::tiktok,
    TelemetryURLPlatform::instagram,
    TelemetryURLPlatform::applePodcasts,
    TelemetryURLPlatform::soundcloud,
    TelemetryURLPlatform::twitch,
    TelemetryURLPlatform::other,
};
[[nodiscard]] std::string_view rawValue(TelemetryURLPlatform value);
[[nodiscard]] std::optional<TelemetryURLPlatform> telemetryURLPlatformFromRaw(std::string_view raw);

enum class TelemetryTranscriptionStage {
    preflight,
    download,
    audioConversion,
    stt,
    diarization,
    postProcessing,
    persistence,
};
inline constexpr std::array<TelemetryTranscriptionStage, 7> allTelemetryTranscriptionStages = {
    TelemetryTranscriptionStage::preflight,
    TelemetryTranscriptionStage::download,
    TelemetryTranscriptionStage::audioConversion,
    TelemetryTranscriptionStage::stt,
    TelemetryTranscriptionStage::diarization,
    TelemetryTranscriptionStage::postProcessing,
    TelemetryTranscriptionStage::persistence,
};
[[nodiscard]] std::string_view rawValue(TelemetryTranscriptionStage value);
[[nodiscard]] std::optional<TelemetryTranscriptionStage> telemetryTranscriptionStageFromRaw(std::string_view raw);

enum class TelemetryModelKind {
    parakeetSTT,
    nemotronSTT,
    whisperSTT,
    cohereSTT,
    speakerDiarization,
    localSpeechStack,
};
inline constexpr std::array<TelemetryModelKind, 6> allTelemetryModelKinds = {
    TelemetryModelKind::parakeetSTT,
    TelemetryModelKind::nemotronSTT,
    TelemetryModelKind::whisperSTT,
    TelemetryModelKind::cohereSTT,
    TelemetryModelKind::speakerDiarization,
    TelemetryModelKind::localSpeechStack,
};
[[nodiscard]] std::string_view rawValue(TelemetryModelKind value);
[[nodiscard]] std::optional<TelemetryModelKind> telemetryModelKindFromRaw(std::string_view raw);

enum class TelemetryModelOperationAction {
    download,
    warmUp,
    repair,
    clearCache,
    deleteModel,
};
inline constexpr std::array<TelemetryModelOperationAction, 5> allTelemetryModelOperationActions = {
    TelemetryModelOperationAction::download,
    TelemetryModelOperationAction::warmUp,
    TelemetryModelOperationAction::repair,
    TelemetryModelOperationAction::clearCache,
    TelemetryModelOperationAction::deleteModel,
};
[[nodiscard]] std::string_view rawValue(TelemetryModelOperationAction value);
[[nodiscard]] std::optional<TelemetryModelOperationAction> telemetryModelOperationActionFromRaw(std::string_view raw);

enum class TelemetryModelOperationStage {
    preflight,
    download,
    load,
    warmUp,
    clearCache,
    delete_,
};
inline constexpr std::array<TelemetryModelOperationStage, 6> allTelemetryModelOperationStages = {
    TelemetryModelOperationStage::preflight,
    TelemetryModelOperationStage::download,
    TelemetryModelOperationStage::load,
    TelemetryModelOperationStage::warmUp,
    TelemetryModelOperationStage::clearCache,
    TelemetryModelOperationStage::delete_,
};
[[nodiscard]] std::string_view rawValue(TelemetryModelOperationStage value);
[[nodiscard]] std::optional<TelemetryModelOperationStage> telemetryModelOperationStageFromRaw(std::string_view raw);

enum class TelemetrySpeechEngineSwitchBlockedReason {
    modelNotDownloaded,
    insufficientMemory,
    engineBusy,
    meetingActive,
    transcribing,
    switchInProgress,
    unavailable,
};
inline constexpr std::array<TelemetrySpeechEngineSwitchBlockedReason, 7> allTelemetrySpeechEngineSwitchBlockedReasons = {
    TelemetrySpeechEngineSwitchBlockedReason::modelNotDownloaded,
    TelemetrySpeechEngineSwitchBlockedReason::insufficientMemory,
    TelemetrySpeechEngineSwitchBlockedReason::engineBusy,
    TelemetrySpeechEngineSwitchBlockedReason::meetingActive,
    TelemetrySpeechEngineSwitchBlockedReason::transcribing,
    TelemetrySpeechEngineSwitchBlockedReason::switchInProgress,
    TelemetrySpeechEngineSwitchBlockedReason::unavailable,
};
[[nodiscard]] std::string_view rawValue(TelemetrySpeechEngineSwitchBlockedReason value);
[[nodiscard]] std::optional<TelemetrySpeechEngineSwitchBlockedReason> telemetrySpeechEngineSwitchBlockedReasonFromRaw(std::string_view raw);

enum class TelemetryCopySource {
    dictation,
    transcription,
    history,
    meeting,
    discover,
};
inline constexpr std::array<TelemetryCopySource, 5> allTelemetryCopySources = {
    TelemetryCopySource::dictation,
    TelemetryCopySource::transcription,
    TelemetryCopySource::history,
    TelemetryCopySource::meeting,
    TelemetryCopySource::discover,
};
[[nodiscard]] std::string_view rawValue(TelemetryCopySource value);
[[nodiscard]] std::optional<TelemetryCopySource> telemetryCopySourceFromRaw(std::string_view raw);

enum class TelemetryFormatterSource {
    dictation,
    transcription,
};
inline constexpr std::array<TelemetryFormatterSource, 2> allTelemetryFormatterSources = {
    TelemetryFormatterSource::dictation,
    TelemetryFormatterSource::transcription,
};
[[nodiscard]] std::string_view rawValue(TelemetryFormatterSource value);
[[nodiscard]] std::optional<TelemetryFormatterSource> telemetryFormatterSourceFromRaw(std::string_view raw);

enum class TelemetryChatSource {
    meetingAsk,
    transcriptChat,
};
inline constexpr std::array<TelemetryChatSource, 2> allTelemetryChatSources = {
    TelemetryChatSource::meetingAsk,
    TelemetryChatSource::transcriptChat,
};
[[nodiscard]] std::string_view rawValue(TelemetryChatSource value);
[[nodiscard]] std::optional<TelemetryChatSource> telemetryChatSourceFromRaw(std::string_view raw);

enum class TelemetryTransformName {
    polish,
    distill,
    decide,
    custom,
};
inline constexpr std::array<TelemetryTransformName, 4> allTelemetryTransformNames = {
    TelemetryTransformName::polish,
    TelemetryTransformName::distill,
    TelemetryTransformName::decide,
    TelemetryTransformName::custom,
};
[[nodiscard]] std::string_view rawValue(TelemetryTransformName value);
[[nodiscard]] std::optional<TelemetryTransformName> telemetryTransformNameFromRaw(std::string_view raw);

enum class TelemetryTransformCapturePath {
    ax,
    clipboard,
};
inline constexpr std::array<TelemetryTransformCapturePath, 2> allTelemetryTransformCapturePaths = {
    TelemetryTransformCapturePath::ax,
    TelemetryTransformCapturePath::clipboard,
};
[[nodiscard]] std::string_view rawValue(TelemetryTransformCapturePath value);
[[nodiscard]] std::optional<TelemetryTransformCapturePath> telemetryTransformCapturePathFromRaw(std::string_view raw);

enum class TelemetryTransformReplacePath {
    ax,
    clipboardPaste,
};
inline constexpr std::array<TelemetryTransformReplacePath, 2> allTelemetryTransformReplacePaths = {
    TelemetryTransformReplacePath::ax,
    TelemetryTransformReplacePath::clipboardPaste,
};
[[nodiscard]] std::string_view rawValue(TelemetryTransformReplacePath value);
[[nodiscard]] std::optional<TelemetryTransformReplacePath> telemetryTransformReplacePathFromRaw(std::string_view raw);

enum class TelemetryTransformOperationStage {
    capture,
    llm,
    replacement,
    complete,
};
inline constexpr std::array<TelemetryTransformOperationStage, 4> allTelemetryTransformOperationStages = {
    TelemetryTransformOperationStage::capture,
    TelemetryTransformOperationStage::llm,
    TelemetryTransformOperationStage::replacement,
    TelemetryTransformOperationStage::complete,
};
[[nodiscard]] std::string_view rawValue(TelemetryTransformOperationStage value);
[[nodiscard]] std::optional<TelemetryTransformOperationStage> telemetryTransformOperationStageFromRaw(std::string_view raw);

enum class TelemetryAskPromptSource {
    emptyState,
    menu,
    followUp,
};
inline constexpr std::array<TelemetryAskPromptSource, 3> allTelemetryAskPromptSources = {
    TelemetryAskPromptSource::emptyState,
    TelemetryAskPromptSource::menu,
    TelemetryAskPromptSource::followUp,
};
[[nodiscard]] std::string_view rawValue(TelemetryAskPromptSource value);
[[nodiscard]] std::optional<TelemetryAskPromptSource> telemetryAskPromptSourceFromRaw(std::string_view raw);

enum class TelemetryTransformFailureReason {
    emptySelection,
    noProvider,
    captureFailed,
    llmFailed,
    replacementFailed,
    cancelled,
};
inline constexpr std::array<TelemetryTransformFailureReason, 6> allTelemetryTransformFailureReasons = {
    TelemetryTransformFailureReason::emptySelection,
    TelemetryTransformFailureReason::noProvider,
    TelemetryTransformFailureReason::captureFailed,
    TelemetryTransformFailureReason::llmFailed,
    TelemetryTransformFailureReason::replacementFailed,
    TelemetryTransformFailureReason::cancelled,
};
[[nodiscard]] std::string_view rawValue(TelemetryTransformFailureReason value);
[[nodiscard]] std::optional<TelemetryTransformFailureReason> telemetryTransformFailureReasonFromRaw(std::string_view raw);

enum class TelemetryLLMFeature {
    formatter,
    promptResult,
    chat,
    transform,
    knowledgeCard,
};
inline constexpr std::array<TelemetryLLMFeature, 5> allTelemetryLLMFeatures = {
    TelemetryLLMFeature::formatter,
    TelemetryLLMFeature::promptResult,
    TelemetryLLMFeature::chat,
    TelemetryLLMFeature::transform,
    TelemetryLLMFeature::knowledgeCard,
};
[[nodiscard]] std::string_view rawValue(TelemetryLLMFeature value);
[[nodiscard]] std::optional<TelemetryLLMFeature> telemetryLLMFeatureFromRaw(std::string_view raw);

enum class TelemetryLLMSource {
    dictation,
    transcription,
    meetingAsk,
    transcriptChat,
};
inline constexpr std::array<TelemetryLLMSource, 4> allTelemetryLLMSources = {
    TelemetryLLMSource::dictation,
    TelemetryLLMSource::transcription,
    TelemetryLLMSource::meetingAsk,
    TelemetryLLMSource::transcriptChat,
};
[[nodiscard]] std::string_view rawValue(TelemetryLLMSource value);
[[nodiscard]] std::optional<TelemetryLLMSource> telemetryLLMSourceFromRaw(std::string_view raw);

enum class TelemetryMeetingRecordingTrigger {
    manual,
    hotkey,
    calendarAutoStart,
};
inline constexpr std::array<TelemetryMeetingRecordingTrigger, 3> allTelemetryMeetingRecordingTriggers = {
    TelemetryMeetingRecordingTrigger::manual,
    TelemetryMeetingRecordingTrigger::hotkey,
    TelemetryMeetingRecordingTrigger::calendarAutoStart,
};
[[nodiscard]] std::string_view rawValue(TelemetryMeetingRecordingTrigger value);
[[nodiscard]] std::optional<TelemetryMeetingRecordingTrigger> telemetryMeetingRecordingTriggerFromRaw(std::string_view raw);

enum class TelemetryMeetingOperationTrigger {
    manual,
    hotkey,
    calendarAutoStart,
    autoStop,
};
inline constexpr std::array<TelemetryMeetingOperationTrigger, 4> allTelemetryMeetingOperationTriggers = {
    TelemetryMeetingOperationTrigger::manual,
    TelemetryMeetingOperationTrigger::hotkey,
    TelemetryMeetingOperationTrigger::calendarAutoStart,
    TelemetryMeetingOperationTrigger::autoStop,
};
[[nodiscard]] std::string_view rawValue(TelemetryMeetingOperationTrigger value);
[[nodiscard]] std::optional<TelemetryMeetingOperationTrigger> telemetryMeetingOperationTriggerFromRaw(std::string_view raw);

enum class TelemetryMeetingAutoStopReason {
    meetingAppClosed,
    prolongedSilence,
};
inline constexpr std::array<TelemetryMeetingAutoStopReason, 2> allTelemetryMeetingAutoStopReasons = {
    TelemetryMeetingAutoStopReason::meetingAppClosed,
    TelemetryMeetingAutoStopReason::prolongedSilence,
};
[[nodiscard]] std::string_view rawValue(TelemetryMeetingAutoStopReason value);
[[nodiscard]] std::optional<TelemetryMeetingAutoStopReason> telemetryMeetingAutoStopReasonFromRaw(std::string_view raw);

enum class TelemetryMicStallSignature {
    micMissing,
    micSilent,
    micGap,
};
inline constexpr std::array<TelemetryMicStallSignature, 3> allTelemetryMicStallSignatures = {
    TelemetryMicStallSignature::micMissing,
    TelemetryMicStallSignature::micSilent,
    TelemetryMicStallSignature::micGap,
};
[[nodiscard]] std::string_view rawValue(TelemetryMicStallSignature value);
[[nodiscard]] std::optional<TelemetryMicStallSignature> telemetryMicStallSignatureFromRaw(std::string_view raw);

enum class TelemetryMeetingOperationStage {
    permissions,
    startRecording,
    recording,
    stopRecording,
    transcription,
    completeTranscription,
    cancel,
};
inline constexpr std::array<TelemetryMeetingOperationStage, 7> allTelemetryMeetingOperationStages = {
    TelemetryMeetingOperationStage::permissions,
    TelemetryMeetingOperationStage::startRecording,
    TelemetryMeetingOperationStage::recording,
    TelemetryMeetingOperationStage::stopRecording,
    TelemetryMeetingOperationStage::transcription,
    TelemetryMeetingOperationStage::completeTranscription,
    TelemetryMeetingOperationStage::cancel,
};
[[nodiscard]] std::string_view rawValue(TelemetryMeetingOperationStage value);
[[nodiscard]] std::optional<TelemetryMeetingOperationStage> telemetryMeetingOperationStageFromRaw(std::string_view raw);

enum class TelemetryMeetingRecoverySource {
    launch,
    settings,
};
inline constexpr std::array<TelemetryMeetingRecoverySource, 2> allTelemetryMeetingRecoverySources = {
    TelemetryMeetingRecoverySource::launch,
    TelemetryMeetingRecoverySource::settings,
};
[[nodiscard]] std::string_view rawValue(TelemetryMeetingRecoverySource value);
[[nodiscard]] std::optional<TelemetryMeetingRecoverySource> telemetryMeetingRecoverySourceFromRaw(std::string_view raw);

enum class TelemetryVADModelPrepOutcome {
    alreadyCached,
    prepared,
    failed,
};
inline constexpr std::array<TelemetryVADModelPrepOutcome, 3> allTelemetryVADModelPrepOutcomes = {
    TelemetryVADModelPrepOutcome::alreadyCached,
    TelemetryVADModelPrepOutcome::prepared,
    TelemetryVADModelPrepOutcome::failed,
};
[[nodiscard]] std::string_view rawValue(TelemetryVADModelPrepOutcome value);
[[nodiscard]] std::optional<TelemetryVADModelPrepOutcome> telemetryVADModelPrepOutcomeFromRaw(std::string_view raw);

enum class TelemetryPermission {
    microphone,
    accessibility,
    screenRecording,
    calendar,
};
inline constexpr std::array<TelemetryPermission, 4> allTelemetryPermissions = {
    TelemetryPermission::microphone,
    TelemetryPermission::accessibility,
    TelemetryPermission::screenRecording,
    TelemetryPermission::calendar,
};
[[nodiscard]] std::string_view rawValue(TelemetryPermission value);
[[nodiscard]] std::optional<TelemetryPermission> telemetryPermissionFromRaw(std::string_view raw);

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
inline constexpr std::array<TelemetryOnboardingAction, 11> allTelemetryOnboardingActions = {
    TelemetryOnboardingAction::viewed,
    TelemetryOnboardingAction::forward,
    TelemetryOnboardingAction::back,
    TelemetryOnboardingAction::jump,
    TelemetryOnboardingAction::completed,
    TelemetryOnboardingAction::dismissed,
    TelemetryOnboardingAction::engineReady,
    TelemetryOnboardingAction::engineFailed,
    TelemetryOnboardingAction::hotkeyConfirmed,
    TelemetryOnboardingAction::practiceSucceeded,
    TelemetryOnboardingAction::practiceSkipped,
};
[[nodiscard]] std::string_view rawValue(TelemetryOnboardingAction value);
[[nodiscard]] std::optional<TelemetryOnboardingAction> telemetryOnboardingActionFromRaw(std::string_view raw);

enum class TelemetryHotkeySurface {
    dictation,
    pushToTalk,
    meeting,
    fileTranscription,
    youtubeTranscription,
    dictationAIPolish,
};
inline constexpr std::array<TelemetryHotkeySurface, 6> allTelemetryHotkeySurfaces = {
    TelemetryHotkeySurface::dictation,
    TelemetryHotkeySurface::pushToTalk,
    TelemetryHotkeySurface::meeting,
    TelemetryHotkeySurface::fileTranscription,
    TelemetryHotkeySurface::youtubeTranscription,
    TelemetryHotkeySurface::dictationAIPolish,
};
[[nodiscard]] std::string_view rawValue(TelemetryHotkeySurface value);
[[nodiscard]] std::optional<TelemetryHotkeySurface> telemetryHotkeySurfaceFromRaw(std::string_view raw);

enum class TelemetryHotkeyKind {
    disabled,
    modifier,
    keyCode,
    chord,
};
inline constexpr std::array<TelemetryHotkeyKind, 4> allTelemetryHotkeyKinds = {
    TelemetryHotkeyKind::disabled,
    TelemetryHotkeyKind::modifier,
    TelemetryHotkeyKind::keyCode,
    TelemetryHotkeyKind::chord,
};
[[nodiscard]] std::string_view rawValue(TelemetryHotkeyKind value);
[[nodiscard]] std::optional<TelemetryHotkeyKind> telemetryHotkeyKindFromRaw(std::string_view raw);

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
inline constexpr std::array<TelemetryAppCategory, 8> allTelemetryAppCategories = {
    TelemetryAppCategory::messaging,
    TelemetryAppCategory::email,
    TelemetryAppCategory::browser,
    TelemetryAppCategory::notes,
    TelemetryAppCategory::docs,
    TelemetryAppCategory::code,
    TelemetryAppCategory::terminal,
    TelemetryAppCategory::other,
};
[[nodiscard]] std::string_view rawValue(TelemetryAppCategory value);
[[nodiscard]] std::optional<TelemetryAppCategory> telemetryAppCategoryFromRaw(std::string_view raw);

enum class TelemetryActivationWindow {
    underMinute,
    underHour,
    underDay,
    underWeek,
    overWeek,
    unknown,
};
inline constexpr std::array<TelemetryActivationWindow, 6> allTelemetryActivationWindows = {
    TelemetryActivationWindow::underMinute,
    TelemetryActivationWindow::underHour,
    TelemetryActivationWindow::underDay,
    TelemetryActivationWindow::underWeek,
    TelemetryActivationWindow::overWeek,
    TelemetryActivationWindow::unknown,
};
[[nodiscard]] std::string_view rawValue(TelemetryActivationWindow value);
[[nodiscard]] std::optional<TelemetryActivationWindow> telemetryActivationWindowFromRaw(std::string_view raw);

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

[[nodiscard]] TelemetryURLPlatform telemetryURLPlatform(std::optional<telemetry::MediaPlatform> platform);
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
