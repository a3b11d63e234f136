#pragma once
// The steps shared by the small engines whose models come as one hub
// repository folder of named models (the FSMN voice activity detector, the
// CAM++ speaker embedder): making sure the folder is there, and loading one
// of its models by name.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/Repo.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

// Makes sure `repo` is below the models folder and returns its folder.
// Without `force` a folder for which `present` holds is taken as it is
// ("<family> models already present at: <folder>"); with it the folder is
// removed first (a failure to remove is ignored and the download goes over
// it). Logs "Downloading <family> models from HuggingFace..." before the
// download; the hub's errors pass unchanged.
std::filesystem::path ensureRepoFolder(Repo repo, std::string_view family, const AppLogger& log, bool force,
                                       bool (*present)(const std::filesystem::path&),
                                       const DownloadProgressHandler& progressHandler, std::stop_token stop);

// The same for a repository downloaded as one of its variants.
struct RepoFolderRequest {
    Repo repo{};
    std::string_view family;
    // Passed to the hub and named in the download message: "Downloading
    // <family> models (<variant>) from HuggingFace...".
    std::optional<std::string> variant;
    // Whether the download message names the variant.
    bool variantInMessage = true;
    std::function<bool(const std::filesystem::path&)> present;
    bool force = false;
    // Logs "Successfully downloaded <family> models" after a download.
    bool logsSuccess = false;
};
std::filesystem::path ensureRepoFolder(const RepoFolderRequest& request, const AppLogger& log,
                                       const DownloadProgressHandler& progressHandler, std::stop_token stop);

// `loadModelByName`, except that a model in neither form throws
// ASRError::processingFailed("<family> model not found: <name>").
[[nodiscard]] std::shared_ptr<platform::MLModel> requireModelByName(const std::filesystem::path& folder,
                                                                    std::string_view name,
                                                                    platform::MLComputeUnits computeUnits,
                                                                    std::string_view family);

}  // namespace sonarith
