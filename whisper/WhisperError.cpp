#include "whisper/WhisperError.hpp"

#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

std::string WhisperError::description() const {
    quorvexcore::Logging::error(message_);
    return message_;
}

bool WhisperError::isEqual(const tolvane::Error& other) const {
    const auto* whisperError = dynamic_cast<const WhisperError*>(&other);
    return whisperError != nullptr && whisperError->case_ == case_ && whisperError->message_ == message_;
}

}  // namespace lyrebox
