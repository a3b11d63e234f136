#pragma once
// Small stand-ins for the two FSMN-VAD models with their real file, feature
// and output names. The preprocessor turns each 160-sample frame of
// "waveform" [1, n] into 400 "features" equal to the frame's mean absolute
// level (scaled back from the 16-bit input); the scorer answers "scores"
// [1, B, 2] with class 0 (silence) = 1 − the clipped level, so a frame of
// level 0.9 is speech and a frame of level 0 is silence.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ml/MLModel.hpp"

namespace sonarith::testing {

// The preprocessor bundle; `samplesPerFrame` other than 160 makes a front
// end that gives more frames than the detector's windows allow.
void writeFsmnPreprocessorBundle(const std::filesystem::path& bundle, std::int64_t samplesPerFrame = 160);
void writeFsmnScorerBundle(const std::filesystem::path& bundle);
// Both bundles under their compiled file names in `folder`.
void writeFsmnModelFolder(const std::filesystem::path& folder);

// Samples whose 10 ms frames have the given levels (multiples of 160 samples).
std::vector<float> frameLevelSignal(const std::vector<float>& frameLevels);

}  // namespace sonarith::testing
