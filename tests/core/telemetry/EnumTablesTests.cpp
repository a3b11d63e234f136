#include "core/foundation/AutoSaveSettings.hpp"
#include "core/telemetry/DiscoverService.hpp"
#include "core/telemetry/FeedbackService.hpp"
#include "core/telemetry/LaunchAtLogin.hpp"
#include "core/telemetry/TelemetryInputs.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<TelemetryEventName, TelemetrySettingName, TelemetryDictationTrigger,
                                       TelemetryDictationMode, TelemetryDictationCancelReason,
                                       TelemetryTranscriptionSource, TelemetryURLPlatform, TelemetryTranscriptionStage,
                                       TelemetryModelKind, TelemetryModelOperationAction, TelemetryModelOperationStage,
                                       TelemetrySpeechEngineSwitchBlockedReason, TelemetryCopySource,
                                       TelemetryFormatterSource, TelemetryChatSource, TelemetryTransformName,
                                       TelemetryTransformCapturePath, TelemetryTransformReplacePath,
                                       TelemetryTransformOperationStage, TelemetryAskPromptSource,
                                       TelemetryTransformFailureReason, TelemetryLLMFeature, TelemetryLLMSource,
                                       TelemetryMeetingRecordingTrigger, TelemetryMeetingOperationTrigger,
                                       TelemetryMeetingAutoStopReason, TelemetryMicStallSignature,
                                       TelemetryMeetingOperationStage, TelemetryMeetingRecoverySource,
                                       TelemetryVADModelPrepOutcome, TelemetryPermission, TelemetryOnboardingAction,
                                       TelemetryHotkeySurface, TelemetryHotkeyKind, TelemetryAppCategory,
                                       TelemetryActivationWindow, DiscoverContentType, DiscoverThoughtsError::Case,
                                       FeedbackCategory, FeedbackError::Case, LaunchAtLoginError::Case,
                                       AutoSaveScope, AutoSaveFormat,
                                       telemetry::MeetingRecordingLockState>();
}

}  // namespace
}  // namespace tolvane
