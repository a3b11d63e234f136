#pragma once
// Lists the files of one model repository at one revision through the hub's
// tree endpoint, descending into folders and following pagination.

#include "speech/hub/RemoteFile.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class HttpClient;
struct HttpResponse;
}  // namespace platform

namespace sonarith {

class HFTreeLister {
public:
    HFTreeLister() = delete;

    // Takes a URL and returns the whole response (body included); may throw.
    using Fetch = std::function<platform::HttpResponse(const std::string& url)>;
    // Asked with true for every folder (descend or not) and with false for
    // every file (report or not), with the path relative to the repository root.
    using Include = std::function<bool(const std::string& path, bool isDirectory)>;

    // The default transport bound to `session`: a GET with an idle limit of
    // 1800 s and the access token for the registry's origin. Fails with
    // DownloadError::networkDisabled when the offline switch is on.
    [[nodiscard]] static Fetch fetch(platform::HttpClient& session, std::stop_token stop = {});

    // Bounds of one whole listing against a hostile or broken hub: each one
    // passed fails the call with DownloadError::downloadFailed naming it.
    struct Limits {
        int maximumPages = 1000;
        int maximumFolderDepth = 32;
        std::size_t maximumEntries = 100000;
        std::chrono::seconds deadline = std::chrono::minutes(10);
    };

    // Whether a listed path may become a local path: a safe relative path
    // (not absolute, no "..", ".", empty components, backslash or NUL) without
    // C0 controls, DEL or C1 controls.
    [[nodiscard]] static bool isSafeListedPath(std::string_view path);

    // Every file of `startingAt` (empty for the root) and, as far as
    // `include` allows, of the folders below it, depth first in listing order.
    // Entry paths that are not safe listed paths, and folders that do not lie
    // below the folder being listed, fail the call with
    // DownloadError::invalidResponse.
    [[nodiscard]] static std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                                          std::string_view startingAt, const Include& include,
                                                          const Fetch& fetch, const Limits& limits);
    // The same against the hub at `base` instead of the registry's base address.
    [[nodiscard]] static std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                                          std::string_view startingAt, const Include& include,
                                                          const Fetch& fetch, const Limits& limits,
                                                          std::string_view base);
    // With the default limits.
    [[nodiscard]] static std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                                          std::string_view startingAt, const Include& include,
                                                          const Fetch& fetch);
};

}  // namespace sonarith
