#pragma once
// The name of one version of a transcription's automatic transcript: 64
// lowercase hexadecimal digits of a digest over its timed words and automatic
// segments. Data built on a version (voiceprint links, candidates and journal
// rows, speaker corrections) is keyed by this text, so two versions never mix.
// Any text is accepted as it is; equality is exact. The value lives with the
// speaker records that are keyed by it; computing it from a transcription is
// the attribution layer's work.

#include <string>

namespace tolvane {

struct TranscriptFingerprint {
    std::string rawValue;

    bool operator==(const TranscriptFingerprint&) const = default;
};

}  // namespace tolvane
