#include "speech/hub/ModelHub.hpp"

#include "base/Error.hpp"
#include "base/Task.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/fs/UserDataDirectory.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/SystemError.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/FileDownloader.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/HFTreeLister.hpp"
#include "speech/hub/ModelCache.hpp"
#include "speech/hub/ModelHubIncludeRules.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/ModelRegistry.hpp"
#include "speech/hub/ProgressReporter.hpp"
#include "speech/hub/RetryLoop.hpp"
#include "speech/hub/RetryPolicy.hpp"
#include "speech/hub/SystemInfo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sonarith {

namespace fs = std::filesystem;

namespace {

using tolvane::describeError;

// ["a", "b"]
std::string bracketed(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += "\"" + names[i] + "\"";
    }
    return text + "]";
}

bool itemOrLinkExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::optional<std::string_view> subPathOf(Repo repo) { return subPath(repo); }

std::optional<std::string> ownedSubPath(Repo repo) {
    if (auto sub = subPath(repo)) {
        return std::string(*sub);
    }
    return std::nullopt;
}

std::string revisionFor(Repo repo) { return ModelRegistry::mapRevision(remotePath(repo), revision(repo)); }

// Holds the repository folder's advisory lock; waits for another process
// that holds it, watching the stop token.
class RepositoryLock {
public:
    RepositoryLock(const fs::path& folder, std::stop_token stop) {
        platform::createDirectories(folder);
        file_.emplace(folder / ModelCache::lockFileName);
        while (!file_->tryLock()) {
            sleepCancellably(std::chrono::milliseconds(50), stop);
        }
    }

private:
    std::optional<platform::LockFile> file_;
};

// The listing session of one call: its own when a configuration is given.
struct ListingSession {
    std::unique_ptr<platform::HttpClient> own;
    platform::HttpClient* session;

    explicit ListingSession(const platform::HttpClientConfiguration* configuration) {
        if (configuration != nullptr) {
            own = std::make_unique<platform::HttpClient>(*configuration);
            session = own.get();
        } else {
            session = &HFClient::session();
        }
    }
};

void placeFinishedFile(const fs::path& finished, const fs::path& destination) {
    platform::replaceItem(destination, finished);
}

void createEmptyFile(const fs::path& file) {
    const platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        platform::throwFileError("create", file);
    }
}

platform::HttpRequest fileRequest(Repo repo, const std::string& revisionText, const std::string& path,
                                  const DownloadConfig& config) {
    platform::HttpRequest request;
    request.url = ModelRegistry::resolveModel(remotePath(repo), path, revisionText);
    request.idleTimeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(config.timeout));
    HFClient::authorize(request);
    return request;
}

// The download of one listed file into a partial file beside `destination`:
// four attempts, backoff from one second.
FileDownloader::Request fileDownload(platform::HttpRequest request, const RemoteFile& file, const fs::path& destination,
                                     FileDownloader::Progress onProgress, const DownloadConfig& config,
                                     const platform::HttpClientConfiguration* configuration) {
    return FileDownloader::Request{
        .http = std::move(request),
        .path = file.path,
        .expectedSize = file.size,
        .contentID = file.contentID,
        .partialFile = fs::path(destination.string() + ".partial"),
        .onProgress = std::move(onProgress),
        .maxAttempts = 4,
        .minBackoff = FileDownloader::Seconds(1.0),
        .stall = FileDownloader::StallLimit::of(config),
        .session = configuration != nullptr ? std::optional(*configuration) : std::nullopt,
    };
}

// The local place of a listed file, refusing anything that would leave `root`.
fs::path placeBelow(const fs::path& root, const std::string& relative) {
    if (!HFTreeLister::isSafeListedPath(relative)) {
        throw DownloadError::invalidResponse();
    }
    return root / relative;
}

void downloadRepository(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler,
                        const platform::HttpClientConfiguration* configuration, std::stop_token stop) {
    const std::string folder = folderName(repo);
    if (ModelHub::offlineMode()) {
        throw DownloadError::networkDisabled("download(" + folder + ")");
    }
    const AppLogger& log = ModelHub::logger();
    log.info("Downloading " + folder + " from HuggingFace...");

    ListingSession listing(configuration);
    const fs::path repoFolder = to / folder;
    const std::string revisionText = revisionFor(repo);
    const auto sub = subPathOf(repo);
    const auto subOwned = ownedSubPath(repo);

    std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const auto patterns = ModelHubIncludeRules::includePatterns(sub, required);

    if (progressHandler) {
        progressHandler(DownloadProgress{0, DownloadPhase::listing()});
    }
    const auto fetch = HFTreeLister::fetch(*listing.session, stop);
    const ModelHubIncludeRules::Lister lister = [&](std::string_view startingAt,
                                                    const ModelHubIncludeRules::Include& include) {
        return HFTreeLister::listTree(remotePath(repo), revisionText, startingAt, include, fetch);
    };
    std::vector<RemoteFile> listed =
        lister(sub ? *sub : std::string_view(), ModelHubIncludeRules::repoIncludeRule(sub, patterns));
    if (sub) {
        listed = ModelHubIncludeRules::completedWithRootFiles(std::move(listed), required, lister);
    }
    std::set<std::string> listedPaths;
    for (const auto& file : listed) {
        listedPaths.insert(file.path);
    }

    const auto offered = ModelHubIncludeRules::filesForLegacyAdoption(
        listed, ModelCache::legacyCacheContents(repoFolder, revisionText), sub, true, lister);
    ModelCache::adoptLegacyCache(repoFolder, revisionText, offered, subOwned);
    ModelCache::prepareForDownload(repoFolder, revisionText);

    std::vector<RemoteFile> files;
    for (const auto& file : offered) {
        if (listedPaths.contains(file.path)) {
            files.push_back(file);
        }
    }
    const int count = static_cast<int>(files.size());
    log.info("Found " + std::to_string(count) + " files to download");

    std::int64_t totalBytes = 0;
    for (const auto& file : files) {
        totalBytes += std::max<std::int64_t>(file.size, 0);
    }
    std::int64_t completedBytes = 0;
    for (int i = 0; i < count; ++i) {
        const RemoteFile& file = files[static_cast<std::size_t>(i)];
        const fs::path destination = placeBelow(repoFolder, ModelCache::relativePath(file.path, subOwned));
        if (itemOrLinkExists(destination)) {
            completedBytes += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        ModelCache::createDirectoryRobustly(destination.parent_path(), to);
        if (file.size == 0) {
            createEmptyFile(destination);
            continue;
        }
        FileDownloader::Progress live;
        if (progressHandler) {
            live = ProgressReporter{progressHandler, 0.5}.liveBytesCallback(completedBytes, totalBytes, i, count);
        }
        const fs::path finished =
            FileDownloader::download(fileDownload(fileRequest(repo, revisionText, file.path, config), file, destination,
                                                  live, config, configuration),
                                     stop);
        placeFinishedFile(finished, destination);
        completedBytes += std::max<std::int64_t>(file.size, 0);
        if ((i + 1) % 10 == 0 || i == count - 1) {
            log.info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        }
        if (progressHandler) {
            const double fraction = totalBytes >= 1
                                        ? std::min(1.0, static_cast<double>(completedBytes) / static_cast<double>(totalBytes))
                                        : std::min(1.0, static_cast<double>(i + 1) / count);
            progressHandler(DownloadProgress{0.5 * fraction, DownloadPhase::downloading(i + 1, count)});
        }
    }
    ModelCache::verifyModelsPresent(repoFolder, required);
    log.info("Downloaded all required models for " + folder);
}

// The missing list of a recovering load: everything when the marker is stale.
std::vector<std::string> missingForLoad(const fs::path& repoFolder, const std::string& revisionText,
                                        const std::set<std::string>& requiredFiles) {
    if (!ModelCache::isRevisionCurrent(repoFolder, revisionText)) {
        return {requiredFiles.begin(), requiredFiles.end()};
    }
    return ModelCache::incompleteFiles(repoFolder, requiredFiles);
}

void makeFilesReady(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                    const std::optional<std::string>& variant, const DownloadConfig& config,
                    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path repoFolder = directory / folderName(repo);
    const auto missing = missingForLoad(repoFolder, revisionFor(repo), requiredFiles);
    if (missing.empty()) {
        ModelHub::logger().info("Found " + folderName(repo) + " locally, no download needed");
        return;
    }
    if (ModelHub::offlineMode()) {
        ModelHub::logger().error("Offline mode: required models missing or incomplete at " + repoFolder.string() +
                                 ": " + bracketed(missing));
        throw DownloadError::modelMissing(folderName(repo), missing);
    }
    ModelHub::logger().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " +
                            bracketed(missing));
    const auto catalogue = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> extra;
    for (const auto& name : requiredFiles) {
        if (!catalogue.contains(name)) {
            extra.insert(name);
        }
    }
    downloadRepository(repo, directory, variant, extra, config, progressHandler, nullptr, stop);
}

// Sorts a first load failure: true when the folder is to be purged and
// fetched again.
bool shouldPurgeAfter(const std::exception_ptr& failure) {
    const std::string description = describeError(failure);
    const AppLogger& log = ModelHub::logger();
    if (ModelHub::offlineMode()) {
        log.warning("Offline mode: load failed and re-download blocked. " + description);
        return false;
    }
    if (RetryPolicy::isCancellation(failure)) {
        log.info("Load cancelled; preserving model cache. " + description);
        return false;
    }
    if (RetryPolicy::isRetryable(failure)) {
        log.warning("Load failed with transient network error; preserving model cache for resume. " + description);
        return false;
    }
    bool curable = true;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        curable = ModelHub::isCurableByRedownload(error);
    } catch (...) {
    }
    if (!curable) {
        log.warning("Load failed with an error a fresh download cannot fix; preserving model cache. " + description);
        return false;
    }
    log.warning("First load failed: " + description);
    log.info("Downloading a fresh copy to replace the cache\u2026");
    return true;
}

// The failure of a fresh download as a value the error of the recovery keeps.
std::shared_ptr<const tolvane::Error> capturedDownloadFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::SystemError& error) {
        return std::make_shared<platform::SystemError>(error);
    } catch (const DownloadError& error) {
        return std::make_shared<DownloadError>(error);
    } catch (const tolvane::Error& error) {
        return std::make_shared<tolvane::GenericError>(error.typeName(), error.caseName(), error.description());
    } catch (...) {
        return std::make_shared<tolvane::GenericError>("Error", "unknown", describeError(failure));
    }
}

// Replaces a set that failed to load (`loadFailure`) without giving it up
// first: the fresh set is downloaded into a staging folder beside the
// repository folder and swapped in only when complete. When the download
// fails, the staging folder goes, the old set stays, and the error tells
// both failures.
void replaceWithFreshSet(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                         const std::set<std::string>& wanted, const DownloadConfig& config,
                         const DownloadProgressHandler& progressHandler, const std::exception_ptr& loadFailure,
                         std::stop_token stop) {
    const std::string folder = folderName(repo);
    std::string flat = folder;
    std::replace(flat.begin(), flat.end(), '/', '-');
    const fs::path staging = directory / ("." + flat + ".staged");
    const auto catalogue = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> extra;
    for (const auto& name : wanted) {
        if (!catalogue.contains(name)) {
            extra.insert(name);
        }
    }
    try {
        downloadRepository(repo, staging, variant, extra, config, progressHandler, nullptr, stop);
    } catch (...) {
        const auto failure = std::current_exception();
        try {
            platform::removeRecursively(staging);
        } catch (const std::exception& error) {
            ModelHub::logger().warning("Could not remove the staging folder: " + describeError(error));
        }
        if (RetryPolicy::isCancellation(failure)) {
            throw;
        }
        ModelHub::logger().error("Fresh download failed; keeping the existing files. " + describeError(failure));
        throw DownloadError::redownloadFailed(folder, describeError(loadFailure), capturedDownloadFailure(failure));
    }
    ModelCache::replaceContentsKeepingLock(directory / folder, staging / folder);
    platform::removeRecursively(staging);
}

std::map<std::string, std::shared_ptr<platform::MLModel>> loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant, const DownloadConfig& config,
    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const AppLogger& log = ModelHub::logger();
    SystemInfo::logOnce(log);
    platform::createDirectories(directory);

    const auto catalogue = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> all = catalogue;
    all.insert(modelNames.begin(), modelNames.end());
    std::set<std::string> extra;
    for (const auto& name : modelNames) {
        if (!catalogue.contains(name)) {
            extra.insert(name);
        }
    }
    const fs::path repoFolder = directory / folderName(repo);
    const std::vector<std::string> missing = ModelCache::isRevisionCurrent(repoFolder, revisionFor(repo))
                                                 ? ModelCache::missingModels(repoFolder, all)
                                                 : std::vector<std::string>(all.begin(), all.end());
    if (!missing.empty()) {
        if (ModelHub::offlineMode()) {
            log.error("Offline mode: required models missing at " + repoFolder.string() + ": " + bracketed(missing));
            throw DownloadError::modelMissing(folderName(repo), missing);
        }
        log.info("Models not found in cache at " + repoFolder.string());
        downloadRepository(repo, directory, variant, extra, config, progressHandler, nullptr, stop);
    } else {
        log.info("Found " + folderName(repo) + " locally, no download needed");
        if (progressHandler) {
            progressHandler(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});
        }
    }

    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    std::map<std::string, std::shared_ptr<platform::MLModel>> models;
    const std::size_t n = modelNames.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = modelNames[i];
        const fs::path bundle = repoFolder / name;
        ModelCache::validateCompiledModelLayout(bundle, name);
        if (progressHandler) {
            progressHandler(DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n),
                                             DownloadPhase::compiling(name)});
        }
        const auto started = std::chrono::steady_clock::now();
        models[name] = platform::MLModel::load(bundle, configuration);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", ms);
        log.info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) {
        progressHandler(DownloadProgress{1.0, DownloadPhase::compiling("")});
    }
    return models;
}

}  // namespace

const AppLogger& ModelHub::logger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

bool ModelHub::offlineMode() { return HFClient::offlineMode(); }
void ModelHub::setOfflineMode(bool on) { HFClient::setOfflineMode(on); }
platform::HttpClient& ModelHub::session() { return HFClient::session(); }

void ModelHub::download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler,
                        const platform::HttpClientConfiguration* configuration, std::stop_token stop) {
    if (offlineMode()) {
        throw DownloadError::networkDisabled("download(" + folderName(repo) + ")");
    }
    RepositoryLock lock(to / folderName(repo), stop);
    downloadRepository(repo, to, variant, additionalModelNames, config, progressHandler, configuration, stop);
}

void ModelHub::download(Repo repo, std::string_view subdirectory, const fs::path& to, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler, const ShouldSkip& shouldSkip,
                        const platform::HttpClientConfiguration* configuration, std::stop_token stop) {
    const std::string folder = folderName(repo);
    const std::string sub(subdirectory);
    if (offlineMode()) {
        throw DownloadError::networkDisabled("download(" + folder + "/" + sub + ")");
    }
    if (!platform::isSafeRelativePath(sub)) {
        throw DownloadError::invalidResponse();
    }
    ListingSession listing(configuration);
    if (progressHandler) {
        progressHandler(DownloadProgress{0, DownloadPhase::listing()});
    }
    const std::string revisionText = revisionFor(repo);
    const auto fetch = HFTreeLister::fetch(*listing.session, stop);
    const ModelHubIncludeRules::Lister lister = [&](std::string_view startingAt,
                                                    const ModelHubIncludeRules::Include& include) {
        return HFTreeLister::listTree(remotePath(repo), revisionText, startingAt, include, fetch);
    };
    const std::vector<RemoteFile> listed = lister(sub, ModelHubIncludeRules::subFolderIncludeRule(shouldSkip));
    const fs::path target = to / sub;
    std::set<std::string> listedPaths;
    for (const auto& file : listed) {
        listedPaths.insert(file.path);
    }

    RepositoryLock lock(target, stop);
    const auto offered = ModelHubIncludeRules::filesForLegacyAdoption(
        listed, ModelCache::legacyCacheContents(target, revisionText), std::string_view(sub), false, lister);
    ModelCache::adoptLegacyCache(target, revisionText, offered, sub);
    ModelCache::prepareForDownload(target, revisionText);

    std::vector<RemoteFile> files;
    for (const auto& file : offered) {
        if (listedPaths.contains(file.path)) {
            files.push_back(file);
        }
    }
    const int count = static_cast<int>(files.size());
    logger().info("Found " + std::to_string(count) + " files in " + sub);
    std::int64_t totalBytes = 0;
    for (const auto& file : files) {
        totalBytes += std::max<std::int64_t>(file.size, 0);
    }
    if (progressHandler) {
        progressHandler(DownloadProgress{count >= 1 ? 0.0 : 1.0, DownloadPhase::downloading(0, count)});
    }
    ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, count);

    // The file tasks: at most `width` at a time; the first failure stops the rest.
    std::stop_source cancelAll;
    std::stop_callback forward(stop, [&] { cancelAll.request_stop(); });
    std::mutex lockState;
    int nextIndex = 0;
    std::exception_ptr firstFailure;
    std::atomic<int> completedFiles{0};

    const auto runFile = [&](int index) {
        const RemoteFile& file = files[static_cast<std::size_t>(index)];
        const fs::path destination = placeBelow(to, file.path);
        const bool present = itemOrLinkExists(destination);
        if (!present) {
            platform::createDirectories(destination.parent_path());
            if (file.size == 0) {
                createEmptyFile(destination);
            } else {
                FileDownloader::Progress live;
                if (file.size > 0 && progressHandler) {
                    live = progress.liveBytesCallback(index);
                }
                const fs::path finished = FileDownloader::download(
                    fileDownload(fileRequest(repo, revisionText, file.path, config), file, destination, live, config,
                                 configuration),
                    cancelAll.get_token());
                placeFinishedFile(finished, destination);
            }
        }
        progress.completeFile(index, file.size);
        const int done = ++completedFiles;
        if (!present && (done % 5 == 0 || done == count)) {
            logger().info("Downloaded " + std::to_string(done) + "/" + std::to_string(count) + " " + sub + " files");
        }
    };
    const int width = std::min(std::max(1, config.maxConcurrentFiles), count);
    {
        std::vector<tolvane::Task<>> workers;
        workers.reserve(static_cast<std::size_t>(width));
        for (int w = 0; w < width; ++w) {
            workers.emplace_back([&] {
                while (true) {
                    int index = 0;
                    {
                        std::lock_guard guard(lockState);
                        if (firstFailure || nextIndex >= count || cancelAll.stop_requested()) {
                            return;
                        }
                        index = nextIndex++;
                    }
                    try {
                        runFile(index);
                    } catch (...) {
                        std::lock_guard guard(lockState);
                        if (!firstFailure) {
                            firstFailure = std::current_exception();
                        }
                        cancelAll.request_stop();
                        return;
                    }
                }
            });
        }
        // Every worker ends on its own: the first failure or a stop makes
        // the others take no further file.
        for (auto& worker : workers) worker.wait();
    }
    if (stop.stop_requested()) {
        throw tolvane::CancellationError();
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
    logger().info("Downloaded " + sub + " from " + folder);
}

bool ModelHub::isCurableByRedownload(const std::exception& error) {
    if (RetryPolicy::isCancellation(error) || RetryPolicy::isRetryable(error)) {
        return false;
    }
    if (const auto* model = dynamic_cast<const platform::MLModelError*>(&error)) {
        using Case = platform::MLModelError::Case;
        switch (model->errorCase()) {
            case Case::unsupportedOperation:
            case Case::unsupportedVersion:
            case Case::compilationUnavailable:
            case Case::allocationFailed: return false;
            default: return true;
        }
    }
    const auto isEnvironmental = [](long code) {
        return code == ENOENT || code == ENOSPC || code == EDQUOT || code == EACCES || code == EPERM || code == EROFS;
    };
    if (const auto* file = dynamic_cast<const platform::FileError*>(&error)) {
        return !isEnvironmental(file->code());
    }
    if (const auto* system = dynamic_cast<const platform::SystemError*>(&error);
        system && system->domain() == platform::NSPOSIXErrorDomain) {
        return !isEnvironmental(system->code());
    }
    if (const auto* download = dynamic_cast<const DownloadError*>(&error)) {
        return download->kind() == DownloadError::Case::modelNotFound ||
               download->kind() == DownloadError::Case::invalidArtifact;
    }
    return true;
}

void ModelHub::loadWithRecoveryRunning(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                                       const std::optional<std::string>& variant, const DownloadConfig& config,
                                       const DownloadProgressHandler& progressHandler,
                                       const std::function<void()>& load, std::stop_token stop) {
    SystemInfo::logOnce(logger());
    const fs::path repoFolder = directory / folderName(repo);
    RepositoryLock lock(repoFolder, stop);

    makeFilesReady(repo, directory, requiredFiles, variant, config, progressHandler, stop);
    std::exception_ptr first;
    try {
        load();
        return;
    } catch (...) {
        first = std::current_exception();
    }
    if (!shouldPurgeAfter(first)) {
        std::rethrow_exception(first);
    }
    replaceWithFreshSet(repo, directory, variant, requiredFiles, config, progressHandler, first, stop);
    makeFilesReady(repo, directory, requiredFiles, variant, config, progressHandler, stop);
    try {
        load();
    } catch (...) {
        const auto second = std::current_exception();
        if (!RetryPolicy::isCancellation(second)) {
            logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, stop);
        }
        throw;
    }
}

std::map<std::string, std::shared_ptr<platform::MLModel>> ModelHub::loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant, const DownloadConfig& config,
    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    SystemInfo::logOnce(logger());
    const fs::path repoFolder = directory / folderName(repo);
    RepositoryLock lock(repoFolder, stop);
    std::exception_ptr first;
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop);
    } catch (...) {
        first = std::current_exception();
    }
    if (!shouldPurgeAfter(first)) {
        std::rethrow_exception(first);
    }
    replaceWithFreshSet(repo, directory, variant, {modelNames.begin(), modelNames.end()}, config, progressHandler,
                        first, stop);
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop);
    } catch (...) {
        const auto second = std::current_exception();
        if (!RetryPolicy::isCancellation(second)) {
            std::set<std::string> names = ModelNames::getRequiredModelNames(repo, variant);
            names.insert(modelNames.begin(), modelNames.end());
            logLoadFailureSizeDiagnosis(repo, directory, names, stop);
        }
        throw;
    }
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory,
                                           const std::set<std::string>& requiredFiles, std::stop_token stop) {
    if (offlineMode()) {
        return;
    }
    const fs::path repoFolder = directory / folderName(repo);
    const std::string revisionText = revisionFor(repo);
    const auto sub = ownedSubPath(repo);
    std::vector<std::string> includePaths;
    for (const auto& name : requiredFiles) {
        includePaths.push_back(sub ? *sub + "/" + name : name);
    }
    const auto include = [&](const std::string& path, bool isDirectory) {
        for (const auto& q : includePaths) {
            if (path == q || path.rfind(q + "/", 0) == 0 || (isDirectory && q.rfind(path + "/", 0) == 0)) {
                return true;
            }
        }
        return false;
    };
    std::vector<RemoteFile> listed;
    try {
        listed = HFTreeLister::listTree(remotePath(repo), revisionText, sub ? *sub : std::string(), include,
                                        HFTreeLister::fetch(HFClient::session(), stop));
    } catch (const std::exception& error) {
        logger().warning("Load-failure size diagnosis unavailable: " + describeError(error));
        return;
    }
    const auto lines = ModelCache::undersizedFiles(listed, repoFolder, sub);
    const std::string folder = folderName(repo);
    if (!lines.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            joined += (i > 0 ? ", " : "") + lines[i];
        }
        logger().error("Load still failing and " + std::to_string(lines.size()) + " " + folder +
                       " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                       "clear it (ModelHub.clearCache) and re-download: " +
                       joined);
    } else {
        logger().error("Load still failing but all " + std::to_string(listed.size()) + " required " + folder +
                       " files match their published HuggingFace sizes \u2014 the download is intact and "
                       "re-downloading cannot fix this. The model likely cannot run on this hardware/OS (see issue "
                       "#828); try a different precision or variant.");
    }
}

std::vector<std::uint8_t> ModelHub::fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                              double minBackoff, std::stop_token stop) {
    if (offlineMode()) {
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    }
    return FileDownloader::fetchData(url, description, maxAttempts, FileDownloader::Seconds(minBackoff), stop);
}

platform::HttpResponse ModelHub::fetchWithAuth(const std::string& url, std::stop_token stop) {
    if (offlineMode()) {
        throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
    }
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(1800);
    request.maximumBodySize = HFClient::maximumFileSizeInMemory;
    HFClient::authorize(request);
    return HFClient::session().send(request, stop);
}

void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    const fs::path folder = directory / folderName(repo);
    if (!platform::removeRecursively(folder)) {
        throw platform::FileError("remove", folder, ENOENT);
    }
}

void ModelHub::clearAllCaches() {
    try {
        platform::removeRecursively(defaultModelsDirectory());
    } catch (const std::exception&) {
    }
    try {
        platform::removeRecursively(platform::homeDirectory() / ".cache" / "sonarith");
    } catch (const std::exception&) {
    }
    logger().info("All model caches cleared");
}

namespace {

struct ModelsDirectorySetting {
    std::mutex mutex;
    ModelsDirectoryProvider provider;
};

ModelsDirectorySetting& modelsDirectorySetting() {
    // Never destroyed: background downloads may still ask while statics go away.
    static auto* setting = new ModelsDirectorySetting;
    return *setting;
}

fs::path defaultModelsRoot() {
    return platform::standardizedPath(platform::userDataDirectory() / "Sonarith" / "Models");
}

}  // namespace

void setModelsDirectoryProvider(ModelsDirectoryProvider provider) {
    auto& setting = modelsDirectorySetting();
    std::lock_guard lock(setting.mutex);
    setting.provider = std::move(provider);
}

fs::path defaultModelsDirectory(std::optional<Repo> repo) {
    ModelsDirectoryProvider provider;
    {
        auto& setting = modelsDirectorySetting();
        std::lock_guard lock(setting.mutex);
        provider = setting.provider;
    }
    fs::path models = provider ? provider() : defaultModelsRoot();
    if (repo) {
        models /= folderName(*repo);
    }
    return models;
}

}  // namespace sonarith
