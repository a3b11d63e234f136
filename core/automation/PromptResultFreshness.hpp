#pragma once
// The fingerprint of the transcript a prompt result was made from, stored in
// `summaries.sourceTranscriptHash`: the lower-case hexadecimal SHA-256 of the
// transcript's cue texts joined by "\n"; for a transcript without cues, of
// its trimmed clean text, or its trimmed raw text when the clean text is
// absent or blank. Callers pass the effective transcription (the user's
// speaker and text corrections applied), so a later correction changes it.

#include <string>

namespace tolvane {

struct Transcription;

class PromptResultFreshness {
public:
    PromptResultFreshness() = delete;

    [[nodiscard]] static std::string sourceTranscriptHash(const Transcription& transcription);
};

}  // namespace tolvane
