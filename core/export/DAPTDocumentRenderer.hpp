#pragma once
// A transcript as a W3C DAPT document (the TTML2 profile for transcripts):
// one `div` event per timed cue, one character (agent) per speaker who speaks,
// in order of first appearance, the transcript's title and language.
//
// The language is the normalised language tag, else a code of the Whisper
// language catalogue, else "und" (and then no `daptm:langSrc`). Characters
// XML 1.0 forbids are dropped, "&", "<" and ">" escaped. A transcript without
// cues becomes one untimed event with its trimmed text, or no event. Pure;
// never fails. The document ends with a line feed.

#include <optional>
#include <string>

namespace tolvane {

struct Transcription;

class DAPTDocumentRenderer {
public:
    DAPTDocumentRenderer() = delete;

    [[nodiscard]] static std::string render(const Transcription& transcription);
    // The document language of a stored language text.
    [[nodiscard]] static std::string documentLanguage(const std::optional<std::string>& language);
};

}  // namespace tolvane
