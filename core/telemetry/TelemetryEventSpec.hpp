#pragma once
// Every usage event the system reports, as one value: `TelemetryEventSpec`
// holds exactly one of the case records below. `name()` gives the event name
// and `props()` the property map that goes on the wire: the one place where
// typed values become texts and where the privacy rules live (error details,
// descriptions, crash reasons and device names and identifiers are carried
// but never sent; engine variants outside a fixed list become "custom";
// languages travel only as canonical catalogue codes).
//
// Value forms: durations as "%.1f" seconds, integers in decimal, flags
// "true"/"false", enumerations as their raw strings. "F" cases keep every key
// whose value is present (even an empty text); "C" cases drop absent and empty
// values and have no map when nothing is left.

#include "core/crash/CrashDiagnosticMetadata.hpp"
#include "core/foundation/AutoSaveSettings.hpp"
#include "core/foundation/Observability.hpp"
#include "core/telemetry/TelemetryInputs.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

using TelemetryProps = std::map<std::string, std::string>;

namespace telemetry_cases {

using OptText = std::optional<std::string>;
using OptNum = std::optional<double>;
using OptInt = std::optional<std::int64_t>;
using OptFlag = std::optional<bool>;
using OptContext = std::optional<ObservabilityOperationContext>;
using OptDevice = std::optional<telemetry::RecordingDeviceInfo>;
using telemetry::SpeechEnginePreference;

// A case without values.
template <TelemetryEventName N>
struct Bare {
    static constexpr TelemetryEventName eventName = N;
    [[nodiscard]] std::optional<TelemetryProps> props() const { return std::nullopt; }
    bool operator==(const Bare&) const = default;
};

template <TelemetryEventName N>
struct Permission {
    static constexpr TelemetryEventName eventName = N;
    TelemetryPermission permission = TelemetryPermission::microphone;
    [[nodiscard]] std::optional<TelemetryProps> props() const;
    bool operator==(const Permission&) const = default;
};

template <TelemetryEventName N>
struct MeetingRecovery {
    static constexpr TelemetryEventName eventName = N;
    std::int64_t count = 0;
    TelemetryMeetingRecoverySource source = TelemetryMeetingRecoverySource::launch;
    std::vector<telemetry::MeetingRecordingLockState> phases;
    [[nodiscard]] std::optional<TelemetryProps> props() const;
    bool operator==(const MeetingRecovery&) const = default;
};

template <TelemetryEventName N>
struct MeetingAutoStop {
    static constexpr TelemetryEventName eventName = N;
    TelemetryMeetingAutoStopReason reason = TelemetryMeetingAutoStopReason::meetingAppClosed;
    [[nodiscard]] std::optional<TelemetryProps> props() const;
    bool operator==(const MeetingAutoStop&) const = default;
};

template <TelemetryEventName N>
struct CalendarAutoStartReason {
    static constexpr TelemetryEventName eventName = N;
    std::string reason;
    [[nodiscard]] std::optional<TelemetryProps> props() const;
    bool operator==(const CalendarAutoStartReason&) const = default;
};

#define TOLVANE_TELEMETRY_CASE(Type, raw)                             \
    static constexpr TelemetryEventName eventName = TelemetryEventName::raw; \
    [[nodiscard]] std::optional<TelemetryProps> props() const;        \
    bool operator==(const Type&) const = default;

// ---------------------------------------------------------------- application, dictation

using AppLaunched = Bare<TelemetryEventName::appLaunched>;
struct AppQuit {
    double sessionDurationSeconds = 0;
    TOLVANE_TELEMETRY_CASE(AppQuit, appQuit)
};
struct DictationStarted {
    std::optional<TelemetryDictationTrigger> trigger;
    std::optional<TelemetryDictationMode> mode;
    TOLVANE_TELEMETRY_CASE(DictationStarted, dictationStarted)
};
struct DictationCompleted {
    double durationSeconds = 0;
    std::int64_t wordCount = 0;
    std::optional<TelemetryDictationMode> mode;
    OptText speechEngine;
    OptText engineVariant;
    OptText language;
    std::optional<TelemetryAppCategory> appCategory;
    OptDevice device;
    TOLVANE_TELEMETRY_CASE(DictationCompleted, dictationCompleted)
};
struct FirstDictationCompleted {
    TelemetryActivationWindow activationWindow = TelemetryActivationWindow::unknown;
    TOLVANE_TELEMETRY_CASE(FirstDictationCompleted, firstDictationCompleted)
};
struct DictationCancelled {
    OptNum durationSeconds;
    std::optional<TelemetryDictationCancelReason> reason;
    OptDevice device;
    TOLVANE_TELEMETRY_CASE(DictationCancelled, dictationCancelled)
};
struct DictationEmpty {
    OptNum durationSeconds;
    OptDevice device;
    TOLVANE_TELEMETRY_CASE(DictationEmpty, dictationEmpty)
};
struct DictationFailed {
    std::string errorType;
    OptText errorDetail;  // never sent
    OptDevice device;
    TOLVANE_TELEMETRY_CASE(DictationFailed, dictationFailed)
};
struct DictationOperation {
    std::string operationID;
    OptContext operationContext;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    std::optional<TelemetryDictationTrigger> trigger;
    std::optional<TelemetryDictationMode> mode;
    OptNum durationSeconds;
    OptInt wordCount;
    OptText errorType;
    std::optional<TelemetryDictationCancelReason> cancelReason;
    OptText speechEngine;
    OptText engineVariant;
    OptText language;
    std::optional<TelemetryAppCategory> appCategory;
    OptDevice device;
    OptInt captureMs;
    OptInt transcribeMs;
    TOLVANE_TELEMETRY_CASE(DictationOperation, dictationOperation)
};
struct DictationInsert {
    OptText operationID;
    std::int64_t captureMs = 0;
    std::int64_t transcribeMs = 0;
    std::int64_t pasteMs = 0;
    std::int64_t e2eMs = 0;
    TOLVANE_TELEMETRY_CASE(DictationInsert, dictationInsert)
};
struct DictationFirstLoadCaptionShown {
    bool firstInstall = false;
    TOLVANE_TELEMETRY_CASE(DictationFirstLoadCaptionShown, dictationFirstLoadCaptionShown)
};
struct DictationFirstLoadCaptionDuration {
    std::int64_t durationMs = 0;
    std::string outcome;
    TOLVANE_TELEMETRY_CASE(DictationFirstLoadCaptionDuration, dictationFirstLoadCaptionDuration)
};

// ---------------------------------------------------------------- transcription, diarization, export

struct TranscriptionStarted {
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    OptNum audioDurationSeconds;
    TOLVANE_TELEMETRY_CASE(TranscriptionStarted, transcriptionStarted)
};
struct TranscriptionCompleted {
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    OptNum audioDurationSeconds;
    OptNum processingSeconds;
    std::int64_t wordCount = 0;
    OptInt speakerCount;
    bool diarizationRequested = false;
    bool diarizationApplied = false;
    OptText speechEngine;
    OptText engineVariant;
    OptText language;
    TOLVANE_TELEMETRY_CASE(TranscriptionCompleted, transcriptionCompleted)
};
struct TranscriptionCancelled {
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    OptNum audioDurationSeconds;
    TelemetryTranscriptionStage stage = TelemetryTranscriptionStage::preflight;
    TOLVANE_TELEMETRY_CASE(TranscriptionCancelled, transcriptionCancelled)
};
struct TranscriptionFailed {
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    TelemetryTranscriptionStage stage = TelemetryTranscriptionStage::preflight;
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(TranscriptionFailed, transcriptionFailed)
};
struct TranscriptionOperation {
    std::string operationID;
    OptContext operationContext;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    std::optional<TelemetryTranscriptionStage> stage;
    double durationSeconds = 0;
    OptNum audioDurationSeconds;
    OptNum processingSeconds;
    OptInt wordCount;
    OptInt speakerCount;
    bool diarizationRequested = false;
    bool diarizationApplied = false;
    std::optional<ObservabilityInputKind> inputKind;
    OptText mediaExtension;
    OptText fileSizeBucket;
    OptText speechEngine;
    OptText engineVariant;
    OptText language;
    OptText errorType;
    std::optional<TelemetryURLPlatform> platform;
    TOLVANE_TELEMETRY_CASE(TranscriptionOperation, transcriptionOperation)
};
struct DiarizationStarted {
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    TOLVANE_TELEMETRY_CASE(DiarizationStarted, diarizationStarted)
};
struct DiarizationCompleted {
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    std::int64_t speakerCount = 0;
    double durationSeconds = 0;
    OptText speakerPrior;
    TOLVANE_TELEMETRY_CASE(DiarizationCompleted, diarizationCompleted)
};
struct DiarizationFailed {
    TelemetryTranscriptionSource source = TelemetryTranscriptionSource::file;
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(DiarizationFailed, diarizationFailed)
};
struct ExportUsed {
    std::string format;
    TOLVANE_TELEMETRY_CASE(ExportUsed, exportUsed)
};
struct ExportFailed {
    std::string format;
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(ExportFailed, exportFailed)
};

// ---------------------------------------------------------------- language models, transforms, ask

struct LLMPromptResultUsed {
    std::string provider;
    TOLVANE_TELEMETRY_CASE(LLMPromptResultUsed, llmPromptResultUsed)
};
struct LLMPromptResultFailed {
    std::string provider;
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(LLMPromptResultFailed, llmPromptResultFailed)
};
struct LLMChatUsed {
    std::string provider;
    TelemetryChatSource source = TelemetryChatSource::meetingAsk;
    std::int64_t messageCount = 0;
    TOLVANE_TELEMETRY_CASE(LLMChatUsed, llmChatUsed)
};
struct LLMChatFailed {
    std::string provider;
    TelemetryChatSource source = TelemetryChatSource::meetingAsk;
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(LLMChatFailed, llmChatFailed)
};
struct LLMTransformUsed {
    std::string provider;
    TOLVANE_TELEMETRY_CASE(LLMTransformUsed, llmTransformUsed)
};
struct LLMTransformFailed {
    std::string provider;
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(LLMTransformFailed, llmTransformFailed)
};
struct TransformExecuted {
    TelemetryTransformName transformName = TelemetryTransformName::custom;
    TelemetryTransformCapturePath capturePath = TelemetryTransformCapturePath::ax;
    TelemetryTransformReplacePath replacePath = TelemetryTransformReplacePath::ax;
    std::int64_t llmMs = 0;
    std::int64_t totalMs = 0;
    std::optional<TelemetryAppCategory> appCategory;
    TOLVANE_TELEMETRY_CASE(TransformExecuted, transformExecuted)
};
struct TransformFailed {
    TelemetryTransformName transformName = TelemetryTransformName::custom;
    TelemetryTransformFailureReason reason = TelemetryTransformFailureReason::llmFailed;
    TOLVANE_TELEMETRY_CASE(TransformFailed, transformFailed)
};
struct TransformOperation {
    std::string operationID;
    OptContext operationContext;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    TelemetryTransformName transformName = TelemetryTransformName::custom;
    std::optional<TelemetryTransformOperationStage> stage;
    std::optional<TelemetryTransformCapturePath> capturePath;
    std::optional<TelemetryTransformReplacePath> replacePath;
    double durationSeconds = 0;
    OptInt llmMs;
    OptInt totalMs;
    std::optional<TelemetryAppCategory> appCategory;
    std::optional<TelemetryTransformFailureReason> errorType;
    TOLVANE_TELEMETRY_CASE(TransformOperation, transformOperation)
};
using AskMenuOpened = Bare<TelemetryEventName::askMenuOpened>;
struct AskPromptFired {
    TelemetryAskPromptSource source = TelemetryAskPromptSource::menu;
    std::string group;
    std::string label;
    TOLVANE_TELEMETRY_CASE(AskPromptFired, askPromptFired)
};
struct LLMFormatterUsed {
    std::string provider;
    TelemetryFormatterSource source = TelemetryFormatterSource::dictation;
    double durationSeconds = 0;
    std::int64_t inputChars = 0;
    std::int64_t outputChars = 0;
    bool defaultPromptUsed = false;
    bool inputTruncated = false;
    TOLVANE_TELEMETRY_CASE(LLMFormatterUsed, llmFormatterUsed)
};
struct LLMFormatterFailed {
    std::string provider;
    TelemetryFormatterSource source = TelemetryFormatterSource::dictation;
    double durationSeconds = 0;
    std::string errorType;
    bool defaultPromptUsed = false;
    bool inputTruncated = false;
    TOLVANE_TELEMETRY_CASE(LLMFormatterFailed, llmFormatterFailed)
};
struct LLMProviderUnavailable {
    std::string provider;
    std::string errorType;
    TelemetryLLMFeature feature = TelemetryLLMFeature::formatter;
    std::optional<TelemetryLLMSource> source;
    TOLVANE_TELEMETRY_CASE(LLMProviderUnavailable, llmProviderUnavailable)
};
struct LLMOperation {
    std::string operationID;
    OptContext operationContext;
    std::string feature;
    std::string provider;
    bool streaming = false;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    double durationSeconds = 0;
    OptInt inputChars;
    OptInt outputChars;
    OptFlag inputTruncated;
    OptFlag promptDefaultUsed;
    OptInt messageCount;
    OptText errorType;
    OptInt promptTokens;
    OptInt completionTokens;
    OptInt retryCount;
    TOLVANE_TELEMETRY_CASE(LLMOperation, llmOperation)
};

// ---------------------------------------------------------------- library, settings, onboarding, permissions

struct HistorySearched {
    OptText resultCountBucket;
    TOLVANE_TELEMETRY_CASE(HistorySearched, historySearched)
};
using HistoryReplayed = Bare<TelemetryEventName::historyReplayed>;
struct CopyToClipboard {
    TelemetryCopySource source = TelemetryCopySource::dictation;
    TOLVANE_TELEMETRY_CASE(CopyToClipboard, copyToClipboard)
};
struct HotkeyCustomized {
    TelemetryHotkeySurface surface = TelemetryHotkeySurface::dictation;
    TelemetryHotkeyKind kind = TelemetryHotkeyKind::disabled;
    TOLVANE_TELEMETRY_CASE(HotkeyCustomized, hotkeyCustomized)
};
struct ProcessingModeChanged {
    std::string mode;
    TOLVANE_TELEMETRY_CASE(ProcessingModeChanged, processingModeChanged)
};
using CustomWordAdded = Bare<TelemetryEventName::customWordAdded>;
using CustomWordDeleted = Bare<TelemetryEventName::customWordDeleted>;
using SnippetAdded = Bare<TelemetryEventName::snippetAdded>;
using SnippetEdited = Bare<TelemetryEventName::snippetEdited>;
using SnippetDeleted = Bare<TelemetryEventName::snippetDeleted>;
struct KeystrokeSnippetFired {
    std::string action;
    TOLVANE_TELEMETRY_CASE(KeystrokeSnippetFired, keystrokeSnippetFired)
};
struct FeedbackSubmitted {
    std::string category;
    TOLVANE_TELEMETRY_CASE(FeedbackSubmitted, feedbackSubmitted)
};
struct FeedbackOperation {
    std::string operationID;
    OptContext operationContext;
    std::string category;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    double durationSeconds = 0;
    bool screenshotAttached = false;
    bool diagnosticLogAttached = false;
    bool systemInfoIncluded = false;
    OptText errorType;
    TOLVANE_TELEMETRY_CASE(FeedbackOperation, feedbackOperation)
};
using TranscriptionDeleted = Bare<TelemetryEventName::transcriptionDeleted>;
using DictationDeleted = Bare<TelemetryEventName::dictationDeleted>;
struct TranscriptionFavorited {
    bool isFavorite = false;
    TOLVANE_TELEMETRY_CASE(TranscriptionFavorited, transcriptionFavorited)
};
using DictationUndoUsed = Bare<TelemetryEventName::dictationUndoUsed>;
using ChatConversationCreated = Bare<TelemetryEventName::chatConversationCreated>;
using PromptCreated = Bare<TelemetryEventName::promptCreated>;
using PromptUpdated = Bare<TelemetryEventName::promptUpdated>;
using PromptDeleted = Bare<TelemetryEventName::promptDeleted>;
struct SettingChanged {
    TelemetrySettingName setting = TelemetrySettingName::saveHistory;
    OptText value;
    TOLVANE_TELEMETRY_CASE(SettingChanged, settingChanged)
};
using TelemetryOptedOut = Bare<TelemetryEventName::telemetryOptedOut>;
struct OnboardingCompleted {
    OptNum durationSeconds;
    TOLVANE_TELEMETRY_CASE(OnboardingCompleted, onboardingCompleted)
};
struct OnboardingStep {
    std::string step;
    TelemetryOnboardingAction action = TelemetryOnboardingAction::viewed;
    OptNum elapsedSeconds;
    OptInt stepIndex;
    OptInt totalSteps;
    OptText engineState;
    TOLVANE_TELEMETRY_CASE(OnboardingStep, onboardingStep)
};
using PermissionPrompted = Permission<TelemetryEventName::permissionPrompted>;
using PermissionGranted = Permission<TelemetryEventName::permissionGranted>;
using PermissionDenied = Permission<TelemetryEventName::permissionDenied>;

// ---------------------------------------------------------------- models and speech engines

struct ModelLoaded {
    double loadTimeSeconds = 0;
    std::optional<TelemetryModelKind> modelKind;
    std::optional<SpeechEnginePreference> speechEngine;
    OptText engineVariant;
    TOLVANE_TELEMETRY_CASE(ModelLoaded, modelLoaded)
};
struct ModelDownloadStarted {
    std::optional<TelemetryModelKind> modelKind;
    std::optional<SpeechEnginePreference> speechEngine;
    OptText engineVariant;
    TOLVANE_TELEMETRY_CASE(ModelDownloadStarted, modelDownloadStarted)
};
struct ModelDownloadCompleted {
    double durationSeconds = 0;
    std::optional<TelemetryModelKind> modelKind;
    std::optional<SpeechEnginePreference> speechEngine;
    OptText engineVariant;
    TOLVANE_TELEMETRY_CASE(ModelDownloadCompleted, modelDownloadCompleted)
};
struct ModelDownloadFailed {
    std::string errorType;
    OptText errorDetail;  // never sent
    std::optional<TelemetryModelKind> modelKind;
    std::optional<SpeechEnginePreference> speechEngine;
    OptText engineVariant;
    TOLVANE_TELEMETRY_CASE(ModelDownloadFailed, modelDownloadFailed)
};
struct ModelOperation {
    std::string operationID;
    OptContext operationContext;
    TelemetryModelOperationAction action = TelemetryModelOperationAction::download;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    std::optional<TelemetryModelOperationStage> stage;
    std::optional<TelemetryModelKind> modelKind;
    std::optional<SpeechEnginePreference> speechEngine;
    OptText engineVariant;
    double durationSeconds = 0;
    OptText errorType;
    TOLVANE_TELEMETRY_CASE(ModelOperation, modelOperation)
};
struct SpeechEngineSwitchOperation {
    std::string operationID;
    OptContext operationContext;
    SpeechEnginePreference fromEngine = SpeechEnginePreference::parakeet;
    SpeechEnginePreference toEngine = SpeechEnginePreference::parakeet;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    double durationSeconds = 0;
    std::optional<TelemetrySpeechEngineSwitchBlockedReason> blockedReason;
    OptText errorType;
    bool wasCold = false;
    TOLVANE_TELEMETRY_CASE(SpeechEngineSwitchOperation, speechEngineSwitchOperation)
};

// ---------------------------------------------------------------- meetings, microphone, calendar

struct MeetingRecordingStarted {
    std::optional<TelemetryMeetingRecordingTrigger> trigger;
    TOLVANE_TELEMETRY_CASE(MeetingRecordingStarted, meetingRecordingStarted)
};
struct MeetingRecordingCompleted {
    double durationSeconds = 0;
    std::int64_t liveWordCount = 0;
    bool liveTranscriptLagged = false;
    TOLVANE_TELEMETRY_CASE(MeetingRecordingCompleted, meetingRecordingCompleted)
};
struct MeetingRecordingCancelled {
    double durationSeconds = 0;
    TOLVANE_TELEMETRY_CASE(MeetingRecordingCancelled, meetingRecordingCancelled)
};
struct MeetingRecordingFailed {
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(MeetingRecordingFailed, meetingRecordingFailed)
};
struct MeetingOperation {
    std::string operationID;
    OptContext operationContext;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    std::optional<TelemetryMeetingOperationTrigger> trigger;
    std::optional<TelemetryMeetingOperationStage> stage;
    OptNum durationSeconds;
    OptInt liveWordCount;
    OptFlag liveTranscriptLagged;
    OptFlag microphoneTrackPresent;
    OptFlag systemTrackPresent;
    OptFlag notesUsed;
    OptText notesLengthBucket;
    OptText errorType;
    OptFlag captureStartCompleted;
    std::optional<telemetry::MeetingCaptureDiagnostics> captureDiagnostics;
    TOLVANE_TELEMETRY_CASE(MeetingOperation, meetingOperation)
};
using MeetingRecoveryDiscovered = MeetingRecovery<TelemetryEventName::meetingRecoveryDiscovered>;
using MeetingRecoveryStarted = MeetingRecovery<TelemetryEventName::meetingRecoveryStarted>;
struct MeetingRecoveryCompleted {
    std::int64_t count = 0;
    double durationSeconds = 0;
    TelemetryMeetingRecoverySource source = TelemetryMeetingRecoverySource::launch;
    std::vector<telemetry::MeetingRecordingLockState> phases;
    TOLVANE_TELEMETRY_CASE(MeetingRecoveryCompleted, meetingRecoveryCompleted)
};
using MeetingRecoveryDiscarded = MeetingRecovery<TelemetryEventName::meetingRecoveryDiscarded>;
struct MeetingRecoveryFailed {
    std::int64_t count = 0;
    TelemetryMeetingRecoverySource source = TelemetryMeetingRecoverySource::launch;
    std::vector<telemetry::MeetingRecordingLockState> phases;
    std::string errorType;
    OptText errorDetail;  // never sent
    TOLVANE_TELEMETRY_CASE(MeetingRecoveryFailed, meetingRecoveryFailed)
};
using MeetingAutoStopProposed = MeetingAutoStop<TelemetryEventName::meetingAutoStopProposed>;
using MeetingAutoStopConfirmed = MeetingAutoStop<TelemetryEventName::meetingAutoStopConfirmed>;
using MeetingAutoStopVetoed = MeetingAutoStop<TelemetryEventName::meetingAutoStopVetoed>;
struct MicStallDetected {
    std::optional<TelemetryMicStallSignature> signature;
    OptInt elapsedMs;
    OptInt stallCount;
    OptNum totalStalledSeconds;
    TOLVANE_TELEMETRY_CASE(MicStallDetected, micStallDetected)
};
struct AudioEngineLifecycle {
    telemetry::AudioEngineLifecycleSnapshot snapshot;
    TOLVANE_TELEMETRY_CASE(AudioEngineLifecycle, audioEngineLifecycle)
};
struct VADModelPrep {
    TelemetryVADModelPrepOutcome outcome = TelemetryVADModelPrepOutcome::prepared;
    TOLVANE_TELEMETRY_CASE(VADModelPrep, vadModelPrep)
};
struct CalendarReminderShown {
    std::string mode;
    std::int64_t leadMinutes = 0;
    bool hasMeetUrl = false;
    TOLVANE_TELEMETRY_CASE(CalendarReminderShown, calendarReminderShown)
};
struct CalendarAutoStartTriggered {
    std::int64_t leadSeconds = 0;
    bool hasMeetUrl = false;
    TOLVANE_TELEMETRY_CASE(CalendarAutoStartTriggered, calendarAutoStartTriggered)
};
using CalendarAutoStartCancelled = CalendarAutoStartReason<TelemetryEventName::calendarAutoStartCancelled>;
using CalendarAutoStartFailed = CalendarAutoStartReason<TelemetryEventName::calendarAutoStartFailed>;

// ---------------------------------------------------------------- runtime health, errors, crashes, operations

struct STTRuntimeUnhealthy {
    std::string reason;
    TOLVANE_TELEMETRY_CASE(STTRuntimeUnhealthy, sttRuntimeUnhealthy)
};
struct ErrorOccurred {
    std::string domain;
    std::string code;
    std::string description;  // never sent
    TOLVANE_TELEMETRY_CASE(ErrorOccurred, errorOccurred)
};
struct CrashOccurred {
    std::string crashType;
    std::string signal;
    std::string name;
    std::string crashTimestamp;
    std::string crashAppVer;
    std::string crashOsVer;
    std::string uuid;
    std::string slide;
    OptText reason;  // never sent
    std::string stackTrace;
    OptText siCode;
    OptText pc;
    OptText faultAddr;
    std::optional<CrashDiagnosticMetadata> diagnosticMetadata;
    TOLVANE_TELEMETRY_CASE(CrashOccurred, crashOccurred)
};
struct CLIOperation {
    std::string operationID;
    OptContext operationContext;
    std::string command;
    OptText subcommand;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    double durationSeconds = 0;
    std::optional<ObservabilityInputKind> inputKind;
    OptText outputFormat;
    OptFlag json;
    OptInt exitCode;
    OptText errorType;
    TOLVANE_TELEMETRY_CASE(CLIOperation, cliOperation)
};
struct AutoSaveOperation {
    std::string operationID;
    OptContext operationContext;
    AutoSaveScope scope = AutoSaveScope::transcription;
    AutoSaveFormat format = AutoSaveFormat::txt;
    ObservabilityOutcome outcome = ObservabilityOutcome::success;
    double durationSeconds = 0;
    OptText errorType;
    TOLVANE_TELEMETRY_CASE(AutoSaveOperation, autoSaveOperation)
};

#undef TOLVANE_TELEMETRY_CASE

}  // namespace telemetry_cases

class TelemetryEventSpec {
public:
    using AppLaunched = telemetry_cases::AppLaunched;
    using AppQuit = telemetry_cases::AppQuit;
    using DictationStarted = telemetry_cases::DictationStarted;
    using DictationCompleted = telemetry_cases::DictationCompleted;
    using FirstDictationCompleted = telemetry_cases::FirstDictationCompleted;
    using DictationCancelled = telemetry_cases::DictationCancelled;
    using DictationEmpty = telemetry_cases::DictationEmpty;
    using DictationFailed = telemetry_cases::DictationFailed;
    using DictationOperation = telemetry_cases::DictationOperation;
    using DictationInsert = telemetry_cases::DictationInsert;
    using DictationFirstLoadCaptionShown = telemetry_cases::DictationFirstLoadCaptionShown;
    using DictationFirstLoadCaptionDuration = telemetry_cases::DictationFirstLoadCaptionDuration;
    using TranscriptionStarted = telemetry_cases::TranscriptionStarted;
    using TranscriptionCompleted = telemetry_cases::TranscriptionCompleted;
    using TranscriptionCancelled = telemetry_cases::TranscriptionCancelled;
    using TranscriptionFailed = telemetry_cases::TranscriptionFailed;
    using TranscriptionOperation = telemetry_cases::TranscriptionOperation;
    using DiarizationStarted = telemetry_cases::DiarizationStarted;
    using DiarizationCompleted = telemetry_cases::DiarizationCompleted;
    using DiarizationFailed = telemetry_cases::DiarizationFailed;
    using ExportUsed = telemetry_cases::ExportUsed;
    using ExportFailed = telemetry_cases::ExportFailed;
    using LLMPromptResultUsed = telemetry_cases::LLMPromptResultUsed;
    using LLMPromptResultFailed = telemetry_cases::LLMPromptResultFailed;
    using LLMChatUsed = telemetry_cases::LLMChatUsed;
    using LLMChatFailed = telemetry_cases::LLMChatFailed;
    using LLMTransformUsed = telemetry_cases::LLMTransformUsed;
    using LLMTransformFailed = telemetry_cases::LLMTransformFailed;
    using TransformExecuted = telemetry_cases::TransformExecuted;
    using TransformFailed = telemetry_cases::TransformFailed;
    using TransformOperation = telemetry_cases::TransformOperation;
    using AskMenuOpened = telemetry_cases::AskMenuOpened;
    using AskPromptFired = telemetry_cases::AskPromptFired;
    using LLMFormatterUsed = telemetry_cases::LLMFormatterUsed;
    using LLMFormatterFailed = telemetry_cases::LLMFormatterFailed;
    using LLMProviderUnavailable = telemetry_cases::LLMProviderUnavailable;
    using LLMOperation = telemetry_cases::LLMOperation;
    using HistorySearched = telemetry_cases::HistorySearched;
    using HistoryReplayed = telemetry_cases::HistoryReplayed;
    using CopyToClipboard = telemetry_cases::CopyToClipboard;
    using HotkeyCustomized = telemetry_cases::HotkeyCustomized;
    using ProcessingModeChanged = telemetry_cases::ProcessingModeChanged;
    using CustomWordAdded = telemetry_cases::CustomWordAdded;
    using CustomWordDeleted = telemetry_cases::CustomWordDeleted;
    using SnippetAdded = telemetry_cases::SnippetAdded;
    using SnippetEdited = telemetry_cases::SnippetEdited;
    using SnippetDeleted = telemetry_cases::SnippetDeleted;
    using KeystrokeSnippetFired = telemetry_cases::KeystrokeSnippetFired;
    using FeedbackSubmitted = telemetry_cases::FeedbackSubmitted;
    using FeedbackOperation = telemetry_cases::FeedbackOperation;
    using TranscriptionDeleted = telemetry_cases::TranscriptionDeleted;
    using DictationDeleted = telemetry_cases::DictationDeleted;
    using TranscriptionFavorited = telemetry_cases::TranscriptionFavorited;
    using DictationUndoUsed = telemetry_cases::DictationUndoUsed;
    using ChatConversationCreated = telemetry_cases::ChatConversationCreated;
    using PromptCreated = telemetry_cases::PromptCreated;
    using PromptUpdated = telemetry_cases::PromptUpdated;
    using PromptDeleted = telemetry_cases::PromptDeleted;
    using SettingChanged = telemetry_cases::SettingChanged;
    using TelemetryOptedOut = telemetry_cases::TelemetryOptedOut;
    using OnboardingCompleted = telemetry_cases::OnboardingCompleted;
    using OnboardingStep = telemetry_cases::OnboardingStep;
    using PermissionPrompted = telemetry_cases::PermissionPrompted;
    using PermissionGranted = telemetry_cases::PermissionGranted;
    using PermissionDenied = telemetry_cases::PermissionDenied;
    using ModelLoaded = telemetry_cases::ModelLoaded;
    using ModelDownloadStarted = telemetry_cases::ModelDownloadStarted;
    using ModelDownloadCompleted = telemetry_cases::ModelDownloadCompleted;
    using ModelDownloadFailed = telemetry_cases::ModelDownloadFailed;
    using ModelOperation = telemetry_cases::ModelOperation;
    using SpeechEngineSwitchOperation = telemetry_cases::SpeechEngineSwitchOperation;
    using MeetingRecordingStarted = telemetry_cases::MeetingRecordingStarted;
    using MeetingRecordingCompleted = telemetry_cases::MeetingRecordingCompleted;
    using MeetingRecordingCancelled = telemetry_cases::MeetingRecordingCancelled;
    using MeetingRecordingFailed = telemetry_cases::MeetingRecordingFailed;
    using MeetingOperation = telemetry_cases::MeetingOperation;
    using MeetingRecoveryDiscovered = telemetry_cases::MeetingRecoveryDiscovered;
    using MeetingRecoveryStarted = telemetry_cases::MeetingRecoveryStarted;
    using MeetingRecoveryCompleted = telemetry_cases::MeetingRecoveryCompleted;
    using MeetingRecoveryDiscarded = telemetry_cases::MeetingRecoveryDiscarded;
    using MeetingRecoveryFailed = telemetry_cases::MeetingRecoveryFailed;
    using MeetingAutoStopProposed = telemetry_cases::MeetingAutoStopProposed;
    using MeetingAutoStopConfirmed = telemetry_cases::MeetingAutoStopConfirmed;
    using MeetingAutoStopVetoed = telemetry_cases::MeetingAutoStopVetoed;
    using MicStallDetected = telemetry_cases::MicStallDetected;
    using AudioEngineLifecycle = telemetry_cases::AudioEngineLifecycle;
    using VADModelPrep = telemetry_cases::VADModelPrep;
    using CalendarReminderShown = telemetry_cases::CalendarReminderShown;
    using CalendarAutoStartTriggered = telemetry_cases::CalendarAutoStartTriggered;
    using CalendarAutoStartCancelled = telemetry_cases::CalendarAutoStartCancelled;
    using CalendarAutoStartFailed = telemetry_cases::CalendarAutoStartFailed;
    using STTRuntimeUnhealthy = telemetry_cases::STTRuntimeUnhealthy;
    using ErrorOccurred = telemetry_cases::ErrorOccurred;
    using CrashOccurred = telemetry_cases::CrashOccurred;
    using CLIOperation = telemetry_cases::CLIOperation;
    using AutoSaveOperation = telemetry_cases::AutoSaveOperation;

    using Case = std::variant<
        AppLaunched, AppQuit, DictationStarted, DictationCompleted, FirstDictationCompleted, DictationCancelled,
        DictationEmpty, DictationFailed, DictationOperation, DictationInsert, DictationFirstLoadCaptionShown,
        DictationFirstLoadCaptionDuration, TranscriptionStarted, TranscriptionCompleted, TranscriptionCancelled,
        TranscriptionFailed, TranscriptionOperation, DiarizationStarted, DiarizationCompleted, DiarizationFailed,
        ExportUsed, ExportFailed, LLMPromptResultUsed, LLMPromptResultFailed, LLMChatUsed, LLMChatFailed,
        LLMTransformUsed, LLMTransformFailed, TransformExecuted, TransformFailed, TransformOperation, AskMenuOpened,
        AskPromptFired, LLMFormatterUsed, LLMFormatterFailed, LLMProviderUnavailable, LLMOperation, HistorySearched,
        HistoryReplayed, CopyToClipboard, HotkeyCustomized, ProcessingModeChanged, CustomWordAdded, CustomWordDeleted,
        SnippetAdded, SnippetEdited, SnippetDeleted, KeystrokeSnippetFired, FeedbackSubmitted, FeedbackOperation,
        TranscriptionDeleted, DictationDeleted, TranscriptionFavorited, DictationUndoUsed, ChatConversationCreated,
        PromptCreated, PromptUpdated, PromptDeleted, SettingChanged, TelemetryOptedOut, OnboardingCompleted,
        OnboardingStep, PermissionPrompted, PermissionGranted, PermissionDenied, ModelLoaded, ModelDownloadStarted,
        ModelDownloadCompleted, ModelDownloadFailed, ModelOperation, SpeechEngineSwitchOperation,
        MeetingRecordingStarted, MeetingRecordingCompleted, MeetingRecordingCancelled, MeetingRecordingFailed,
        MeetingOperation, MeetingRecoveryDiscovered, MeetingRecoveryStarted, MeetingRecoveryCompleted,
        MeetingRecoveryDiscarded, MeetingRecoveryFailed, MeetingAutoStopProposed, MeetingAutoStopConfirmed,
        MeetingAutoStopVetoed, MicStallDetected, AudioEngineLifecycle, VADModelPrep, CalendarReminderShown,
        CalendarAutoStartTriggered, CalendarAutoStartCancelled, CalendarAutoStartFailed, STTRuntimeUnhealthy,
        ErrorOccurred, CrashOccurred, CLIOperation, AutoSaveOperation>;

    template <class C>
        requires std::is_constructible_v<Case, C&&>
    TelemetryEventSpec(C&& value) : case_(std::forward<C>(value)) {}

    // Copying, moving, destroying and comparing visit every case; they are
    // compiled once, in the .cpp, instead of in every file that holds an
    // event. Assignment, which few files use and whose code grows with the
    // square of the number of cases, stays where it is used.
    TelemetryEventSpec(const TelemetryEventSpec&);
    TelemetryEventSpec(TelemetryEventSpec&&) noexcept;
    TelemetryEventSpec& operator=(const TelemetryEventSpec&) = default;
    TelemetryEventSpec& operator=(TelemetryEventSpec&&) noexcept = default;
    ~TelemetryEventSpec();

    [[nodiscard]] TelemetryEventName name() const;
    [[nodiscard]] std::optional<TelemetryProps> props() const;
    [[nodiscard]] const Case& value() const { return case_; }

    bool operator==(const TelemetryEventSpec&) const;

private:
    Case case_;
};

// The property keys each event is expected to carry: a declared contract
// that checks can read; sending does not consult it.
namespace TelemetryImplementedContract {
[[nodiscard]] const std::map<TelemetryEventName, std::set<std::string>>& requiredProps();
[[nodiscard]] const std::set<TelemetryEventName>& implementedEventNames();
}  // namespace TelemetryImplementedContract

}  // namespace tolvane
