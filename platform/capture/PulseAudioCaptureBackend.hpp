#pragma once
// The PulseAudio backend (PulseAudio itself or PipeWire's pipewire-pulse),
// over libpulse loaded on first use. No autospawn: a server must be running.

#include "platform/capture/AudioCapture.hpp"

#include <chrono>
#include <memory>

namespace platform {

// Connects to the server; null when libpulse cannot be loaded or no server
// answers within `timeout`.
[[nodiscard]] std::shared_ptr<AudioCaptureBackend> makePulseAudioCaptureBackend(std::chrono::milliseconds timeout);

}  // namespace platform
