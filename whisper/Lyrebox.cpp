#include "whisper/Lyrebox.hpp"

#include <set>

#include "base/Error.hpp"
#include "whisper/Constants.hpp"
#include "whisper/WhisperError.hpp"
#include "whisper/hub/HubApi.hpp"
#include "whisper/quorvexcore/Logging.hpp"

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

}  // namespace lyrebox
