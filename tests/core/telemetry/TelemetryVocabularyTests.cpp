#include "core/telemetry/TelemetryVocabulary.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane {
namespace {

TEST(TelemetryVocabulary, EventNamesListInDeclarationOrderAndMatchExactly) {
    EXPECT_EQ(rawValue(allCases<TelemetryEventName>.front()), "app_launched");
    EXPECT_EQ(rawValue(allCases<TelemetryEventName>.back()), "auto_save_operation");
    EXPECT_EQ(fromRaw<TelemetryEventName>("app_launched"), TelemetryEventName::appLaunched);
    EXPECT_EQ(fromRaw<TelemetryEventName>("App_Launched"), std::nullopt);
    EXPECT_EQ(rawValue(TelemetryEventName::llmPromptResultUsed), "llm_prompt_result_used");
    EXPECT_EQ(rawValue(TelemetryModelKind::parakeetSTT), "parakeet_stt");
    EXPECT_EQ(rawValue(TelemetryHotkeySurface::dictationAIPolish), "dictation_ai_polish");
}

TEST(TelemetryVocabulary, AppCategoryFromBundleIdentifier) {
    const std::vector<std::pair<std::optional<std::string>, TelemetryAppCategory>> cases = {
        {"  Com.Apple.Safari\n", TelemetryAppCategory::browser},
        {"com.google.chrome.canary", TelemetryAppCategory::browser},
        {"com.microsoft.VSCodeInsiders", TelemetryAppCategory::code},
        {"com.jetbrains.intellij", TelemetryAppCategory::code},
        {"com.jetbrains", TelemetryAppCategory::other},
        {"com.tinyspeck.slackmacgap", TelemetryAppCategory::messaging},
        {"com.mitchellh.ghostty", TelemetryAppCategory::terminal},
        {"md.obsidian", TelemetryAppCategory::notes},
        {"", TelemetryAppCategory::other},
        {"   ", TelemetryAppCategory::other},
        {std::nullopt, TelemetryAppCategory::other},
    };
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(telemetryAppCategory(identifier), expected) << identifier.value_or("<none>");
    }
    // The direct form expects lower-case input.
    EXPECT_EQ(telemetryAppCategoryForBundleID("com.apple.Safari"), TelemetryAppCategory::other);
}

TEST(TelemetryVocabulary, ActivationWindowBounds) {
    const std::vector<std::pair<std::optional<double>, TelemetryActivationWindow>> cases = {
        {0.0, TelemetryActivationWindow::underMinute},
        {59.999, TelemetryActivationWindow::underMinute},
        {60.0, TelemetryActivationWindow::underHour},
        {604799.0, TelemetryActivationWindow::underWeek},
        {604800.0, TelemetryActivationWindow::overWeek},
        {std::numeric_limits<double>::infinity(), TelemetryActivationWindow::overWeek},
        {-1.0, TelemetryActivationWindow::unknown},
        {std::numeric_limits<double>::quiet_NaN(), TelemetryActivationWindow::unknown},
        {std::nullopt, TelemetryActivationWindow::unknown},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(telemetryActivationWindow(seconds), expected);
    EXPECT_EQ(rawValue(TelemetryActivationWindow::underMinute), "under_1m");
}

TEST(TelemetryVocabulary, TransformNames) {
    EXPECT_EQ(telemetryTransformName("Polish", true), TelemetryTransformName::polish);
    EXPECT_EQ(telemetryTransformName("Polish", false), TelemetryTransformName::custom);
    EXPECT_EQ(telemetryTransformName(" polish", true), TelemetryTransformName::custom);
    EXPECT_EQ(telemetryTransformName(std::nullopt, true), TelemetryTransformName::custom);
}

TEST(TelemetryVocabulary, MeetingRecoveryPhaseAggregate) {
    using telemetry::MeetingRecordingLockState;
    EXPECT_EQ(TelemetryMeetingRecoveryPhases::aggregate(std::vector<MeetingRecordingLockState>{}), "unknown");
    EXPECT_EQ(TelemetryMeetingRecoveryPhases::aggregate(std::vector<MeetingRecordingLockState>{
                  MeetingRecordingLockState::awaitingTranscription, MeetingRecordingLockState::recording,
                  MeetingRecordingLockState::recording}),
              "recording:2,awaitingTranscription:1");
    EXPECT_EQ(TelemetryMeetingRecoveryPhases::aggregate(std::vector<std::string>{" recording ", "bogus", ""}),
              "recording:1,unknown:2");
}

}  // namespace
}  // namespace tolvane
