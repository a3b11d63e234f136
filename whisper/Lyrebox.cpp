#include "whisper/Lyrebox.hpp"

#include <set>

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "speech/hub/HFTreeLister.hpp"
#include "whisper/ModelUtilities.hpp"
#include "whisper/Constants.hpp"
#include "whisper/WhisperError.hpp"
#include "whisper/hub/HubApi.hpp"
#include "whisper/quorvexcore/Logging.hpp"
#include "whisper/quorvexcore/ProcessInfo.hpp"
#include "whisper/quorvexcore/Utilities.hpp"

namespace lyrebox {

namespace fs = std::filesystem;

namespace {

std::string quotedPattern(const std::string& pattern) { return "\"" + pattern + "\""; }

// The distinct first path components of the listed paths.
std::set<std::string> topLevelFolderNames(const std::vector<std::string>& paths) {
    std::set<std::string> names;
    for (const std::string& path : paths) names.insert(path.substr(0, path.find('/')));
    return names;
}

// Logs a failure of the hub client as it passes through.
template <class Operation>
auto loggingHubFailure(Operation&& operation) {
    try {
        return operation();
    } catch (const tolvane::Error& error) {
        quorvexcore::Logging::debug(error.description());
        throw;
    } catch (const std::exception& error) {
        quorvexcore::Logging::debug(std::string(error.what()));
        throw;
    }
}

}  // namespace

fs::path Lyrebox::download(const DownloadRequest& request, std::stop_token stop) {
    const HubApi hub(HubApi::Configuration{
        .downloadBase = request.downloadBase,
        .hfToken = request.token,
        .endpoint = request.endpoint.empty() ? Constants::defaultRemoteEndpoint() : request.endpoint,
        .useBackgroundSession = request.useBackgroundSession,
        .useOfflineMode = std::nullopt,
    });
    const HubApi::Repo repo{request.from.empty() ? std::string(Constants::defaultModelRepository) : request.from};

    const auto folderNamesMatching = [&](const std::string& pattern) {
        quorvexcore::Logging::debug("Searching for models matching " + quotedPattern(pattern) + " in " +
                                    repo.description());
        return topLevelFolderNames(loggingHubFailure([&] { return hub.getFilenames(repo, {pattern}, "main", stop); }));
    };

    std::string pattern = "*" + request.variant + "/*";
    std::set<std::string> names = folderNamesMatching(pattern);
    if (names.size() != 1) {
        if (names.size() > 1) {
            quorvexcore::Logging::debug("Multiple models found matching " + quotedPattern(pattern));
        }
        pattern = "*openai*" + request.variant + "/*";
        names = folderNamesMatching(pattern);
        if (names.size() != 1) {
            auto error = WhisperError::modelsUnavailable(std::string(names.empty() ? "No" : "Multiple") +
                                                         " models found matching " + quotedPattern(pattern) + " in " +
                                                         repo.description());
            quorvexcore::Logging::debug(error.message());
            throw error;
        }
    }
    const std::string name = *names.begin();
    quorvexcore::Logging::debug("Downloading model " + name + "...");
    const fs::path repoFolder = loggingHubFailure([&] {
        return hub.snapshot(
            repo, {pattern},
            [&](const Progress& progress) {
                quorvexcore::Logging::debug(progress.description());
                if (request.progressCallback) request.progressCallback(progress);
            },
            "main", stop);
    });
    return repoFolder / name;
}

namespace {

std::string supportDeviceName(const Lyrebox::RemoteConfigRequest& request) {
    return request.deviceName ? *request.deviceName : quorvexcore::ProcessInfo::hwModel();
}

// ["a", "b"]
std::string quotedSupportPathList(const std::vector<std::string>& paths) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) text += (i == 0 ? "\"" : ", \"") + paths[i] + "\"";
    return text + "]";
}

// The support file's place under the download base, refusing a listed path
// that could lead outside it.
fs::path supportFileLocation(const fs::path& repoFolder, const std::string& path, const fs::path& downloadBase) {
    const fs::path file = repoFolder / path;
    if (!sonarith::HFTreeLister::isSafeListedPath(path) || !platform::isWithinRoot(file, downloadBase)) {
        throw tolvane::GenericError("Lyrebox", "unsafeConfigPath",
                                    "The listed support file path \"" + path + "\" is not a safe path.");
    }
    return file;
}

}  // namespace

std::vector<std::string> Lyrebox::formatModelFiles(const std::vector<std::string>& paths) {
    return ModelUtilities::formatModelFiles(paths);
}

ModelSupport Lyrebox::recommendedModels() {
    const std::string& deviceName = quorvexcore::ProcessInfo::hwModel();
    quorvexcore::Logging::debug("Running on " + deviceName);
    return Constants::fallbackModelSupportConfig().modelSupport(deviceName);
}

ModelSupport Lyrebox::recommendedRemoteModels(const RemoteConfigRequest& request, std::stop_token stop) {
    const std::string deviceName = supportDeviceName(request);
    return fetchModelSupportConfig(request, stop).modelSupport(deviceName);
}

ModelSupportConfig Lyrebox::fetchModelSupportConfig(const RemoteConfigRequest& request, std::stop_token stop) {
    const std::string configName =
        request.remoteConfigName.empty() ? std::string(Constants::defaultRemoteConfigName) : request.remoteConfigName;
    const std::string repoId =
        request.from.empty() ? std::string(Constants::defaultModelRepository) : request.from;
    ModelSupportConfig fallback = Constants::fallbackModelSupportConfig();
    try {
        const HubApi hub(HubApi::Configuration{
            .downloadBase = request.downloadBase,
            .hfToken = request.token,
            .endpoint = request.endpoint.empty() ? Constants::defaultRemoteEndpoint() : request.endpoint,
            .useBackgroundSession = false,
            .useOfflineMode = std::nullopt,
        });
        const HubApi::Repo repo{repoId};
        quorvexcore::Logging::debug("Searching for config file matching " + quotedPattern(configName) + " in " +
                                    repoId);
        const std::vector<std::string> paths = hub.getFilenames(repo, {configName}, "main", stop);
        if (paths.empty()) {
            quorvexcore::Logging::info("No config files found matching " + quotedPattern(configName) + " in " +
                                       repoId + ", using fallback");
            return fallback;
        }
        if (paths.size() > 1) {
            quorvexcore::Logging::info("Multiple config files found (" + std::to_string(paths.size()) +
                                       "): " + quotedSupportPathList(paths) +
                                       ". Using first matching file: " + paths.front());
        }
        const std::string& path = paths.front();
        // Checked before anything is fetched, and again against the folder
        // the download gives.
        (void)supportFileLocation(hub.localRepoLocation(repo), path, hub.downloadBase());
        const fs::path repoFolder = hub.snapshot(repo, {path}, {}, "main", stop);
        const fs::path file = supportFileLocation(repoFolder, path, hub.downloadBase());
        return ModelSupportConfig::fromJSON(platform::readFile(file));
    } catch (const tolvane::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        quorvexcore::Logging::error("Fetch model support config failed with error: " + std::string(error.what()));
        return fallback;
    }
}

std::vector<std::string> Lyrebox::fetchAvailableModels(const RemoteConfigRequest& request,
                                                       const std::vector<std::string>& matching,
                                                       std::stop_token stop) {
    const std::string deviceName = supportDeviceName(request);
    const ModelSupport support = fetchModelSupportConfig(request, stop).modelSupport(deviceName);
    std::set<std::string> names;
    for (const std::string& pattern : matching) {
        for (std::string& name : quorvexcore::matching(support.supported, pattern)) names.insert(std::move(name));
    }
    return ModelUtilities::formatModelFiles(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace lyrebox
