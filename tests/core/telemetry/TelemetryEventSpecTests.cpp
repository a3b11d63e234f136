#include "core/telemetry/TelemetryEventSpec.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Spec = TelemetryEventSpec;

telemetry::RecordingDeviceInfo device(double rate, bool fallback, std::optional<std::string> requested) {
    return {.deviceName = "Studio Mic",
            .transport = "usb",
            .subTransport = std::nullopt,
            .sampleRate = rate,
            .channels = 2,
            .fallbackUsed = fallback,
            .deviceUID = "uid-123",
            .requestedDeviceUID = std::move(requested)};
}

TEST(TelemetryEventSpec, CasesWithoutValuesOrOnlyAbsentValuesHaveNoMap) {
    EXPECT_EQ(Spec(Spec::AppLaunched{}).props(), std::nullopt);
    EXPECT_EQ(Spec(Spec::DictationStarted{}).props(), std::nullopt);
    EXPECT_EQ(Spec(Spec::DictationEmpty{}).props(), std::nullopt);
    EXPECT_EQ(Spec(Spec::AppLaunched{}).name(), TelemetryEventName::appLaunched);
    EXPECT_EQ(Spec(Spec::PermissionDenied{}).name(), TelemetryEventName::permissionDenied);
}

TEST(TelemetryEventSpec, PropertyMapsFollowTheirValueForms) {
    struct Case {
        const char* label;
        Spec spec;
        TelemetryProps expected;
    };
    Spec::DictationInsert insert;
    insert.captureMs = -1;
    insert.transcribeMs = 0;
    insert.pasteMs = 5;
    insert.e2eMs = 137;
    Spec::MicStallDetected stall;
    stall.elapsedMs = -5;
    Spec::DictationEmpty empty;
    empty.device = device(44100.9, false, std::nullopt);
    Spec::DictationFailed failed;
    failed.errorType = "URLError.timedOut";
    failed.errorDetail = "secret /Users/me";
    failed.device = device(48000, true, "x");
    Spec::ErrorOccurred error;
    error.domain = "NSPOSIXErrorDomain";
    error.code = "2";
    error.description = "at /home/me";
    Spec::ExportUsed exportUsed;
    Spec::AppQuit quit;
    quit.sessionDurationSeconds = 12.34;
    Spec::MeetingRecordingCancelled cancelled;
    cancelled.durationSeconds = 2;
    const std::vector<Case> cases = {
        {"fixed keeps empty text", exportUsed, {{"format", ""}}},
        {"durations one decimal", quit, {{"session_duration_seconds", "12.3"}}},
        {"integral duration", cancelled, {{"duration_seconds", "2.0"}}},
        {"negative ms left out, zero kept", insert,
         {{"transcribe_ms", "0"}, {"paste_ms", "5"}, {"e2e_ms", "137"}}},
        {"clamped", stall, {{"elapsed_ms", "0"}}},
        {"device only", empty,
         {{"device_transport", "usb"}, {"device_sample_rate", "44100"}, {"device_channels", "2"}}},
        {"device flags", failed,
         {{"error_type", "URLError.timedOut"}, {"device_transport", "usb"}, {"device_sample_rate", "48000"},
          {"device_channels", "2"}, {"device_fallback", "true"}, {"device_selected", "true"}}},
        {"error description never sent", error,
         {{"domain", "NSPOSIXErrorDomain"}, {"code", "2"}}},
        {"model download failed with empty error gives an empty map", Spec::ModelDownloadFailed{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.spec.props(), std::optional(c.expected)) << c.label;
}

TEST(TelemetryEventSpec, EngineVariantAndLanguageFilters) {
    auto props = [](std::optional<std::string> variant, std::optional<std::string> language) {
        Spec::DictationCompleted completed;
        completed.durationSeconds = 1;
        completed.wordCount = 3;
        completed.engineVariant = std::move(variant);
        completed.language = std::move(language);
        return Spec(completed).props().value();
    };
    EXPECT_EQ(props("v3", std::nullopt).at("engine_variant"), "v3");
    EXPECT_EQ(props(" v3", std::nullopt).at("engine_variant"), "custom");
    EXPECT_EQ(props("my-build", std::nullopt).at("engine_variant"), "custom");
    EXPECT_EQ(props("Whisper-Large-V3-V20240930-Turbo-632MB", std::nullopt).at("engine_variant"),
              "large-v3-v20240930_turbo_632MB");
    // A bare family name does not name the build.
    EXPECT_EQ(props("Whisper-Large-V3-Turbo", std::nullopt).at("engine_variant"), "custom");
    EXPECT_FALSE(props("  ", std::nullopt).contains("engine_variant"));
    EXPECT_EQ(props(std::nullopt, "en_US").at("language"), "en");
    EXPECT_FALSE(props(std::nullopt, "auto").contains("language"));
    EXPECT_FALSE(props(std::nullopt, "klingon").contains("language"));
}

TEST(TelemetryEventSpec, OperationEventsCarryContextButNotItsOwnIdentifiers) {
    ObservabilityOperationContext context("OP-1", std::string("WF-1"), std::string("PARENT"));
    Spec::CLIOperation operation;
    operation.operationID = "OP-1";
    operation.operationContext = context;
    operation.outcome = ObservabilityOutcome::failure;
    operation.durationSeconds = 0.26;
    operation.json = false;
    operation.exitCode = 2;
    operation.errorType = "validation";
    const auto props = Spec(operation).props().value();
    const TelemetryProps expected = {{"operation_id", "OP-1"}, {"workflow_id", "WF-1"}, {"parent_operation_id", "PARENT"},
                                     {"outcome", "failure"},   {"duration_seconds", "0.3"}, {"json", "false"},
                                     {"exit_code", "2"},       {"error_type", "validation"}};
    EXPECT_EQ(props, expected);
}

TEST(TelemetryEventSpec, CrashCutsTheStackAndMetadataWins) {
    CrashDiagnosticMetadata metadata;
    metadata.props = {{"signal", "SIGBUS"}, {"crash_id", "abc"}};
    Spec::CrashOccurred crash;
    crash.crashType = "signal";
    crash.signal = "SIGSEGV";
    crash.name = "Tolvane";
    crash.crashTimestamp = "2026-01-01T00:00:00Z";
    crash.crashAppVer = "5.1.0";
    crash.reason = "private reason";
    crash.stackTrace = std::string(5000, 'x');
    crash.diagnosticMetadata = metadata;
    const auto props = Spec(crash).props().value();
    EXPECT_EQ(props.at("stack_trace").size(), 1024u);
    EXPECT_EQ(props.at("signal"), "SIGBUS");
    EXPECT_EQ(props.at("crash_id"), "abc");
    EXPECT_FALSE(props.contains("reason"));
    EXPECT_FALSE(props.contains("crash_os_ver"));
    EXPECT_EQ(Spec(Spec::CrashOccurred{}).props(), std::optional(TelemetryProps{}));
}

TEST(TelemetryEventSpec, ContractCoversEveryEvent) {
    EXPECT_EQ(TelemetryImplementedContract::implementedEventNames().size(), 96u);
    EXPECT_EQ(TelemetryImplementedContract::requiredProps().at(TelemetryEventName::audioEngineLifecycle).size(), 13u);
    EXPECT_TRUE(TelemetryImplementedContract::requiredProps().at(TelemetryEventName::appLaunched).empty());
}

}  // namespace
}  // namespace tolvane
