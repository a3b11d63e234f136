#include "core/media/MeetingImportError.hpp"

namespace tolvane {

std::string MeetingImportError::description() const {
    switch (kind_) {
    case Kind::invalidSource: return "Choose a local audio or video file.";
    case Kind::unsupportedFormat: return "This audio or video format is not supported.";
    case Kind::blankTitle: return "Enter a meeting title or use the filename default.";
    case Kind::invalidAudio: return "The file does not contain playable audio.";
    }
    return {};
}

}  // namespace tolvane
