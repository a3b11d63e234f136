#pragma once
// Which filter-bank frames (400-sample windows every 160 samples, 25 ms every
// 10 ms at 16 kHz) of a buffer hold nothing but exact-zero samples.

#include <span>
#include <vector>

namespace sonarith::SilenceAwareFbank {

// One flag per frame, true for a silent frame. A window that starts at or
// beyond the end is silent; one that runs past the end is judged on the
// samples it has. `frameCount` is not negative.
[[nodiscard]] std::vector<bool> silentFrames(std::span<const float> audio, int frameCount);

}  // namespace sonarith::SilenceAwareFbank
