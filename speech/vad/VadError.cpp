#include "speech/vad/VadError.hpp"

namespace sonarith {

std::string VadError::description() const {
    switch (case_) {
        case Case::modelProcessingFailed: return "Model processing failed: " + message_;
        case Case::notInitialized: return "VAD system not initialized";
        case Case::modelLoadingFailed: return "Failed to load VAD model";
    }
    return {};
}

}  // namespace sonarith
