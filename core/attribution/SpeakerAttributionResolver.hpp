#pragma once
// Replays a transcription's speaker and text corrections over its automatic
// transcript, and names the version of that automatic transcript.

#include "core/speakers/TranscriptFingerprint.hpp"
#include "core/transcription/Transcription.hpp"

namespace tolvane {

class SpeakerAttributionResolver {
public:
    // The fingerprint of the transcription's automatic transcript: the
    // lowercase hexadecimal SHA-256 of a compact JSON text of its timed words
    // (text, times, speaker; not the confidence) and automatic lines (id in
    // lowercase, times, text, word range), in stored order. Pure; the bytes
    // are fixed, since stored fingerprints are compared with fresh ones across
    // program versions and with the desktop application.
    [[nodiscard]] static TranscriptFingerprint fingerprint(const Transcription& transcription);
};

}  // namespace tolvane
