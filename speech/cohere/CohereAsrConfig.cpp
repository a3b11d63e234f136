#include "speech/cohere/CohereAsrConfig.hpp"

namespace sonarith {

CohereAsrError CohereAsrError::modelNotFound(std::string message) { return {Case::modelNotFound, std::move(message)}; }
CohereAsrError CohereAsrError::encodingFailed(std::string message) {
    return {Case::encodingFailed, std::move(message)};
}
CohereAsrError CohereAsrError::decodingFailed(std::string message) {
    return {Case::decodingFailed, std::move(message)};
}
CohereAsrError CohereAsrError::invalidInput(std::string message) { return {Case::invalidInput, std::move(message)}; }
CohereAsrError CohereAsrError::generationFailed(std::string message) {
    return {Case::generationFailed, std::move(message)};
}

std::string CohereAsrError::description() const {
    switch (case_) {
        case Case::modelNotFound: return "Model not found: " + message_;
        case Case::encodingFailed: return "Encoding failed: " + message_;
        case Case::decodingFailed: return "Decoding failed: " + message_;
        case Case::invalidInput: return "Invalid input: " + message_;
        case Case::generationFailed: return "Generation failed: " + message_;
    }
    return message_;
}

std::string CohereAsrError::caseName() const { return std::string(tolvane::caseName(case_)); }

}  // namespace sonarith
