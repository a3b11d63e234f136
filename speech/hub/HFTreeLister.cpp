#include "speech/hub/HFTreeLister.hpp"

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/net/HttpClient.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/ModelRegistry.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <set>

namespace sonarith {

namespace {

const AppLogger& hfTreeListerLogger() {
    static const AppLogger log("HFTreeLister");
    return log;
}

bool isStrictlyBelow(std::string_view path, std::string_view folder) {
    if (folder.empty()) {
        return !path.empty();
    }
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

bool hasControlCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0080 to U+009F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            return true;
        }
    }
    return false;
}

// What one listing has used of its limits, shared by its folders.
struct ListingBudget {
    HFTreeLister::Limits limits;
    std::string base;
    std::chrono::steady_clock::time_point deadline;
    int pages = 0;
    std::size_t entries = 0;
};

[[noreturn]] void failListing(std::string_view startingAt, const std::string& reason) {
    const std::string what = startingAt.empty() ? std::string("repo root") : std::string(startingAt);
    throw DownloadError::downloadFailed(
        "listing of " + what, std::make_shared<tolvane::GenericError>("HFTreeLister", "listingLimitExceeded", reason));
}

std::vector<RemoteFile> listFolder(std::string_view repoRemotePath, std::string_view revision,
                                   std::string_view startingAt, const HFTreeLister::Include& include,
                                   const HFTreeLister::Fetch& fetch, ListingBudget& budget, int depth);

}  // namespace

bool HFTreeLister::isSafeListedPath(std::string_view path) {
    return platform::isSafeRelativePath(path) && !hasControlCharacters(path);
}

HFTreeLister::Fetch HFTreeLister::fetch(platform::HttpClient& session, std::stop_token stop) {
    return [&session, stop](const std::string& url) -> platform::HttpResponse {
        if (HFClient::offlineMode()) {
            throw DownloadError::networkDisabled("listTree(" + HFClient::pathOf(url) + ")");
        }
        platform::HttpRequest request;
        request.url = url;
        request.idleTimeout = std::chrono::seconds(1800);
        HFClient::authorize(request);
        return session.send(request, stop);
    };
}

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const Include& include,
                                               const Fetch& fetch) {
    return listTree(repoRemotePath, revision, startingAt, include, fetch, Limits());
}

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const Include& include,
                                               const Fetch& fetch, const Limits& limits) {
    return listTree(repoRemotePath, revision, startingAt, include, fetch, limits, ModelRegistry::baseURL());
}

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const Include& include,
                                               const Fetch& fetch, const Limits& limits, std::string_view base) {
    ListingBudget budget{limits, std::string(base), std::chrono::steady_clock::now() + limits.deadline};
    return listFolder(repoRemotePath, revision, startingAt, include, fetch, budget, 0);
}

namespace {

std::vector<RemoteFile> listFolder(std::string_view repoRemotePath, std::string_view revision,
                                   std::string_view startingAt, const HFTreeLister::Include& include,
                                   const HFTreeLister::Fetch& fetch, ListingBudget& budget, int depth) {
    if (depth > budget.limits.maximumFolderDepth) {
        failListing(startingAt, "The listing nests folders more than " +
                                    std::to_string(budget.limits.maximumFolderDepth) + " levels deep.");
    }
    std::vector<RemoteFile> result;
    std::string treePath = "tree/" + std::string(revision);
    if (!startingAt.empty()) {
        treePath += "/" + std::string(startingAt);
    }
    std::optional<std::string> current = ModelRegistry::apiModelsAt(budget.base, repoRemotePath, treePath);
    std::set<std::string> visited;

    while (current) {
        if (!visited.insert(*current).second) {
            hfTreeListerLogger().warning("Pagination cursor for " +
                             (startingAt.empty() ? std::string("repo root") : std::string(startingAt)) + " repeats " +
                             *current + "; stopping after " + std::to_string(visited.size()) + " page(s).");
            return result;
        }
        if (++budget.pages > budget.limits.maximumPages) {
            failListing(startingAt, "The listing has more than " + std::to_string(budget.limits.maximumPages) + " pages.");
        }
        if (std::chrono::steady_clock::now() >= budget.deadline) {
            failListing(startingAt, "The listing did not finish within " +
                                        std::to_string(budget.limits.deadline.count()) + " seconds.");
        }
        const platform::HttpResponse response = fetch(*current);
        if (response.statusCode == 429 || response.statusCode == 503) {
            const std::string what =
                startingAt.empty() ? std::string("listing files") : "listing files in " + std::string(startingAt);
            throw DownloadError::rateLimited(response.statusCode, "Rate limited while " + what + " (HTTP " +
                                                                      std::to_string(response.statusCode) + ")");
        }
        HFClient::validateJSONResponse(response.body, startingAt);

        nlohmann::json page = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
        if (page.is_discarded()) {
            throw tolvane::GenericError("NSCocoaErrorDomain", "propertyListReadCorrupt",
                                        "The data couldn’t be read because it isn’t in the correct format.");
        }
        if (!page.is_array()) {
            throw DownloadError::invalidResponse();
        }
        for (const auto& element : page) {
            if (!element.is_object()) {
                throw DownloadError::invalidResponse();
            }
        }
        budget.entries += page.size();
        if (budget.entries > budget.limits.maximumEntries) {
            failListing(startingAt,
                        "The listing has more than " + std::to_string(budget.limits.maximumEntries) + " entries.");
        }
        for (const auto& element : page) {
            const auto pathIt = element.find("path");
            const auto typeIt = element.find("type");
            if (pathIt == element.end() || typeIt == element.end() || !pathIt->is_string() || !typeIt->is_string()) {
                continue;
            }
            const std::string path = pathIt->get<std::string>();
            const std::string type = typeIt->get<std::string>();
            if (type != "file" && type != "directory") {
                continue;
            }
            // Listed paths become local paths: refuse anything that could
            // leave the repository folder.
            if (!HFTreeLister::isSafeListedPath(path)) {
                throw DownloadError::invalidResponse();
            }
            if (type == "directory") {
                if (!isStrictlyBelow(path, startingAt)) {
                    throw DownloadError::invalidResponse();
                }
                if (!include(path, true)) {
                    continue;
                }
                auto nested = listFolder(repoRemotePath, revision, path, include, fetch, budget, depth + 1);
                result.insert(result.end(), std::make_move_iterator(nested.begin()),
                              std::make_move_iterator(nested.end()));
                continue;
            }
            if (!include(path, false)) {
                continue;
            }
            RemoteFile file;
            file.path = path;
            if (const auto sizeIt = element.find("size"); sizeIt != element.end() && sizeIt->is_number_integer()) {
                file.size = sizeIt->get<std::int64_t>();
            }
            if (const auto lfsIt = element.find("lfs"); lfsIt != element.end()) {
                if (lfsIt->is_object()) {
                    if (const auto oid = lfsIt->find("oid"); oid != lfsIt->end() && oid->is_string()) {
                        file.contentID = RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
                    }
                }
            } else if (const auto oid = element.find("oid"); oid != element.end() && oid->is_string()) {
                file.contentID = RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
            }
            result.push_back(std::move(file));
        }
        current = HFClient::nextPageURL(response);
    }
    return result;
}

}  // namespace

}  // namespace sonarith
