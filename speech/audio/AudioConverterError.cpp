#include "speech/audio/AudioConverterError.hpp"

namespace sonarith {

AudioConverterError::AudioConverterError(Case c, std::optional<std::string> underlying, std::int32_t status)
    : case_(c), underlying_(std::move(underlying)), status_(status) {}

AudioConverterError AudioConverterError::conversionFailed(const std::optional<std::string>& underlying) {
    return AudioConverterError(Case::conversionFailed, underlying, 0);
}
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return AudioConverterError(Case::sampleBufferCopyFailed, std::nullopt, status);
}
AudioConverterError AudioConverterError::failedToCreateConverter() {
    return AudioConverterError(Case::failedToCreateConverter, std::nullopt, 0);
}
AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return AudioConverterError(Case::failedToCreateBuffer, std::nullopt, 0);
}
AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return AudioConverterError(Case::sampleBufferFormatMissing, std::nullopt, 0);
}
AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return AudioConverterError(Case::failedToCreateSourceFormat, std::nullopt, 0);
}

std::string AudioConverterError::description() const {
    switch (case_) {
        case Case::conversionFailed: return "Audio conversion failed: " + underlying_.value_or("Unknown error");
        case Case::sampleBufferCopyFailed:
            return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status_) + ")";
        case Case::failedToCreateConverter: return "Failed to create audio converter";
        case Case::failedToCreateBuffer: return "Failed to create conversion buffer";
        case Case::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
        case Case::failedToCreateSourceFormat:
            return "Failed to create a source audio format description for CMSampleBuffer.";
    }
    return "Audio conversion failed: Unknown error";
}

}  // namespace sonarith
