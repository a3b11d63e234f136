#pragma once
// Elapsed time on the steady clock, for timings in logs and profiles.

#include <chrono>

namespace tolvane {

// Seconds from `start` to now.
[[nodiscard]] inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tolvane
