#include "speech/asr/AsrModelsError.hpp"

namespace sonarith {

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
    return {Case::modelNotFound, std::move(name), std::move(location)};
}
AsrModelsError AsrModelsError::downloadFailed(std::string message) { return {Case::downloadFailed, std::move(message)}; }
AsrModelsError AsrModelsError::loadingFailed(std::string message) { return {Case::loadingFailed, std::move(message)}; }
AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
    return {Case::modelCompilationFailed, std::move(message)};
}

std::string AsrModelsError::description() const {
    switch (case_) {
        case Case::modelNotFound: return "ASR model '" + message_ + "' not found at: " + location_.string();
        case Case::downloadFailed: return "Failed to download ASR models: " + message_;
        case Case::loadingFailed: return "Failed to load ASR models: " + message_;
        case Case::modelCompilationFailed:
            return "Failed to compile ASR models: " + message_ + ". Try deleting the models and re-downloading.";
    }
    return {};
}

std::string AsrModelsError::caseName() const { return std::string(sonarith::caseName(case_)); }

std::string_view caseName(AsrModelsError::Case errorCase) noexcept {
    switch (errorCase) {
        case AsrModelsError::Case::modelNotFound: return "modelNotFound";
        case AsrModelsError::Case::downloadFailed: return "downloadFailed";
        case AsrModelsError::Case::loadingFailed: return "loadingFailed";
        case AsrModelsError::Case::modelCompilationFailed: return "modelCompilationFailed";
    }
    return "unknown";
}

}  // namespace sonarith
