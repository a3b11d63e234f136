#pragma once
// Builds the system text of one prompt run from the prompt body.
//
// "{{TRANSCRIPT}}" in the body becomes the transcript and "{{USER_NOTES}}"
// the meeting notes, in one pass (text put in is never scanned again).
// Notes are used only when the prompt includes them and they are not blank:
// trimmed and cut to 8,000 characters, they fill the placeholder, or without
// one follow the body under "Meeting notes:". Extra instructions (trimmed,
// when not blank) follow under "Additional instructions:", and the output
// language instruction comes last after a blank line. Never fails.

#include "core/prompts/MeetingAIOutputLanguagePolicy.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class PromptSystemPromptAssembler {
public:
    PromptSystemPromptAssembler() = delete;

    static constexpr std::string_view transcriptPlaceholder = "{{TRANSCRIPT}}";
    static constexpr std::string_view userNotesPlaceholder = "{{USER_NOTES}}";
    static constexpr std::size_t maximumUserNotesCharacters = 8000;

    struct Assembly {
        std::string systemPrompt;
        // The notes that went into the text; absent when none did.
        std::optional<std::string> effectiveUserNotes;
        bool operator==(const Assembly&) const = default;
    };

    struct Request {
        std::string promptContent;
        std::optional<std::string> extraInstructions;
        bool includeMeetingNotes = false;
        std::optional<std::string> userNotes;
        std::string transcript;
        MeetingAIOutputLanguagePolicy outputLanguagePolicy = MeetingAIOutputLanguagePolicy::defaultPolicy();
    };

    [[nodiscard]] static Assembly assembleDetailed(const Request& request);
};

}  // namespace tolvane
