#include "core/prompts/PromptSystemPromptAssembler.hpp"

#include "platform/text/Text.hpp"

namespace tolvane {

PromptSystemPromptAssembler::Assembly PromptSystemPromptAssembler::assembleDetailed(const Request& request) {
    Assembly assembly;
    if (request.includeMeetingNotes && request.userNotes) {
        auto notes = platform::trimmed(*request.userNotes);
        if (!notes.empty()) assembly.effectiveUserNotes = platform::graphemePrefix(notes, maximumUserNotesCharacters);
    }

    const std::string_view body = request.promptContent;
    bool notesPlaced = false;
    std::string& text = assembly.systemPrompt;
    for (std::size_t position = 0; position < body.size();) {
        const auto transcriptAt = body.find(transcriptPlaceholder, position);
        const auto notesAt = body.find(userNotesPlaceholder, position);
        const auto next = std::min(transcriptAt, notesAt);
        if (next == std::string_view::npos) {
            text += body.substr(position);
            break;
        }
        text += body.substr(position, next - position);
        if (next == transcriptAt) {
            text += request.transcript;
            position = next + transcriptPlaceholder.size();
        } else {
            text += assembly.effectiveUserNotes.value_or("");
            notesPlaced = true;
            position = next + userNotesPlaceholder.size();
        }
    }
    if (assembly.effectiveUserNotes && !notesPlaced) text += "\n\nMeeting notes:\n" + *assembly.effectiveUserNotes;
    if (request.extraInstructions) {
        const auto extra = platform::trimmed(*request.extraInstructions);
        if (!extra.empty()) text += "\n\nAdditional instructions:\n" + extra;
    }
    text += "\n\n" + request.outputLanguagePolicy.assemblyInstruction();
    return assembly;
}

}  // namespace tolvane
