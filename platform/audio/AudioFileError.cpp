#include "platform/audio/AudioFileError.hpp"

namespace platform {

std::string AudioFileError::description() const {
    std::string text;
    switch (kind_) {
        case Kind::openFailed: text = "The audio file could not be opened"; break;
        case Kind::readFailed: text = "The audio file could not be read"; break;
        case Kind::writeFailed: text = "The audio file could not be written"; break;
        case Kind::unsupportedFormat: text = "The audio format is not supported"; break;
        case Kind::invalidArgument: text = "The audio operation was given an invalid argument"; break;
    }
    if (!path_.empty()) text += " (" + path_ + ")";
    if (!detail_.empty()) text += ": " + detail_;
    text += ".";
    return text;
}

}  // namespace platform
