#pragma once
// The failures of the speech package's recognizers, which the small engines
// beside them (speaker embedding, clustering, voice activity) share. Every
// description is a complete sentence for the user; wrapped failures keep
// their own sentence after a fixed prefix.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/Error.hpp"

namespace sonarith {

class ASRError final : public tolvane::Error {
public:
    enum class Case {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    // "ASR processing failed: <message>"
    [[nodiscard]] static ASRError processingFailed(std::string message);
    // "<message>"
    [[nodiscard]] static ASRError unsupportedPlatform(std::string message);
    // "Streaming audio conversion failed: <the error's description>"
    [[nodiscard]] static ASRError streamingConversionFailed(const std::exception& error);
    // "Failed to access audio file at <path>: <the error's description>"
    [[nodiscard]] static ASRError fileAccessFailed(const std::filesystem::path& file, const std::exception& error);
    // "Encoder ANE program failed to instantiate: <message>"
    [[nodiscard]] static ASRError encoderInstantiationFailed(std::string message);
    [[nodiscard]] static ASRError notInitialized();
    [[nodiscard]] static ASRError invalidAudioData();
    [[nodiscard]] static ASRError modelLoadFailed();
    [[nodiscard]] static ASRError modelCompilationFailed();

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    // The message of the cases that carry one; for the wrapping cases the
    // wrapped error's description.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    // The file of `fileAccessFailed`; empty otherwise.
    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "ASRError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    ASRError(Case errorCase, std::string message, std::filesystem::path file = {})
        : case_(errorCase), message_(std::move(message)), file_(std::move(file)) {}

    Case case_;
    std::string message_;
    std::filesystem::path file_;
};

[[nodiscard]] std::string_view caseName(ASRError::Case errorCase) noexcept;

}  // namespace sonarith
