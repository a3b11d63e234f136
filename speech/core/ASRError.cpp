#include "speech/core/ASRError.hpp"

namespace sonarith {

ASRError ASRError::processingFailed(std::string message) { return {Case::processingFailed, std::move(message)}; }

ASRError ASRError::unsupportedPlatform(std::string message) { return {Case::unsupportedPlatform, std::move(message)}; }

ASRError ASRError::streamingConversionFailed(const std::exception& error) {
    return {Case::streamingConversionFailed, error.what()};
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, const std::exception& error) {
    return {Case::fileAccessFailed, error.what(), file};
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
    return {Case::encoderInstantiationFailed, std::move(message)};
}

ASRError ASRError::notInitialized() { return {Case::notInitialized, {}}; }
ASRError ASRError::invalidAudioData() { return {Case::invalidAudioData, {}}; }
ASRError ASRError::modelLoadFailed() { return {Case::modelLoadFailed, {}}; }
ASRError ASRError::modelCompilationFailed() { return {Case::modelCompilationFailed, {}}; }

std::string ASRError::description() const {
    switch (case_) {
        case Case::processingFailed: return "ASR processing failed: " + message_;
        case Case::unsupportedPlatform: return message_;
        case Case::streamingConversionFailed: return "Streaming audio conversion failed: " + message_;
        case Case::fileAccessFailed: return "Failed to access audio file at " + file_.string() + ": " + message_;
        case Case::encoderInstantiationFailed: return "Encoder ANE program failed to instantiate: " + message_;
        case Case::notInitialized: return "AsrManager not initialized. Call initialize() first.";
        case Case::invalidAudioData: return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
        case Case::modelLoadFailed: return "Failed to load Parakeet CoreML models.";
        case Case::modelCompilationFailed: return "CoreML model compilation failed after recovery attempts.";
    }
    return {};
}

std::string ASRError::caseName() const { return std::string(sonarith::caseName(case_)); }

std::string_view caseName(ASRError::Case errorCase) noexcept {
    switch (errorCase) {
        case ASRError::Case::processingFailed: return "processingFailed";
        case ASRError::Case::unsupportedPlatform: return "unsupportedPlatform";
        case ASRError::Case::streamingConversionFailed: return "streamingConversionFailed";
        case ASRError::Case::fileAccessFailed: return "fileAccessFailed";
        case ASRError::Case::encoderInstantiationFailed: return "encoderInstantiationFailed";
        case ASRError::Case::notInitialized: return "notInitialized";
        case ASRError::Case::invalidAudioData: return "invalidAudioData";
        case ASRError::Case::modelLoadFailed: return "modelLoadFailed";
        case ASRError::Case::modelCompilationFailed: return "modelCompilationFailed";
    }
    return "unknown";
}

}  // namespace sonarith
