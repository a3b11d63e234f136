#pragma once
// LS-EEND stand-in model for the tests, written with the bundle writer and
// run by the interpreter. It has the real feature names and shapes of
// `lseendTestMetadata()`: "probs" of output frame t are sigmoids of the mean
// of the normalised features over the frame's 10 feature frames (the input's
// last 100 frames, 10 per output frame): the mean of
// band group k (bands 5k+1 … 5k+5) above the mean of all bands for speaker
// k, times 4, minus 2, times
// "valid_mask"; every state output is its state input + 1, so the state
// counts the chunks and shows the in-place binding. Speaker k is a sine tone
// at `lseendToneFrequency(k)` that follows silence.

#include "speech/diarization/lseend/LSEENDMetadata.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonarith::testing {

// chunk 10, subsampling 10, hop 80, window 200, 23 bands, context 7, conv
// delay 3, 4 speakers and decoder slots, 8 units, 2 heads, one layer each,
// kernel 3, 8 kHz, 0.1 s frames.
[[nodiscard]] LSEENDMetadata lseendTestMetadata();
// The "config" text in snake case, without `droppedKey` (a camel-case name).
[[nodiscard]] std::string lseendConfigText(const LSEENDMetadata& metadata,
                                           std::optional<std::string> droppedKey = std::nullopt);
// The bundle; the creator metadata is exactly `creatorDefined`.
void writeLSEENDBundle(const std::filesystem::path& bundle, const LSEENDMetadata& metadata,
                       const std::map<std::string, std::string>& creatorDefined);

[[nodiscard]] double lseendToneFrequency(int speaker);
// `seconds` of speaker k's tone at 8 kHz (amplitude 0.5, with a little noise);
// speaker -1 is digital silence.
[[nodiscard]] std::vector<float> lseendTone(int speaker, double seconds);

}  // namespace sonarith::testing
