#pragma once
// The failure of every operation of the Whisper package: a case and the fixed
// English message that the raising operation gives it.
//
//   throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
//
// Reading `description()` writes the message to the package log at error
// level, on every read, and returns it; `what()` returns the same message
// without logging (so does `message()`). Two errors are equal when their
// cases and messages are.

#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace lyrebox {

class WhisperError final : public tolvane::Error {
public:
    enum class Case {
        tokenizerUnavailable,
        modelsUnavailable,
        prefillFailed,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {tokenizerUnavailable, "tokenizerUnavailable"},
            {modelsUnavailable, "modelsUnavailable"},
            {prefillFailed, "prefillFailed"},
            {audioProcessingFailed, "audioProcessingFailed"},
            {decodingLogitsFailed, "decodingLogitsFailed"},
            {segmentingFailed, "segmentingFailed"},
            {loadAudioFailed, "loadAudioFailed"},
            {prepareDecoderInputsFailed, "prepareDecoderInputsFailed"},
            {transcriptionFailed, "transcriptionFailed"},
            {decodingFailed, "decodingFailed"},
            {microphoneUnavailable, "microphoneUnavailable"},
            {initializationError, "initializationError"},
        });
    }

    WhisperError(Case errorCase, std::string message) : case_(errorCase), message_(std::move(message)) {}

    [[nodiscard]] static WhisperError tokenizerUnavailable(std::string message) {
        return {Case::tokenizerUnavailable, std::move(message)};
    }
    [[nodiscard]] static WhisperError modelsUnavailable(std::string message) {
        return {Case::modelsUnavailable, std::move(message)};
    }
    [[nodiscard]] static WhisperError prefillFailed(std::string message) {
        return {Case::prefillFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError audioProcessingFailed(std::string message) {
        return {Case::audioProcessingFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError decodingLogitsFailed(std::string message) {
        return {Case::decodingLogitsFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError segmentingFailed(std::string message) {
        return {Case::segmentingFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError loadAudioFailed(std::string message) {
        return {Case::loadAudioFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError prepareDecoderInputsFailed(std::string message) {
        return {Case::prepareDecoderInputsFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError transcriptionFailed(std::string message) {
        return {Case::transcriptionFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError decodingFailed(std::string message) {
        return {Case::decodingFailed, std::move(message)};
    }
    [[nodiscard]] static WhisperError microphoneUnavailable(std::string message) {
        return {Case::microphoneUnavailable, std::move(message)};
    }
    [[nodiscard]] static WhisperError initializationError(std::string message) {
        return {Case::initializationError, std::move(message)};
    }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    // Logs the message at error level, then returns it.
    [[nodiscard]] std::string description() const override;
    // The message, without logging.
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
    [[nodiscard]] std::string typeName() const override { return "WhisperError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    // By case and message, without logging.
    [[nodiscard]] bool isEqual(const tolvane::Error& other) const override;

private:
    Case case_;
    std::string message_;
};

}  // namespace lyrebox
