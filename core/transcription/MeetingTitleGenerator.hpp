#pragma once
// Gives a meeting whose title is still a fallback ("Meeting", or "Meeting …"
// with a month, a clock time or a numeric date) a short topic title made by
// the language model from a bounded excerpt of its transcript, and accepts
// the answer only when it looks like a real topic title (one line, 2 to 8
// words, at most 70 characters, not generic, no year, time or date).
//
// Nothing but cancellation escapes: a switched-off setting, no service, a
// title that is not a fallback, fewer than 12 transcript words, a rejected
// answer ("meeting_title_generation_rejected reason=invalid_response", info)
// and a failed model call ("meeting_title_generation_failed error_type=…",
// error) all give none. A CancellationError passes through.

#include "core/transcription/TranscriptionCompletionCollaborators.hpp"
#include "platform/log/Logger.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvane {

class LLMServiceProtocol;

class MeetingTitleGenerator final : public MeetingTitleGenerating {
public:
    // The system prompt sent with the excerpt.
    static const std::string instruction;
    // Case-insensitive: a month name or abbreviation as a whole word, a clock
    // time or a numeric date.
    static constexpr std::string_view fallbackTitlePattern =
        R"((?i)\b(jan|january|feb|february|mar|march|apr|april|may|jun|june|jul|july|aug|august|sep|sept|september|oct|october|nov|november|dec|december)\b|\b\d{1,2}:\d{2}\b|\b\d{1,2}/\d{1,2}/\d{2,4}\b)";
    // A year 2000-2099, a clock time or a numeric date.
    static constexpr std::string_view rejectedTitlePattern = R"((?i)\b20\d{2}\b|\b\d{1,2}:\d{2}\b|\b\d{1,2}/\d{1,2}/\d{2,4}\b)";
    static constexpr std::size_t minimumTranscriptWords = 12;
    // Longer transcripts are sent as their first and last 12,000 characters.
    static constexpr std::size_t excerptThreshold = 24000;
    static constexpr std::size_t excerptEndLength = 12000;
    static constexpr std::string_view excerptSeparator = "\n\n[...]\n\n";
    static constexpr std::size_t maximumTitleLength = 70;
    static constexpr std::size_t minimumTitleWords = 2;
    static constexpr std::size_t maximumTitleWords = 8;

    // `shouldGenerate` (callable from any thread) tells whether automatic
    // meeting titles are switched on; `logger` receives the two log lines.
    MeetingTitleGenerator(std::shared_ptr<LLMServiceProtocol> llmService, std::function<bool()> shouldGenerate,
                          platform::Logger logger);

    std::optional<std::string> generateTitle(const std::string& transcript, const std::string& currentTitle,
                                             std::stop_token stop) override;

    // Pieces between white space and line breaks joined with single spaces.
    [[nodiscard]] static std::string normalizedWhitespace(std::string_view text);
    [[nodiscard]] static bool shouldReplaceFallbackMeetingTitle(std::string_view currentTitle);
    // Wrapping straight or curly quotes removed, repeatedly.
    [[nodiscard]] static std::string stripWrappingQuotes(std::string_view text);
    // The title a model answer gives; none when it is not an acceptable title.
    [[nodiscard]] static std::optional<std::string> validatedTitle(std::string_view answer);
    // The text sent for a normalised transcript: whole up to the threshold,
    // else its two ends around the separator.
    [[nodiscard]] static std::string excerpt(const std::string& normalizedTranscript);

private:
    std::shared_ptr<LLMServiceProtocol> llmService_;
    std::function<bool()> shouldGenerate_;
    platform::Logger logger_;
};

}  // namespace tolvane
