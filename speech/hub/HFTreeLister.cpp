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

const AppLogger& logger() {
    static const AppLogger log("HFTreeLister");
    return log;
}

bool isStrictlyBelow(std::string_view path, std::string_view folder) {
    if (folder.empty()) {
        return !path.empty();
    }
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

}  // namespace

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
    std::vector<RemoteFile> result;
    std::string treePath = "tree/" + std::string(revision);
    if (!startingAt.empty()) {
        treePath += "/" + std::string(startingAt);
    }
    std::optional<std::string> current = ModelRegistry::apiModels(repoRemotePath, treePath);
    std::set<std::string> visited;

    while (current) {
        if (!visited.insert(*current).second) {
            logger().warning("Pagination cursor for " +
                             (startingAt.empty() ? std::string("repo root") : std::string(startingAt)) + " repeats " +
                             *current + "; stopping after " + std::to_string(visited.size()) + " page(s).");
            return result;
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
            if (!platform::isSafeRelativePath(path)) {
                throw DownloadError::invalidResponse();
            }
            if (type == "directory") {
                if (!isStrictlyBelow(path, startingAt)) {
                    throw DownloadError::invalidResponse();
                }
                if (!include(path, true)) {
                    continue;
                }
                auto nested = listTree(repoRemotePath, revision, path, include, fetch);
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

}  // namespace sonarith
