#include "core/attribution/TranscriptReadingEdit.hpp"

#include "platform/text/Text.hpp"

namespace tolvane {

std::vector<TranscriptTextChange> TranscriptReadingEdit::changes(const std::vector<TranscriptReadingDraft>& drafts) {
    std::vector<TranscriptTextChange> result;
    for (const TranscriptReadingDraft& draft : drafts) {
        std::string text = platform::trimmed(draft.text);
        if (draft.removed || text.empty()) {
            result.push_back(TranscriptTextChange::omit(draft.target));
        } else if (text != platform::trimmed(draft.originalText)) {
            result.push_back(TranscriptTextChange::replace(draft.target, std::move(text)));
        }
    }
    return result;
}

std::optional<SpeakerCorrectionCommand> TranscriptReadingEdit::command(const std::vector<TranscriptReadingDraft>& drafts) {
    auto list = changes(drafts);
    if (list.empty()) return std::nullopt;
    return SpeakerCorrectionCommand::reviseText(std::move(list));
}

}  // namespace tolvane
