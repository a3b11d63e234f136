#pragma once
// Replays a transcription's speaker and text corrections over its automatic
// transcript, and names the version of that automatic transcript.

#include "core/attribution/SpeakerCorrection.hpp"
#include "core/speakers/TranscriptFingerprint.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"
#include "core/transcription/Transcription.hpp"

#include <optional>
#include <vector>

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

    // The transcription as its corrections leave it. The corrections may come
    // in any order and of any branch state and fingerprint: the active chain
    // is the state's head (without a state: the latest `current` correction)
    // and its ancestors. A correction that does not fit is skipped and listed
    // with its reason; faults of the history as a whole list the faulty ids
    // and replay nothing. Corrections come from a shared database and are not
    // trusted: every index is checked before use. Pure; never throws.
    [[nodiscard]] static EffectiveSpeakerAttribution resolve(const Transcription& transcription,
                                                             const std::vector<SpeakerCorrection>& corrections,
                                                             const std::optional<SpeakerCorrectionState>& state);
};

}  // namespace tolvane
