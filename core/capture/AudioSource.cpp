#include "core/capture/AudioSource.hpp"

namespace tolvane {

std::string_view rawValue(AudioSource source) {
    switch (source) {
    case AudioSource::microphone: return "microphone";
    case AudioSource::system: return "system";
    }
    return {};
}

std::optional<AudioSource> audioSourceFromRaw(std::string_view raw) {
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
        if (rawValue(source) == raw) return source;
    }
    return std::nullopt;
}

std::string_view displayLabel(AudioSource source) {
    switch (source) {
    case AudioSource::microphone: return "Me";
    case AudioSource::system: return "Others";
    }
    return {};
}

bool isMeetingCaptureTrack(std::string_view value) { return audioSourceFromRaw(value).has_value(); }

}  // namespace tolvane
