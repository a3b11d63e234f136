#include "core/foundation/Observability.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<ObservabilityCaptureConsumer, ObservabilityOutcome, ObservabilityInputKind,
                                       DictationProcessingMode, AppAppearanceMode, DictationInsertionStyle,
                                       DictationPreviewTextSize, DictationUndoCountdown, TranscriptAIContextMode,
                                       YouTubeAudioQuality, MeetingAudioSourceMode, MeetingAudioRetentionMode>();
}

}  // namespace
}  // namespace tolvane
