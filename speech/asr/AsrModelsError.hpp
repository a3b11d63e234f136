#pragma once
// The failures of finding, loading and reading a Parakeet model set that the
// model set raises itself; hub, file-system and model-runtime errors pass
// through unchanged.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/Error.hpp"

namespace sonarith {

class AsrModelsError final : public tolvane::Error {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    // "ASR model '<name>' not found at: <location>"
    [[nodiscard]] static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
    // "Failed to download ASR models: <message>"
    [[nodiscard]] static AsrModelsError downloadFailed(std::string message);
    // "Failed to load ASR models: <message>"
    [[nodiscard]] static AsrModelsError loadingFailed(std::string message);
    // "Failed to compile ASR models: <message>. Try deleting the models and re-downloading."
    [[nodiscard]] static AsrModelsError modelCompilationFailed(std::string message);

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    // The message, or the file name of `modelNotFound`.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    // The location of `modelNotFound`; empty otherwise.
    [[nodiscard]] const std::filesystem::path& location() const noexcept { return location_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AsrModelsError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    AsrModelsError(Case errorCase, std::string message, std::filesystem::path location = {})
        : case_(errorCase), message_(std::move(message)), location_(std::move(location)) {}

    Case case_;
    std::string message_;
    std::filesystem::path location_;
};

[[nodiscard]] std::string_view caseName(AsrModelsError::Case errorCase) noexcept;

}  // namespace sonarith
