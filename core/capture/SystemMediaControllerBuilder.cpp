#include "core/capture/SystemMediaControllerBuilder.hpp"

#include "core/capture/AudioCaptureDiagnostics.hpp"

namespace tolvane {

std::shared_ptr<SystemMediaController> makeSystemMediaController(std::chrono::duration<double> snapshotTimeout) {
    return std::make_shared<SystemMediaController>(
        snapshotTimeout, [](std::string_view text) { AudioCaptureDiagnostics::append(text); });
}

}  // namespace tolvane
