#include "core/text/TranscriptFormatter.hpp"

#include "base/Date.hpp"
#include "base/Error.hpp"
#include "core/foundation/AppNotifications.hpp"
#include "core/llm/AIFormatterPromptTemplates.hpp"
#include "core/llm/LLMError.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/text/Text.hpp"

#include <cmath>
#include <exception>

namespace tolvane {

namespace {

constexpr std::string_view fallbackSuffix = " Used standard cleanup.";
// The system and the user message of a request that never got an answer.
constexpr std::int64_t failedMessageCount = 2;

NotificationUserInfo sourceInfo(TranscriptFormatter::Lane lane) {
    return {{std::string(AppNotifications::sourceKey), std::string(rawValue(lane))}};
}

// In the dictation lane: posts "tolvane.aiFormatterDidStart" now and
// "tolvane.aiFormatterDidFinish" when the call ends, however it ends.
class DictationBracket {
public:
    explicit DictationBracket(TranscriptFormatter::Lane lane) : active_(lane == TranscriptFormatter::Lane::dictation) {
        if (active_) post(AppNotifications::tolvaneAIFormatterDidStart);
    }
    ~DictationBracket() {
        if (!active_) return;
        // An observer that throws must not turn a finished call into a terminate.
        try {
            post(AppNotifications::tolvaneAIFormatterDidFinish);
        } catch (...) {
        }
    }
    DictationBracket(const DictationBracket&) = delete;
    DictationBracket& operator=(const DictationBracket&) = delete;

private:
    static void post(std::string_view name) {
        NotificationCenter::defaultCenter().post(name, nullptr, sourceInfo(TranscriptFormatter::Lane::dictation));
    }

    bool active_;
};

LLMRun newRun(TranscriptFormatter::Lane lane, const LLMRunSource& source) {
    LLMRun run;
    run.feature = lane == TranscriptFormatter::Lane::dictation ? LLMRun::Feature::formatterDictation
                                                               : LLMRun::Feature::formatterTranscription;
    run.setSource(source);
    run.createdAt = Date::now();
    run.updatedAt = run.createdAt;
    return run;
}

TelemetryFormatterSource telemetrySource(TranscriptFormatter::Lane lane) {
    return lane == TranscriptFormatter::Lane::dictation ? TelemetryFormatterSource::dictation
                                                        : TelemetryFormatterSource::transcription;
}

}  // namespace

TranscriptFormatter::FormatterOutcome TranscriptFormatter::format(const std::string& text,
                                                                  const std::optional<LLMRunSource>& runSource,
                                                                  Lane lane, const PromptResolver& resolvePrompt,
                                                                  std::stop_token stop) const {
    if (!shouldUseAIFormatter || !shouldUseAIFormatter()) return FormatterOutcome::skipped();
    if (!llmService) return FormatterOutcome::skipped();
    if (platform::trimmed(text).empty()) return FormatterOutcome::skipped();

    const DictationBracket bracket(lane);
    bool defaultPromptUsed = false;
    std::optional<std::chrono::steady_clock::time_point> start;
    try {
        auto choice = resolvePrompt();
        const auto& builtIn = AIFormatterPromptTemplates::defaultPromptTemplate();
        defaultPromptUsed = AIFormatterPromptTemplates::normalizedPromptTemplate(choice.promptTemplate, builtIn) == builtIn;

        start = clock();
        const auto result = llmService->formatTranscriptDetailed(
            {.transcript = text,
             .promptTemplate = choice.promptTemplate,
             .source = telemetrySource(lane),
             .defaultPromptUsed = defaultPromptUsed},
            stop);
        if (result.inputTruncated) throw LLMError(LLMError::Kind::formatterTruncated);

        FormatterOutcome outcome;
        if (auto output = platform::trimmed(result.result.output); !output.empty()) outcome.text = std::move(output);
        outcome.resolution = std::move(choice.resolution);
        if (runSource) {
            auto run = newRun(lane, *runSource);
            run.operationID = result.operationID;
            run.status = LLMRun::Status::succeeded;
            run.provider = result.result.provider;
            run.model = result.result.model;
            if (const auto& usage = result.result.usage) {
                run.promptTokens = usage->promptTokens;
                run.completionTokens = usage->completionTokens;
                run.totalTokens = usage->totalTokens;
            }
            run.latencyMs = result.result.latencyMs;
            run.inputChars = result.inputChars;
            run.outputChars = result.outputChars;
            run.stopReason = result.result.stopReason;
            run.inputTruncated = false;
            run.defaultPromptUsed = result.defaultPromptUsed;
            run.messageCount = result.messageCount;
            outcome.run = std::move(run);
        }
        return outcome;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        const auto errorType = TelemetryErrorClassifier::classify(error);
        const std::string description = error.what();
        logger.error(std::string(rawValue(lane)) + "_ai_formatter_failed",
                     {{"fallback", "standard_cleanup"},
                      {"error_type", errorType},
                      {"error_detail", platform::privateValue(description)}});
        NotificationUserInfo info = sourceInfo(lane);
        info.emplace(std::string(AppNotifications::messageKey), description + std::string(fallbackSuffix));
        NotificationCenter::defaultCenter().post(AppNotifications::tolvaneAIFormatterWarning, nullptr, std::move(info));

        FormatterOutcome outcome;
        if (runSource) {
            auto run = newRun(lane, *runSource);
            run.status = LLMRun::Status::failed;
            run.errorType = errorType;
            const auto elapsed = start ? clock() - *start : std::chrono::steady_clock::duration::zero();
            run.latencyMs = std::llround(std::chrono::duration<double, std::milli>(elapsed).count());
            run.inputChars = static_cast<std::int64_t>(platform::graphemeCount(text));
            run.outputChars = 0;
            run.inputTruncated = false;
            run.defaultPromptUsed = defaultPromptUsed;
            run.messageCount = failedMessageCount;
            outcome.run = std::move(run);
        }
        return outcome;
    }
}

}  // namespace tolvane
