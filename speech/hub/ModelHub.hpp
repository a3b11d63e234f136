#pragma once
// The model hub as the speech engines see it: downloading a repository (or
// one of its folders) into the models folder, loading compiled models with
// one recovery by a fresh download, small authenticated fetches, the offline
// switch and cache clearing.
//
// Downloads and loads of one repository folder hold an advisory lock on
// ".sonarith-download.lock" inside it, so two processes never write the same
// folder at once. Every call blocks its thread; `stop` cancels it with
// tolvane::CancellationError.

#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/Repo.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class HttpClient;
struct HttpClientConfiguration;
struct HttpResponse;
class MLModel;
enum class MLComputeUnits : std::int32_t;
}  // namespace platform

namespace sonarith {

class AppLogger;

class ModelHub {
public:
    ModelHub() = delete;

    using ShouldSkip = std::function<bool(const std::string& path)>;

    // Category "DownloadUtils".
    [[nodiscard]] static const AppLogger& logger();

    // The package-wide offline switch (HFClient's); off at start.
    [[nodiscard]] static bool offlineMode();
    static void setOfflineMode(bool on);
    // The shared hub session.
    [[nodiscard]] static platform::HttpClient& session();

    // Every file the repository's models need, into <to>/<folder name> at the
    // repository's revision, one file after another, then a presence check of
    // the required names (catalogue names plus `additionalModelNames`).
    // Progress stays within 0 to 0.5. With `configuration` the listings use a
    // session of their own.
    static void download(Repo repo, const std::filesystem::path& to,
                         const std::optional<std::string>& variant = std::nullopt,
                         const std::set<std::string>& additionalModelNames = {},
                         const DownloadConfig& config = DownloadConfig::defaultConfig(),
                         const DownloadProgressHandler& progressHandler = {},
                         const platform::HttpClientConfiguration* configuration = nullptr, std::stop_token stop = {});

    // Every file below `subdirectory` of the repository that `shouldSkip`
    // does not skip, to <to>/<repository path>, up to
    // `config.maxConcurrentFiles` at a time.
    static void download(Repo repo, std::string_view subdirectory, const std::filesystem::path& to,
                         const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                         const ShouldSkip& shouldSkip,
                         const platform::HttpClientConfiguration* configuration = nullptr, std::stop_token stop = {});

    // Makes sure the required files are on disk (downloading what is missing
    // unless offline), runs `load`, and when it fails with an error a fresh
    // download can cure, downloads a fresh copy into a staging folder beside
    // the repository folder, swaps it in once it is complete and runs `load`
    // once more. When that download fails the folder stays as it was and
    // DownloadError.redownloadFailed tells both failures. Cancellations,
    // transient network errors, offline mode, operations the model runtime
    // does not support, a missing optional file, a full disk and permission
    // errors keep the folder without a new download.
    template <typename Result>
    static Result loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                   const std::set<std::string>& requiredFiles,
                                   const std::optional<std::string>& variant, const DownloadConfig& config,
                                   const DownloadProgressHandler& progressHandler,
                                   const std::function<Result()>& load, std::stop_token stop = {}) {
        std::optional<Result> result;
        loadWithRecoveryRunning(repo, directory, requiredFiles, variant, config, progressHandler,
                                [&] { result.emplace(load()); }, stop);
        return std::move(*result);
    }

    static void loadWithRecoveryRunning(Repo repo, const std::filesystem::path& directory,
                                        const std::set<std::string>& requiredFiles,
                                        const std::optional<std::string>& variant, const DownloadConfig& config,
                                        const DownloadProgressHandler& progressHandler,
                                        const std::function<void()>& load, std::stop_token stop = {});

    // Loads the named compiled models of the repository with the same recovery.
    static std::map<std::string, std::shared_ptr<platform::MLModel>> loadModels(
        Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
        platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant = std::nullopt,
        const DownloadConfig& config = DownloadConfig::defaultConfig(),
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Compares the hub's sizes of the required files with the local ones and
    // logs one error line saying whether the cache is truncated.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const std::set<std::string>& requiredFiles, std::stop_token stop = {});

    // One small hub file into memory, with retries and validation.
    static std::vector<std::uint8_t> fetchFile(const std::string& url, const std::string& description,
                                               int maxAttempts = 4, double minBackoff = 1, std::stop_token stop = {});
    // One authenticated GET; the answer as it came, whatever its status.
    static platform::HttpResponse fetchWithAuth(const std::string& url, std::stop_token stop = {});

    // Removes <directory>/<folder name>; fails when it cannot (also when missing).
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Removes the models folder and ~/.cache/sonarith; never fails.
    static void clearAllCaches();

    // Whether a failed load may be cured by deleting the folder and
    // downloading it again: not for cancellations, transient or offline
    // errors, unsupported operations, missing optional files, a full disk or
    // permission errors.
    [[nodiscard]] static bool isCurableByRedownload(const std::exception& error);
};

// <models folder>/<folder name of `repo`>, or the models folder itself.
// The models folder is what the installed provider gives (the application
// installs its own at start-up), otherwise "Sonarith/Models" below the user's
// data folder ($XDG_DATA_HOME when absolute, else ~/.local/share). Creates nothing.
[[nodiscard]] std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

using ModelsDirectoryProvider = std::function<std::filesystem::path()>;
// Replaces the models-folder provider; an empty one restores the default.
void setModelsDirectoryProvider(ModelsDirectoryProvider provider);

}  // namespace sonarith
