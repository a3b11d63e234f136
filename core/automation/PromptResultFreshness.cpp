#include "core/automation/PromptResultFreshness.hpp"

#include "core/transcription/TranscriptCueBuilder.hpp"
#include "core/transcription/Transcription.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

std::string PromptResultFreshness::sourceTranscriptHash(const Transcription& transcription) {
    std::string text;
    const auto cues = TranscriptCueBuilder::build(transcription);
    if (!cues.empty()) {
        for (std::size_t i = 0; i < cues.size(); ++i) {
            if (i > 0) text += '\n';
            text += cues[i].text;
        }
    } else {
        if (transcription.cleanTranscript) text = platform::trimmed(*transcription.cleanTranscript);
        if (text.empty() && transcription.rawTranscript) text = platform::trimmed(*transcription.rawTranscript);
    }
    return platform::sha256Hex(std::string_view(text));
}

}  // namespace tolvane
