#pragma once
// The Whisper package's client of the model hub: lists the files of a model
// repository that match glob patterns and brings them into a local folder.
//
//   HubApi hub({.downloadBase = base, .endpoint = "https://huggingface.co"});
//   const HubApi::Repo repo{"quorvexinc/lyrebox-coreml"};
//   auto files = hub.getFilenames(repo, {"*tiny/*"});
//   auto folder = hub.snapshot(repo, {"*tiny/*"}, [](const Progress& p) { ... });
//
// A repository lives in <download base>/models/<owner>/<name>/, each file at
// its path in the repository. Glob patterns are matched with fnmatch(3)
// without flags, so "*" also crosses "/". Listings, path checks, resumable
// transfers and content checks are those of the speech package's hub code:
// a listed path that could leave the repository folder fails the listing
// before anything is written.
//
// The access token is sent only to the endpoint's own origin (https, or plain
// http to a loopback address), also when a transfer is redirected. Calls are
// blocking; one client may be used from several threads.

#include "whisper/hub/Progress.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lyrebox {

class HubApi {
public:
    // A model repository on the hub, by its id "<owner>/<name>".
    struct Repo {
        std::string id;

        // "model <owner>/<name>", for log lines.
        [[nodiscard]] std::string description() const;
        bool operator==(const Repo&) const = default;
    };

    struct Configuration {
        // None: defaultDownloadBase().
        std::optional<std::filesystem::path> downloadBase;
        // None: the first of the hub token variables that is set.
        std::optional<std::string> hfToken;
        // The hub's base address; empty: the speech package's registry address.
        std::string endpoint;
        // Kept for the callers that pass it; transfers run in this process.
        bool useBackgroundSession = false;
        // true: listings and snapshots answer from the local folder only and
        // send nothing. None: follow the hub's process-wide offline switch.
        std::optional<bool> useOfflineMode;
    };

    // Called on the transferring thread after every change.
    using ProgressHandler = std::function<void(const Progress&)>;

    // With the defaults of every setting.
    HubApi();
    explicit HubApi(Configuration configuration);

    [[nodiscard]] const std::filesystem::path& downloadBase() const { return downloadBase_; }
    [[nodiscard]] const std::string& endpoint() const { return endpoint_; }
    [[nodiscard]] bool useBackgroundSession() const { return configuration_.useBackgroundSession; }
    [[nodiscard]] bool isOffline() const;

    // <download base>/models/<owner>/<name>. Throws when the id could name a
    // folder outside the download base.
    [[nodiscard]] std::filesystem::path localRepoLocation(const Repo& repo) const;

    // The repository's file paths at `revision` that match any of `globs`,
    // in listing order (offline: the local files, sorted).
    [[nodiscard]] std::vector<std::string> getFilenames(const Repo& repo, const std::vector<std::string>& globs,
                                                        std::string_view revision = "main",
                                                        std::stop_token stop = {}) const;

    // Brings the matching files into the local repository folder and returns
    // that folder. A file already there with the listed size is not fetched
    // again. `progress` counts one unit per file; each file's bytes move its
    // share. Offline: the local folder, when it holds a matching file.
    std::filesystem::path snapshot(const Repo& repo, const std::vector<std::string>& globs,
                                   const ProgressHandler& progress = {}, std::string_view revision = "main",
                                   std::stop_token stop = {}) const;

    // <Application Support>/huggingface, the Application Support folder from
    // the installed provider, else the user's data folder.
    [[nodiscard]] static std::filesystem::path defaultDownloadBase();

private:
    Configuration configuration_;
    std::filesystem::path downloadBase_;
    std::string endpoint_;
};

// The application installs its Application Support folder here at start-up;
// an empty provider restores the default.
using ApplicationSupportProvider = std::function<std::filesystem::path()>;
void setApplicationSupportProvider(ApplicationSupportProvider provider);

}  // namespace lyrebox
