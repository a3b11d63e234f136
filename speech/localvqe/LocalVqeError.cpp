#include "speech/localvqe/LocalVqeError.hpp"

namespace sonarith {

LocalVqeError LocalVqeError::modelLoadingFailed(std::string message) {
    return {Case::modelLoadingFailed, std::move(message)};
}

LocalVqeError LocalVqeError::lengthMismatch(std::int64_t mic, std::int64_t reference) {
    return {Case::lengthMismatch, {}, mic, reference};
}

LocalVqeError LocalVqeError::modelProcessingFailed(std::string message) {
    return {Case::modelProcessingFailed, std::move(message)};
}

LocalVqeError LocalVqeError::notInitialized() { return {Case::notInitialized, {}}; }

std::string LocalVqeError::description() const {
    switch (case_) {
        case Case::modelLoadingFailed: return "Failed to load LocalVQE model: " + message_;
        case Case::lengthMismatch:
            return "LocalVQE mic (" + std::to_string(mic_) + ") and reference (" + std::to_string(reference_) +
                   ") sample counts differ";
        case Case::modelProcessingFailed: return "LocalVQE processing failed: " + message_;
        case Case::notInitialized: return "LocalVQE not initialized";
    }
    return message_;
}

std::string LocalVqeError::caseName() const { return std::string(tolvane::caseName(case_)); }

}  // namespace sonarith
