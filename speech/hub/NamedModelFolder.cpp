#include "speech/hub/NamedModelFolder.hpp"

#include <string>

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/ml/ModelFiles.hpp"

namespace sonarith {

namespace fs = std::filesystem;

fs::path ensureRepoFolder(Repo repo, std::string_view family, const AppLogger& log, bool force,
                          bool (*present)(const fs::path&), const DownloadProgressHandler& progressHandler,
                          std::stop_token stop) {
    RepoFolderRequest request;
    request.repo = repo;
    request.family = family;
    request.present = present;
    request.force = force;
    return ensureRepoFolder(request, log, progressHandler, std::move(stop));
}

fs::path ensureRepoFolder(const RepoFolderRequest& request, const AppLogger& log,
                          const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = defaultModelsDirectory(request.repo);
    if (request.force) {
        try {
            platform::removeRecursively(folder);
        } catch (const std::exception&) {
            // A folder that cannot go is downloaded over.
        }
    } else if (request.present(folder)) {
        log.info(std::string(request.family) + " models already present at: " + folder.string());
        return folder;
    }
    const std::string variantText = request.variant && request.variantInMessage ? " (" + *request.variant + ")" : "";
    log.info("Downloading " + std::string(request.family) + " models" + variantText + " from HuggingFace...");
    ModelHub::download(request.repo, defaultModelsDirectory(), request.variant, {}, DownloadConfig::defaultConfig(),
                       progressHandler, nullptr, std::move(stop));
    if (request.logsSuccess) log.info("Successfully downloaded " + std::string(request.family) + " models");
    return folder;
}

std::shared_ptr<platform::MLModel> requireModelByName(const fs::path& folder, std::string_view name,
                                                      platform::MLComputeUnits computeUnits, std::string_view family) {
    auto model = loadModelByName(folder, name, computeUnits);
    if (!model) throw ASRError::processingFailed(std::string(family) + " model not found: " + std::string(name));
    return model;
}

}  // namespace sonarith
