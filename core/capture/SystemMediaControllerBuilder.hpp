#pragma once
// Builds the media controller that pauses and resumes other applications'
// playback around a capture, writing its diagnostics to the audio capture
// diagnostics log.

#include "core/foundation/SystemMediaController.hpp"

#include <chrono>
#include <memory>

namespace tolvane {

[[nodiscard]] std::shared_ptr<SystemMediaController> makeSystemMediaController(std::chrono::duration<double> snapshotTimeout);

}  // namespace tolvane
