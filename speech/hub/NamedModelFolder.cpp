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
                          std::stop_token stop, const std::optional<std::string>& variant) {
    const fs::path folder = defaultModelsDirectory(repo);
    if (force) {
        try {
            platform::removeRecursively(folder);
        } catch (const std::exception&) {
            // A folder that cannot go is downloaded over.
        }
    } else if (present(folder)) {
        log.info(std::string(family) + " models already present at: " + folder.string());
        return folder;
    }
    log.info("Downloading " + std::string(family) + " models from HuggingFace...");
    ModelHub::download(repo, defaultModelsDirectory(), variant, {}, DownloadConfig::defaultConfig(),
                       progressHandler, nullptr, std::move(stop));
    return folder;
}

std::shared_ptr<platform::MLModel> requireModelByName(const fs::path& folder, std::string_view name,
                                                      platform::MLComputeUnits computeUnits, std::string_view family) {
    auto model = loadModelByName(folder, name, computeUnits);
    if (!model) throw ASRError::processingFailed(std::string(family) + " model not found: " + std::string(name));
    return model;
}

}  // namespace sonarith
