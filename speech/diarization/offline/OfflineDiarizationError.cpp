#include "speech/diarization/offline/OfflineDiarizationError.hpp"

namespace sonarith {

std::string OfflineDiarizationError::description() const {
    switch (case_) {
        case Case::modelNotLoaded: return "Model not loaded: " + payload_;
        case Case::invalidConfiguration: return "Invalid configuration: " + payload_;
        case Case::invalidBatchSize: return "Invalid batch size: " + payload_;
        case Case::processingFailed: return "Processing failed: " + payload_;
        case Case::exportFailed: return "Failed to export data: " + payload_;
        case Case::noSpeechDetected: return "No speech detected in audio";
    }
    return {};
}

}  // namespace sonarith
