#include "core/capture/AudioSource.hpp"

namespace tolvane {

std::string_view displayLabel(AudioSource source) {
    switch (source) {
    case AudioSource::microphone: return "Me";
    case AudioSource::system: return "Others";
    }
    return {};
}

bool isMeetingCaptureTrack(std::string_view value) { return fromRaw<AudioSource>(value).has_value(); }

}  // namespace tolvane
