#include "whisper/hub/HubApi.hpp"

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/UserDataDirectory.hpp"
#include "platform/net/HttpClient.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/FileDownloader.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/HFTreeLister.hpp"
#include "speech/hub/ModelRegistry.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

namespace lyrebox {

namespace fs = std::filesystem;

namespace {

// Where partial transfers wait, inside the repository folder and skipped by
// the local listing.
constexpr std::string_view hubPartialFolderName = ".partial";

struct ApplicationSupportSetting {
    std::mutex mutex;
    ApplicationSupportProvider provider;
};

ApplicationSupportSetting& applicationSupportSetting() {
    // Never destroyed: a background download may still ask while statics go away.
    static auto* setting = new ApplicationSupportSetting;
    return *setting;
}

bool hubPathMatchesAny(const std::string& path, const std::vector<std::string>& globs) {
    return std::any_of(globs.begin(), globs.end(),
                       [&](const std::string& glob) { return ::fnmatch(glob.c_str(), path.c_str(), 0) == 0; });
}

// The regular files below `folder` (partial transfers left out) that match,
// as repository paths, sorted.
std::vector<std::string> localMatchingFiles(const fs::path& folder, const std::vector<std::string>& globs) {
    std::vector<std::string> paths;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return paths;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it.depth() == 0 && it->path().filename() == hubPartialFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        const std::string path = it->path().lexically_relative(folder).generic_string();
        if (hubPathMatchesAny(path, globs)) paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Removes the empty folders that finished transfers leave below `folder`,
// deepest first, and `folder` itself when it ends up empty.
void removeEmptyPartialFolders(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> folders;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    folders.push_back(folder);
    for (const fs::path& each : folders) fs::remove(each, error);  // fails, harmlessly, when not empty
}

std::optional<std::int64_t> hubRegularFileSize(const fs::path& file) {
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

}  // namespace

std::string HubApi::Repo::description() const { return "model " + id; }

HubApi::HubApi() : HubApi(Configuration{}) {}

HubApi::HubApi(Configuration configuration)
    : configuration_(std::move(configuration)),
      downloadBase_(configuration_.downloadBase ? platform::standardizedPath(*configuration_.downloadBase)
                                                : defaultDownloadBase()),
      endpoint_(configuration_.endpoint.empty() ? sonarith::ModelRegistry::baseURL() : configuration_.endpoint) {
    if (!configuration_.hfToken) configuration_.hfToken = sonarith::HFClient::huggingFaceToken();
}

bool HubApi::isOffline() const {
    return configuration_.useOfflineMode.value_or(sonarith::HFClient::offlineMode());
}

fs::path HubApi::defaultDownloadBase() {
    ApplicationSupportProvider provider;
    {
        auto& setting = applicationSupportSetting();
        std::lock_guard guard(setting.mutex);
        provider = setting.provider;
    }
    const fs::path support = provider ? provider() : platform::userDataDirectory();
    return platform::standardizedPath(support / "huggingface");
}

void setApplicationSupportProvider(ApplicationSupportProvider provider) {
    auto& setting = applicationSupportSetting();
    std::lock_guard guard(setting.mutex);
    setting.provider = std::move(provider);
}

fs::path HubApi::localRepoLocation(const Repo& repo) const {
    // The id becomes two folder names below the base.
    if (!sonarith::HFTreeLister::isSafeListedPath(repo.id)) {
        throw tolvane::GenericError("HubApi", "invalidRepository",
                                    "The repository id \"" + repo.id + "\" is not a valid repository id.");
    }
    return downloadBase_ / "models" / repo.id;
}

namespace {

std::vector<sonarith::RemoteFile> listHubFiles(const std::string& endpoint, const std::optional<std::string>& token,
                                               const HubApi::Repo& repo, const std::vector<std::string>& globs,
                                               std::string_view revision, std::stop_token stop) {
    const auto include = [&](const std::string& path, bool isDirectory) {
        return isDirectory || hubPathMatchesAny(path, globs);
    };
    const auto fetch = [&](const std::string& url) -> platform::HttpResponse {
        if (sonarith::HFClient::offlineMode()) {
            throw sonarith::DownloadError::networkDisabled("listTree(" + sonarith::HFClient::pathOf(url) + ")");
        }
        platform::HttpRequest request;
        request.url = url;
        request.idleTimeout = std::chrono::seconds(1800);
        sonarith::HFClient::authorize(request, token, endpoint);
        return sonarith::HFClient::session().send(request, stop);
    };
    return sonarith::HFTreeLister::listTree(repo.id, revision, "", include, fetch, sonarith::HFTreeLister::Limits(),
                                            endpoint);
}

}  // namespace

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::vector<std::string>& globs,
                                              std::string_view revision, std::stop_token stop) const {
    const fs::path local = localRepoLocation(repo);
    if (isOffline()) return localMatchingFiles(local, globs);
    std::vector<std::string> paths;
    for (auto& file : listHubFiles(endpoint_, configuration_.hfToken, repo, globs, revision, stop)) {
        paths.push_back(std::move(file.path));
    }
    return paths;
}

fs::path HubApi::snapshot(const Repo& repo, const std::vector<std::string>& globs, const ProgressHandler& progress,
                          std::string_view revision, std::stop_token stop) const {
    const fs::path local = localRepoLocation(repo);
    const auto report = [&](const Progress& value) {
        if (progress) progress(value);
    };
    if (isOffline()) {
        const auto files = localMatchingFiles(local, globs);
        if (files.empty()) {
            throw sonarith::DownloadError::networkDisabled("snapshot(" + repo.description() + ")");
        }
        const auto whole = Progress::make(static_cast<std::int64_t>(files.size()));
        whole->setCompletedUnitCount(whole->totalUnitCount());
        report(*whole);
        return local;
    }

    const auto files = listHubFiles(endpoint_, configuration_.hfToken, repo, globs, revision, stop);
    const auto whole = Progress::make(static_cast<std::int64_t>(files.size()));
    for (const sonarith::RemoteFile& file : files) {
        // Listed paths are safe relative paths (the listing refuses others),
        // so the destination lies inside the repository folder.
        const fs::path destination = local / file.path;
        const auto part = Progress::make(std::max<std::int64_t>(file.size, 1));
        whole->addChild(part, 1);
        if (const auto size = hubRegularFileSize(destination); size && *size == file.size) {
            part->setCompletedUnitCount(part->totalUnitCount());
            report(*whole);
            continue;
        }
        const fs::path partial = local / hubPartialFolderName / (file.path + ".partial");
        platform::createDirectories(destination.parent_path());
        platform::createDirectories(partial.parent_path());

        sonarith::FileDownloader::Request request;
        request.http.url = sonarith::ModelRegistry::resolveModelAt(endpoint_, repo.id, file.path, revision);
        request.http.idleTimeout = std::chrono::seconds(60);
        sonarith::HFClient::authorize(request.http, configuration_.hfToken, endpoint_);
        request.path = file.path;
        request.expectedSize = file.size;
        request.contentID = file.contentID;
        request.partialFile = partial;
        request.onProgress = [&](std::int64_t written, std::int64_t) {
            // The last unit waits for the file to be in place.
            part->setCompletedUnitCount(std::min(written, part->totalUnitCount() - 1));
            report(*whole);
        };
        const fs::path finished = sonarith::FileDownloader::download(request, stop);
        platform::replaceItem(destination, finished);
        part->setCompletedUnitCount(part->totalUnitCount());
        report(*whole);
    }
    if (files.empty()) report(*whole);
    removeEmptyPartialFolders(local / hubPartialFolderName);
    return local;
}

}  // namespace lyrebox
