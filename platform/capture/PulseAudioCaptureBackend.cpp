#include "platform/capture/PulseAudioCaptureBackend.hpp"

namespace platform {

std::shared_ptr<AudioCaptureBackend> makePulseAudioCaptureBackend(std::chrono::milliseconds) { return nullptr; }

}  // namespace platform
