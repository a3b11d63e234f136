#include "cli/services/CLITranscriptStatusError.hpp"

#include "core/transcription/Transcription.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

CLITranscriptStatusError CLITranscriptStatusError::of(const Transcription& transcription) {
    using Status = Transcription::TranscriptionStatus;
    Kind kind = Kind::empty;
    switch (transcription.status) {
    case Status::error: kind = Kind::error; break;
    case Status::cancelled: kind = Kind::cancelled; break;
    case Status::processing: kind = Kind::processing; break;
    case Status::completed: kind = Kind::empty; break;
    }
    std::optional<std::string> message;
    if (transcription.errorMessage && !platform::isBlank(*transcription.errorMessage)) {
        message = platform::trimmed(*transcription.errorMessage);
    }
    return {kind, transcription.effectiveDisplayTitle(), std::move(message)};
}

std::string CLITranscriptStatusError::description() const {
    std::string text = "Transcription \"" + title_ + "\"";
    switch (kind_) {
    case Kind::empty: return text + " is empty: it completed without any transcript text.";
    case Kind::processing: text += " has no transcript yet: its status is processing"; break;
    case Kind::error: text += " has no transcript: its status is error"; break;
    case Kind::cancelled: text += " has no transcript: its status is cancelled"; break;
    }
    if (errorMessage_) text += " (" + *errorMessage_ + ")";
    return text + ".";
}

bool transcriptionHoldsText(const Transcription& transcription) {
    const auto holds = [](const std::optional<std::string>& text) { return text && !platform::isBlank(*text); };
    if (holds(transcription.cleanTranscript) || holds(transcription.rawTranscript)) return true;
    if (!transcription.transcriptSegments) return false;
    for (const auto& segment : *transcription.transcriptSegments) {
        if (!platform::isBlank(segment.text)) return true;
    }
    return false;
}

}  // namespace tolvane
