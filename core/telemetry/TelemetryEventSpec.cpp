#include "core/telemetry/TelemetryEventSpec.hpp"

#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "platform/text/Text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvane {

static_assert(std::variant_size_v<TelemetryEventSpec::Case> == allCases<TelemetryEventName>.size());

namespace telemetry_cases {

namespace {

constexpr std::size_t stackTraceLimit = 1024;

const std::set<std::string_view>& allowedEngineVariants() {
    static const std::set<std::string_view> allowed{
        SpeechEnginePreferences::defaultWhisperModelVariant, "v2", "v3", "unified", "multilingual-1120ms",
        "english-1120ms", "ane", "gpu"};
    return allowed;
}

std::string secondsText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return std::string(buffer, result.ptr);
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// The entries of one case in row order, each with an optional value.
class Entries {
public:
    Entries& text(std::string key, const std::string& value) { return put(std::move(key), value); }
    Entries& text(std::string key, const std::optional<std::string>& value) { return put(std::move(key), value); }
    Entries& sec(std::string key, double value) { return put(std::move(key), secondsText(value)); }
    Entries& sec(std::string key, std::optional<double> value) {
        return put(std::move(key), value ? std::optional(secondsText(*value)) : std::nullopt);
    }
    Entries& integer(std::string key, std::int64_t value) { return put(std::move(key), std::to_string(value)); }
    Entries& integer(std::string key, std::optional<std::int64_t> value) {
        return put(std::move(key), value ? std::optional(std::to_string(*value)) : std::nullopt);
    }
    // Left out when negative.
    Entries& ms(std::string key, std::optional<std::int64_t> value) {
        return integer(std::move(key), value && *value >= 0 ? value : std::nullopt);
    }
    // Negative values written as 0.
    Entries& clamped(std::string key, std::optional<std::int64_t> value) {
        return integer(std::move(key), value ? std::optional<std::int64_t>(std::max<std::int64_t>(*value, 0))
                                             : std::nullopt);
    }
    Entries& flag(std::string key, bool value) { return put(std::move(key), boolText(value)); }
    Entries& flag(std::string key, std::optional<bool> value) {
        return put(std::move(key), value ? std::optional(boolText(*value)) : std::nullopt);
    }
    template <class E>
        requires std::is_enum_v<E>
    Entries& raw(std::string key, E value) {
        return put(std::move(key), std::string(rawValue(value)));
    }
    template <class E>
    Entries& raw(std::string key, const std::optional<E>& value) {
        return put(std::move(key), value ? std::optional(std::string(rawValue(*value))) : std::nullopt);
    }
    // The engine-variant filter.
    Entries& variant(std::string key, const std::optional<std::string>& value) {
        if (!value || platform::isBlank(*value)) return put(std::move(key), std::nullopt);
        if (const auto whisper = WhisperModelVariants::normalize(value)) {
            return put(std::move(key), std::string(rawValue(*whisper)));
        }
        if (allowedEngineVariants().contains(*value)) return put(std::move(key), *value);
        return put(std::move(key), std::string("custom"));
    }
    // The language filter: only codes the catalogue knows.
    Entries& language(std::string key, const std::optional<std::string>& value) {
        auto code = WhisperLanguageCatalog::canonicalCode(value);
        if (code && !WhisperLanguageCatalog::language(code)) code.reset();
        return put(std::move(key), code);
    }
    Entries& context(const std::optional<ObservabilityOperationContext>& context) {
        put("workflow_id", context ? std::optional(context->workflowID) : std::nullopt);
        return put("parent_operation_id", context ? context->parentOperationID : std::nullopt);
    }

    // Every entry with a value, also an empty text.
    [[nodiscard]] std::optional<TelemetryProps> fixed() const {
        TelemetryProps props;
        for (const auto& [key, value] : entries_) {
            if (value) props[key] = *value;
        }
        return props;
    }
    // Only entries with a non-empty value; no map when nothing is left.
    [[nodiscard]] std::optional<TelemetryProps> compacted() const {
        TelemetryProps props;
        for (const auto& [key, value] : entries_) {
            if (value && !value->empty()) props[key] = *value;
        }
        if (props.empty()) return std::nullopt;
        return props;
    }

private:
    Entries& put(std::string key, std::optional<std::string> value) {
        entries_.emplace_back(std::move(key), std::move(value));
        return *this;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
};

std::optional<TelemetryProps> mergeDevice(std::optional<TelemetryProps> props,
                                          const std::optional<telemetry::RecordingDeviceInfo>& device) {
    if (!device) return props;
    TelemetryProps merged = props.value_or(TelemetryProps{});
    merged["device_transport"] = device->transport;
    if (device->subTransport) merged["device_sub_transport"] = *device->subTransport;
    // The fraction is dropped; rates outside the 64-bit range are not defined
    // by the device layer and are clamped here.
    const double rate = device->sampleRate;
    std::int64_t wholeRate = 0;
    if (std::isfinite(rate)) {
        if (rate >= 9.2e18) {
            wholeRate = std::numeric_limits<std::int64_t>::max();
        } else if (rate <= -9.2e18) {
            wholeRate = std::numeric_limits<std::int64_t>::min();
        } else {
            wholeRate = static_cast<std::int64_t>(rate);
        }
    }
    merged["device_sample_rate"] = std::to_string(wholeRate);
    merged["device_channels"] = std::to_string(device->channels);
    if (device->fallbackUsed) merged["device_fallback"] = "true";
    if (device->requestedDeviceUID) merged["device_selected"] = "true";
    return merged;
}

}  // namespace

// ---------------------------------------------------------------- templates

template <TelemetryEventName N>
std::optional<TelemetryProps> Permission<N>::props() const {
    return Entries().raw("permission", permission).fixed();
}

template <TelemetryEventName N>
std::optional<TelemetryProps> MeetingRecovery<N>::props() const {
    return Entries()
        .integer("count", count)
        .raw("source", source)
        .text("phases", TelemetryMeetingRecoveryPhases::aggregate(phases))
        .fixed();
}

template <TelemetryEventName N>
std::optional<TelemetryProps> MeetingAutoStop<N>::props() const {
    return Entries().raw("reason", reason).fixed();
}

template <TelemetryEventName N>
std::optional<TelemetryProps> CalendarAutoStartReason<N>::props() const {
    return Entries().text("reason", reason).fixed();
}

template struct Permission<TelemetryEventName::permissionPrompted>;
template struct Permission<TelemetryEventName::permissionGranted>;
template struct Permission<TelemetryEventName::permissionDenied>;
template struct MeetingRecovery<TelemetryEventName::meetingRecoveryDiscovered>;
template struct MeetingRecovery<TelemetryEventName::meetingRecoveryStarted>;
template struct MeetingRecovery<TelemetryEventName::meetingRecoveryDiscarded>;
template struct MeetingAutoStop<TelemetryEventName::meetingAutoStopProposed>;
template struct MeetingAutoStop<TelemetryEventName::meetingAutoStopConfirmed>;
template struct MeetingAutoStop<TelemetryEventName::meetingAutoStopVetoed>;
template struct CalendarAutoStartReason<TelemetryEventName::calendarAutoStartCancelled>;
template struct CalendarAutoStartReason<TelemetryEventName::calendarAutoStartFailed>;

// ---------------------------------------------------------------- application, dictation

std::optional<TelemetryProps> AppQuit::props() const {
    return Entries().sec("session_duration_seconds", sessionDurationSeconds).fixed();
}

std::optional<TelemetryProps> DictationStarted::props() const {
    return Entries().raw("trigger", trigger).raw("mode", mode).compacted();
}

std::optional<TelemetryProps> DictationCompleted::props() const {
    return mergeDevice(Entries()
                           .sec("duration_seconds", durationSeconds)
                           .integer("word_count", wordCount)
                           .raw("mode", mode)
                           .text("speech_engine", speechEngine)
                           .variant("engine_variant", engineVariant)
                           .language("language", language)
                           .raw("app_category", appCategory)
                           .compacted(),
                       device);
}

std::optional<TelemetryProps> FirstDictationCompleted::props() const {
    return Entries().raw("activation_window", activationWindow).fixed();
}

std::optional<TelemetryProps> DictationCancelled::props() const {
    return mergeDevice(Entries().sec("duration_seconds", durationSeconds).raw("reason", reason).compacted(), device);
}

std::optional<TelemetryProps> DictationEmpty::props() const {
    return mergeDevice(Entries().sec("duration_seconds", durationSeconds).compacted(), device);
}

std::optional<TelemetryProps> DictationFailed::props() const {
    return mergeDevice(Entries().text("error_type", errorType).fixed(), device);
}

std::optional<TelemetryProps> DictationOperation::props() const {
    return mergeDevice(Entries()
                           .text("operation_id", operationID)
                           .context(operationContext)
                           .raw("outcome", outcome)
                           .raw("trigger", trigger)
                           .raw("mode", mode)
                           .sec("duration_seconds", durationSeconds)
                           .integer("word_count", wordCount)
                           .text("speech_engine", speechEngine)
                           .variant("engine_variant", engineVariant)
                           .language("language", language)
                           .raw("app_category", appCategory)
                           .text("error_type", errorType)
                           .raw("cancel_reason", cancelReason)
                           .ms("capture_ms", captureMs)
                           .ms("transcribe_ms", transcribeMs)
                           .compacted(),
                       device);
}

std::optional<TelemetryProps> DictationInsert::props() const {
    return Entries()
        .text("operation_id", operationID)
        .ms("capture_ms", captureMs)
        .ms("transcribe_ms", transcribeMs)
        .ms("paste_ms", pasteMs)
        .ms("e2e_ms", e2eMs)
        .compacted();
}

std::optional<TelemetryProps> DictationFirstLoadCaptionShown::props() const {
    return Entries().flag("first_install", firstInstall).fixed();
}

std::optional<TelemetryProps> DictationFirstLoadCaptionDuration::props() const {
    return Entries().integer("duration_ms", durationMs).text("outcome", outcome).fixed();
}

// ---------------------------------------------------------------- transcription, diarization, export

std::optional<TelemetryProps> TranscriptionStarted::props() const {
    return Entries().raw("source", source).sec("audio_duration_seconds", audioDurationSeconds).compacted();
}

std::optional<TelemetryProps> TranscriptionCompleted::props() const {
    return Entries()
        .raw("source", source)
        .sec("audio_duration_seconds", audioDurationSeconds)
        .sec("processing_seconds", processingSeconds)
        .integer("word_count", wordCount)
        .integer("speaker_count", speakerCount)
        .flag("diarization_requested", diarizationRequested)
        .flag("diarization_applied", diarizationApplied)
        .text("speech_engine", speechEngine)
        .variant("engine_variant", engineVariant)
        .language("language", language)
        .compacted();
}

std::optional<TelemetryProps> TranscriptionCancelled::props() const {
    return Entries()
        .raw("source", source)
        .sec("audio_duration_seconds", audioDurationSeconds)
        .raw("stage", stage)
        .compacted();
}

std::optional<TelemetryProps> TranscriptionFailed::props() const {
    return Entries().raw("source", source).raw("stage", stage).text("error_type", errorType).fixed();
}

std::optional<TelemetryProps> TranscriptionOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .raw("outcome", outcome)
        .raw("source", source)
        .raw("platform", platform)
        .raw("stage", stage)
        .sec("duration_seconds", durationSeconds)
        .sec("audio_duration_seconds", audioDurationSeconds)
        .sec("processing_seconds", processingSeconds)
        .integer("word_count", wordCount)
        .integer("speaker_count", speakerCount)
        .flag("diarization_requested", diarizationRequested)
        .flag("diarization_applied", diarizationApplied)
        .raw("input_kind", inputKind)
        .text("media_extension", mediaExtension)
        .text("file_size_bucket", fileSizeBucket)
        .text("speech_engine", speechEngine)
        .variant("engine_variant", engineVariant)
        .language("language", language)
        .text("error_type", errorType)
        .compacted();
}

std::optional<TelemetryProps> DiarizationStarted::props() const { return Entries().raw("source", source).fixed(); }

std::optional<TelemetryProps> DiarizationCompleted::props() const {
    return Entries()
        .raw("source", source)
        .integer("speaker_count", speakerCount)
        .sec("duration_seconds", durationSeconds)
        .text("speaker_prior", speakerPrior)
        .fixed();
}

std::optional<TelemetryProps> DiarizationFailed::props() const {
    return Entries().raw("source", source).text("error_type", errorType).fixed();
}

std::optional<TelemetryProps> ExportUsed::props() const { return Entries().text("format", format).fixed(); }

std::optional<TelemetryProps> ExportFailed::props() const {
    return Entries().text("format", format).text("error_type", errorType).fixed();
}

// ---------------------------------------------------------------- language models, transforms, ask

std::optional<TelemetryProps> LLMPromptResultUsed::props() const {
    return Entries().text("provider", provider).fixed();
}

std::optional<TelemetryProps> LLMPromptResultFailed::props() const {
    return Entries().text("provider", provider).text("error_type", errorType).fixed();
}

std::optional<TelemetryProps> LLMChatUsed::props() const {
    return Entries().text("provider", provider).raw("source", source).integer("message_count", messageCount).fixed();
}

std::optional<TelemetryProps> LLMChatFailed::props() const {
    return Entries().text("provider", provider).raw("source", source).text("error_type", errorType).fixed();
}

std::optional<TelemetryProps> LLMTransformUsed::props() const { return Entries().text("provider", provider).fixed(); }

std::optional<TelemetryProps> LLMTransformFailed::props() const {
    return Entries().text("provider", provider).text("error_type", errorType).fixed();
}

std::optional<TelemetryProps> TransformExecuted::props() const {
    return Entries()
        .raw("transform_name", transformName)
        .raw("capture_path", capturePath)
        .raw("replace_path", replacePath)
        .integer("llm_ms", llmMs)
        .integer("total_ms", totalMs)
        .raw("app_category", appCategory)
        .compacted();
}

std::optional<TelemetryProps> TransformFailed::props() const {
    return Entries().raw("transform_name", transformName).raw("reason", reason).fixed();
}

std::optional<TelemetryProps> TransformOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .raw("outcome", outcome)
        .raw("transform_name", transformName)
        .raw("stage", stage)
        .raw("capture_path", capturePath)
        .raw("replace_path", replacePath)
        .sec("duration_seconds", durationSeconds)
        .integer("llm_ms", llmMs)
        .integer("total_ms", totalMs)
        .raw("app_category", appCategory)
        .raw("error_type", errorType)
        .compacted();
}

std::optional<TelemetryProps> AskPromptFired::props() const {
    return Entries().raw("source", source).text("group", group).text("label", label).fixed();
}

std::optional<TelemetryProps> LLMFormatterUsed::props() const {
    return Entries()
        .text("provider", provider)
        .raw("source", source)
        .sec("duration_seconds", durationSeconds)
        .integer("input_chars", inputChars)
        .integer("output_chars", outputChars)
        .flag("default_prompt_used", defaultPromptUsed)
        .flag("input_truncated", inputTruncated)
        .fixed();
}

std::optional<TelemetryProps> LLMFormatterFailed::props() const {
    return Entries()
        .text("provider", provider)
        .raw("source", source)
        .sec("duration_seconds", durationSeconds)
        .text("error_type", errorType)
        .flag("default_prompt_used", defaultPromptUsed)
        .flag("input_truncated", inputTruncated)
        .fixed();
}

std::optional<TelemetryProps> LLMProviderUnavailable::props() const {
    return Entries()
        .text("provider", provider)
        .text("error_type", errorType)
        .raw("feature", feature)
        .raw("source", source)
        .fixed();
}

std::optional<TelemetryProps> LLMOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .text("feature", feature)
        .text("provider", provider)
        .flag("streaming", streaming)
        .raw("outcome", outcome)
        .sec("duration_seconds", durationSeconds)
        .integer("input_chars", inputChars)
        .integer("output_chars", outputChars)
        .flag("input_truncated", inputTruncated)
        .flag("prompt_default_used", promptDefaultUsed)
        .integer("message_count", messageCount)
        .text("error_type", errorType)
        .integer("prompt_tokens", promptTokens)
        .integer("completion_tokens", completionTokens)
        .integer("retry_count", retryCount)
        .compacted();
}

// ---------------------------------------------------------------- library, settings, onboarding

std::optional<TelemetryProps> HistorySearched::props() const {
    return Entries().text("result_count", resultCountBucket).compacted();
}

std::optional<TelemetryProps> CopyToClipboard::props() const { return Entries().raw("source", source).fixed(); }

std::optional<TelemetryProps> HotkeyCustomized::props() const {
    return Entries().raw("surface", surface).raw("kind", kind).compacted();
}

std::optional<TelemetryProps> ProcessingModeChanged::props() const { return Entries().text("mode", mode).fixed(); }

std::optional<TelemetryProps> KeystrokeSnippetFired::props() const {
    return Entries().text("action", action).fixed();
}

std::optional<TelemetryProps> FeedbackSubmitted::props() const {
    return Entries().text("category", category).fixed();
}

std::optional<TelemetryProps> FeedbackOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .text("category", category)
        .raw("outcome", outcome)
        .sec("duration_seconds", durationSeconds)
        .flag("screenshot_attached", screenshotAttached)
        .flag("diagnostic_log_attached", diagnosticLogAttached)
        .flag("system_info_included", systemInfoIncluded)
        .text("error_type", errorType)
        .compacted();
}

std::optional<TelemetryProps> TranscriptionFavorited::props() const {
    return Entries().flag("is_favorite", isFavorite).fixed();
}

std::optional<TelemetryProps> SettingChanged::props() const {
    return Entries().raw("setting", setting).text("value", value).compacted();
}

std::optional<TelemetryProps> OnboardingCompleted::props() const {
    return Entries().sec("duration_seconds", durationSeconds).compacted();
}

std::optional<TelemetryProps> OnboardingStep::props() const {
    return Entries()
        .text("step", step)
        .raw("action", action)
        .sec("elapsed_seconds", elapsedSeconds)
        .integer("step_index", stepIndex)
        .integer("total_steps", totalSteps)
        .text("engine_state", engineState)
        .compacted();
}

// ---------------------------------------------------------------- models and speech engines

std::optional<TelemetryProps> ModelLoaded::props() const {
    return Entries()
        .sec("load_time_seconds", loadTimeSeconds)
        .raw("model_kind", modelKind)
        .raw("speech_engine", speechEngine)
        .variant("engine_variant", engineVariant)
        .compacted();
}

std::optional<TelemetryProps> ModelDownloadStarted::props() const {
    return Entries()
        .raw("model_kind", modelKind)
        .raw("speech_engine", speechEngine)
        .variant("engine_variant", engineVariant)
        .compacted();
}

std::optional<TelemetryProps> ModelDownloadCompleted::props() const {
    return Entries()
        .sec("duration_seconds", durationSeconds)
        .raw("model_kind", modelKind)
        .raw("speech_engine", speechEngine)
        .variant("engine_variant", engineVariant)
        .compacted();
}

std::optional<TelemetryProps> ModelDownloadFailed::props() const {
    return Entries()
        .text("error_type", errorType)
        .raw("model_kind", modelKind)
        .raw("speech_engine", speechEngine)
        .variant("engine_variant", engineVariant)
        .compacted()
        .value_or(TelemetryProps{});
}

std::optional<TelemetryProps> ModelOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .raw("action", action)
        .raw("outcome", outcome)
        .raw("stage", stage)
        .raw("model_kind", modelKind)
        .raw("speech_engine", speechEngine)
        .variant("engine_variant", engineVariant)
        .sec("duration_seconds", durationSeconds)
        .text("error_type", errorType)
        .compacted();
}

std::optional<TelemetryProps> SpeechEngineSwitchOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .raw("from_engine", fromEngine)
        .raw("to_engine", toEngine)
        .raw("outcome", outcome)
        .sec("duration_seconds", durationSeconds)
        .raw("blocked_reason", blockedReason)
        .text("error_type", errorType)
        .flag("was_cold", wasCold)
        .compacted();
}

// ---------------------------------------------------------------- meetings, microphone, calendar

std::optional<TelemetryProps> MeetingRecordingStarted::props() const {
    return Entries().raw("trigger", trigger).compacted();
}

std::optional<TelemetryProps> MeetingRecordingCompleted::props() const {
    return Entries()
        .sec("duration_seconds", durationSeconds)
        .integer("live_word_count", liveWordCount)
        .flag("live_transcript_lagged", liveTranscriptLagged)
        .fixed();
}

std::optional<TelemetryProps> MeetingRecordingCancelled::props() const {
    return Entries().sec("duration_seconds", durationSeconds).fixed();
}

std::optional<TelemetryProps> MeetingRecordingFailed::props() const {
    return Entries().text("error_type", errorType).fixed();
}

std::optional<TelemetryProps> MeetingOperation::props() const {
    Entries entries;
    entries.text("operation_id", operationID)
        .context(operationContext)
        .raw("outcome", outcome)
        .raw("trigger", trigger)
        .raw("stage", stage)
        .sec("duration_seconds", durationSeconds)
        .integer("live_word_count", liveWordCount)
        .flag("live_transcript_lagged", liveTranscriptLagged)
        .flag("microphone_track_present", microphoneTrackPresent)
        .flag("system_track_present", systemTrackPresent)
        .flag("notes_used", notesUsed)
        .text("notes_length_bucket", notesLengthBucket)
        .text("error_type", errorType);
    if (captureDiagnostics) {
        entries.flag("capture_start_completed", captureDiagnostics->captureStartCompleted)
            .raw("capture_source_mode", captureDiagnostics->sourceMode)
            .integer("microphone_frames", captureDiagnostics->microphoneFrames)
            .integer("system_frames", captureDiagnostics->systemFrames);
    } else {
        entries.flag("capture_start_completed", captureStartCompleted);
    }
    return entries.compacted();
}

std::optional<TelemetryProps> MeetingRecoveryCompleted::props() const {
    return Entries()
        .integer("count", count)
        .sec("duration_seconds", durationSeconds)
        .raw("source", source)
        .text("phases", TelemetryMeetingRecoveryPhases::aggregate(phases))
        .fixed();
}

std::optional<TelemetryProps> MeetingRecoveryFailed::props() const {
    return Entries()
        .integer("count", count)
        .raw("source", source)
        .text("phases", TelemetryMeetingRecoveryPhases::aggregate(phases))
        .text("error_type", errorType)
        .fixed();
}

std::optional<TelemetryProps> MicStallDetected::props() const {
    return Entries()
        .raw("signature", signature)
        .clamped("elapsed_ms", elapsedMs)
        .clamped("stall_count", stallCount)
        .sec("total_stalled_seconds", totalStalledSeconds)
        .compacted();
}

std::optional<TelemetryProps> AudioEngineLifecycle::props() const {
    return TelemetryProps(snapshot.props.begin(), snapshot.props.end());
}

std::optional<TelemetryProps> VADModelPrep::props() const { return Entries().raw("outcome", outcome).fixed(); }

std::optional<TelemetryProps> CalendarReminderShown::props() const {
    return Entries()
        .text("mode", mode)
        .integer("lead_minutes", leadMinutes)
        .flag("has_meet_url", hasMeetUrl)
        .fixed();
}

std::optional<TelemetryProps> CalendarAutoStartTriggered::props() const {
    return Entries().integer("lead_seconds", leadSeconds).flag("has_meet_url", hasMeetUrl).fixed();
}

// ---------------------------------------------------------------- runtime health, errors, crashes, operations

std::optional<TelemetryProps> STTRuntimeUnhealthy::props() const {
    return Entries().text("reason", reason).fixed();
}

std::optional<TelemetryProps> ErrorOccurred::props() const {
    return Entries().text("domain", domain).text("code", code).fixed();
}

std::optional<TelemetryProps> CrashOccurred::props() const {
    TelemetryProps props = Entries()
                               .text("crash_type", crashType)
                               .text("signal", signal)
                               .text("name", name)
                               .text("crash_ts", crashTimestamp)
                               .text("crash_app_ver", crashAppVer)
                               .text("crash_os_ver", crashOsVer)
                               .text("uuid", uuid)
                               .text("slide", slide)
                               .text("stack_trace", platform::graphemePrefix(stackTrace, stackTraceLimit))
                               .text("si_code", siCode)
                               .text("pc", pc)
                               .text("fault_addr", faultAddr)
                               .compacted()
                               .value_or(TelemetryProps{});
    if (diagnosticMetadata) {
        for (const auto& [key, value] : diagnosticMetadata->props) props[key] = value;
    }
    return props;
}

std::optional<TelemetryProps> CLIOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .text("command", command)
        .text("subcommand", subcommand)
        .raw("outcome", outcome)
        .sec("duration_seconds", durationSeconds)
        .raw("input_kind", inputKind)
        .text("output_format", outputFormat)
        .flag("json", json)
        .integer("exit_code", exitCode)
        .text("error_type", errorType)
        .compacted();
}

std::optional<TelemetryProps> AutoSaveOperation::props() const {
    return Entries()
        .text("operation_id", operationID)
        .context(operationContext)
        .raw("scope", scope)
        .raw("format", format)
        .raw("outcome", outcome)
        .sec("duration_seconds", durationSeconds)
        .text("error_type", errorType)
        .compacted();
}

}  // namespace telemetry_cases

TelemetryEventSpec::TelemetryEventSpec(const TelemetryEventSpec&) = default;
TelemetryEventSpec::TelemetryEventSpec(TelemetryEventSpec&&) noexcept = default;
TelemetryEventSpec::~TelemetryEventSpec() = default;
bool TelemetryEventSpec::operator==(const TelemetryEventSpec&) const = default;

TelemetryEventName TelemetryEventSpec::name() const {
    return std::visit([](const auto& value) { return std::decay_t<decltype(value)>::eventName; }, case_);
}

std::optional<TelemetryProps> TelemetryEventSpec::props() const {
    return std::visit([](const auto& value) { return value.props(); }, case_);
}

// ---------------------------------------------------------------- contract

namespace TelemetryImplementedContract {

const std::map<TelemetryEventName, std::set<std::string>>& requiredProps() {
    static const auto table = [] {
        using N = TelemetryEventName;
        const std::set<std::string> operation{"operation_id", "outcome"};
        auto with = [](std::set<std::string> base, std::initializer_list<const char*> more) {
            for (const char* key : more) base.insert(key);
            return base;
        };
        std::map<N, std::set<std::string>> result;
        for (N name : allCases<TelemetryEventName>) result[name] = {};
        result[N::appQuit] = {"session_duration_seconds"};
        result[N::dictationCompleted] = {"duration_seconds", "word_count"};
        result[N::firstDictationCompleted] = {"activation_window"};
        result[N::dictationFailed] = {"error_type"};
        result[N::dictationOperation] = operation;
        result[N::dictationInsert] = {"capture_ms", "transcribe_ms", "paste_ms", "e2e_ms"};
        result[N::dictationFirstLoadCaptionShown] = {"first_install"};
        result[N::dictationFirstLoadCaptionDuration] = {"duration_ms", "outcome"};
        result[N::transcriptionStarted] = {"source"};
        result[N::transcriptionCompleted] = {"source", "word_count", "diarization_requested", "diarization_applied"};
        result[N::transcriptionCancelled] = {"source", "stage"};
        result[N::transcriptionFailed] = {"source", "stage", "error_type"};
        result[N::transcriptionOperation] =
            with(operation, {"source", "duration_seconds", "diarization_requested", "diarization_applied"});
        result[N::diarizationStarted] = {"source"};
        result[N::diarizationCompleted] = {"source", "speaker_count"};
        result[N::diarizationFailed] = {"source", "error_type"};
        result[N::exportUsed] = {"format"};
        result[N::exportFailed] = {"format", "error_type"};
        result[N::llmPromptResultUsed] = {"provider"};
        result[N::llmPromptResultFailed] = {"provider", "error_type"};
        result[N::llmChatUsed] = {"provider", "source", "message_count"};
        result[N::llmChatFailed] = {"provider", "source", "error_type"};
        result[N::llmTransformUsed] = {"provider"};
        result[N::llmTransformFailed] = {"provider", "error_type"};
        result[N::transformExecuted] = {"transform_name", "capture_path", "replace_path", "llm_ms", "total_ms"};
        result[N::transformFailed] = {"transform_name", "reason"};
        result[N::transformOperation] = with(operation, {"transform_name", "duration_seconds"});
        result[N::askPromptFired] = {"source", "group", "label"};
        result[N::llmFormatterUsed] = {"provider",     "source",          "duration_seconds",   "input_chars",
                                       "output_chars", "default_prompt_used", "input_truncated"};
        result[N::llmFormatterFailed] = {"provider",   "source",          "duration_seconds",
                                         "error_type", "default_prompt_used", "input_truncated"};
        result[N::llmProviderUnavailable] = {"provider", "error_type", "feature"};
        result[N::llmOperation] = with(operation, {"feature", "provider", "streaming", "duration_seconds"});
        result[N::copyToClipboard] = {"source"};
        result[N::hotkeyCustomized] = {"surface", "kind"};
        result[N::processingModeChanged] = {"mode"};
        result[N::keystrokeSnippetFired] = {"action"};
        result[N::feedbackSubmitted] = {"category"};
        result[N::feedbackOperation] = with(operation, {"category", "duration_seconds", "screenshot_attached",
                                                        "diagnostic_log_attached", "system_info_included"});
        result[N::transcriptionFavorited] = {"is_favorite"};
        result[N::settingChanged] = {"setting"};
        result[N::onboardingStep] = {"step", "action"};
        result[N::permissionPrompted] = {"permission"};
        result[N::permissionGranted] = {"permission"};
        result[N::permissionDenied] = {"permission"};
        result[N::modelLoaded] = {"load_time_seconds"};
        result[N::modelDownloadCompleted] = {"duration_seconds"};
        result[N::modelDownloadFailed] = {"error_type"};
        result[N::modelOperation] = with(operation, {"action", "duration_seconds"});
        result[N::speechEngineSwitchOperation] =
            with(operation, {"from_engine", "to_engine", "duration_seconds", "was_cold"});
        result[N::meetingRecordingCompleted] = {"duration_seconds", "live_word_count", "live_transcript_lagged"};
        result[N::meetingRecordingCancelled] = {"duration_seconds"};
        result[N::meetingRecordingFailed] = {"error_type"};
        result[N::meetingOperation] = operation;
        for (N name : {N::meetingRecoveryDiscovered, N::meetingRecoveryStarted, N::meetingRecoveryDiscarded}) {
            result[name] = {"count", "source", "phases"};
        }
        result[N::meetingRecoveryCompleted] = {"count", "duration_seconds", "source", "phases"};
        result[N::meetingRecoveryFailed] = {"count", "source", "phases", "error_type"};
        for (N name : {N::meetingAutoStopProposed, N::meetingAutoStopConfirmed, N::meetingAutoStopVetoed}) {
            result[name] = {"reason"};
        }
        result[N::micStallDetected] = {"stall_count"};
        result[N::audioEngineLifecycle] = {"attempt_id", "operation",     "outcome",    "phase",     "elapsed_ms",
                                           "phase_ms",   "attempt_count", "prepared",   "vpio",      "buffer_size",
                                           "route_source", "transport",   "was_slow"};
        result[N::vadModelPrep] = {"outcome"};
        result[N::calendarReminderShown] = {"mode", "lead_minutes", "has_meet_url"};
        result[N::calendarAutoStartTriggered] = {"lead_seconds", "has_meet_url"};
        result[N::calendarAutoStartCancelled] = {"reason"};
        result[N::calendarAutoStartFailed] = {"reason"};
        result[N::sttRuntimeUnhealthy] = {"reason"};
        result[N::errorOccurred] = {"domain", "code"};
        result[N::crashOccurred] = {"crash_type", "signal", "name", "crash_ts", "crash_app_ver"};
        result[N::cliOperation] = with(operation, {"command", "duration_seconds"});
        result[N::autoSaveOperation] = with(operation, {"scope", "format", "duration_seconds"});
        return result;
    }();
    return table;
}

const std::set<TelemetryEventName>& implementedEventNames() {
    static const auto names = [] {
        std::set<TelemetryEventName> result;
        for (const auto& [name, keys] : requiredProps()) result.insert(name);
        return result;
    }();
    return names;
}

}  // namespace TelemetryImplementedContract

}  // namespace tolvane
