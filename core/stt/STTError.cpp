#include "core/stt/STTError.hpp"

namespace tolvane {

std::string STTError::description() const {
    switch (kind_) {
        case Kind::engineStartFailed: return "Failed to start speech engine: " + message_;
        case Kind::transcriptionFailed: return "Transcription failed: " + message_;
        case Kind::engineNotRunning: return "Speech engine is not running";
        case Kind::timeout: return "STT request timed out";
        case Kind::modelNotLoaded: return "STT model not loaded";
        case Kind::modelDownloadFailed:
            return "Speech model isn't downloaded yet \u2014 check your internet connection and try again.";
        case Kind::outOfMemory: return "Out of memory during transcription";
        case Kind::invalidResponse: return "Invalid response from speech engine";
        case Kind::engineBusy: return "Speech engine is busy. Try again after the current transcription finishes.";
    }
    return {};
}

std::string STTLiveDictationTranscriptionError::description() const {
    switch (kind_) {
        case Kind::unsupportedEngine:
            return std::string(displayName(engine_)) + " does not support live dictation partials.";
        case Kind::modelNotReady: return "Speech model is not ready for live dictation.";
        case Kind::sessionNotActive: return "Live dictation transcription is not active.";
    }
    return {};
}

}  // namespace tolvane
