#include "speech/diarization/sortformer/SortformerError.hpp"

namespace sonarith {

std::string SortformerError::description() const {
    switch (case_) {
        case Case::modelLoadFailed: return "Failed to load Sortformer model: " + payload_;
        case Case::preprocessorFailed: return "Preprocessor failed: " + payload_;
        case Case::inferenceFailed: return "Inference failed: " + payload_;
        case Case::invalidState: return "Invalid state: " + payload_;
        case Case::configurationError: return "Configuration error: " + payload_;
        case Case::insufficientChunkLength: return "Insufficient chunk length: " + payload_;
        case Case::insufficientPredsLength: return "Insufficient preds length: " + payload_;
        case Case::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
        case Case::invalidAudioData: return "Invalid audio data provided.";
    }
    return {};
}

}  // namespace sonarith
