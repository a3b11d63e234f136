#pragma once
// The optional language-model pass that rewrites cleaned transcript text
// into polished prose, for finished transcriptions and for dictations.
//
// `format` decides whether the pass runs (the switch, a service and a
// non-blank text), resolves the prompt, calls the service and describes the
// attempt as an `LLMRun` for the caller to record. A failure of the service
// never fails the caller: it is logged ("<lane>_ai_formatter_failed
// fallback=standard_cleanup error_type=... error_detail=<private>"),
// announced once through "tolvane.aiFormatterWarning" on the in-process
// notification centre with the message "<description> Used standard
// cleanup.", and gives no text, so the standard clean-up text stands. An
// answer flagged `inputTruncated` is treated as the failure
// `LLMError::formatterTruncated`; a blank answer is a success without text.
// Cancellation passes unchanged. In the dictation lane
// "tolvane.aiFormatterDidStart" and "tolvane.aiFormatterDidFinish" bracket
// every call that is not skipped, cancellation included.
//
//   TranscriptFormatter formatter{service, [&] { return prefs.useAIFormatter(); }, logger};
//   auto outcome = formatter.format(cleanText, LLMRunSource{.transcriptionId = id},
//                                   TranscriptFormatter::Lane::transcription,
//                                   [&] { return TranscriptFormatter::PromptChoice{storedTemplate, {}}; }, stop);
//   if (outcome.text) cleanText = *outcome.text;
//   if (outcome.run) recorder.record(*outcome.run);

#include "base/EnumTable.hpp"
#include "core/dictation/AIFormatterPromptResolution.hpp"
#include "core/llm/LLMRun.hpp"
#include "core/llm/LLMServiceProtocol.hpp"
#include "platform/log/Logger.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvane {

struct TranscriptFormatter {
    enum class Lane { dictation, transcription };
    friend constexpr auto enumTable(Lane) {
        using enum Lane;
        return enumRawValues<Lane>({{dictation, "dictation"}, {transcription, "transcription"}});
    }

    // The template to render the text into, as stored (the service
    // normalizes it), and where it came from.
    struct PromptChoice {
        std::string promptTemplate;
        std::optional<AIFormatterPromptResolution> resolution;
    };
    // Called at most once per `format`, only when the pass runs; may be
    // called from any thread. It may throw CancellationError.
    using PromptResolver = std::function<PromptChoice()>;

    struct FormatterOutcome {
        // The formatted text, trimmed; none when skipped, failed or blank.
        std::optional<std::string> text;
        // The attempt; none when skipped or when the caller gave no run source.
        std::optional<LLMRun> run;
        // What the resolver returned, on success only.
        std::optional<AIFormatterPromptResolution> resolution;

        [[nodiscard]] static FormatterOutcome skipped() { return {}; }
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // None: no formatting.
    std::shared_ptr<LLMServiceProtocol> llmService;
    // Asked anew on every call, from any thread.
    std::function<bool()> shouldUseAIFormatter;
    // The caller's log category receives the failure line.
    platform::Logger logger{"com.tolvane.core", "TranscriptFormatter"};
    // Measures the latency of a failed attempt.
    Clock clock = [] { return std::chrono::steady_clock::now(); };

    // Throws only CancellationError.
    [[nodiscard]] FormatterOutcome format(const std::string& text, const std::optional<LLMRunSource>& runSource,
                                          Lane lane, const PromptResolver& resolvePrompt,
                                          std::stop_token stop = {}) const;
};

}  // namespace tolvane
