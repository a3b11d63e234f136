#include "core/media/PodcastDirectoryService.hpp"

#include "core/media/LinkText.hpp"
#include "core/media/PodcastErrors.hpp"
#include "platform/net/HttpClient.hpp"

#include <algorithm>

namespace tolvane {

PodcastDirectoryService::PodcastDirectoryService(PodcastDataFetcher dataFetcher)
    : dataFetcher_(dataFetcher ? std::move(dataFetcher)
                               : PodcastDirectory::plainFetcher(
                                     [](std::string detail) { return PodcastSearchError::requestFailed(std::move(detail)); },
                                     platform::HttpRequest::defaultMaximumBodySize)) {}

std::string PodcastDirectoryService::searchURL(const std::string& term, int limit) {
    const int clamped = std::clamp(limit, 1, 50);
    return PodcastDirectory::requestURL("/search",
                                        {{"term", term}, {"entity", "podcast"}, {"limit", std::to_string(clamped)}});
}

std::string PodcastDirectoryService::lookupURL(std::int64_t showID) {
    return PodcastDirectory::requestURL("/lookup", {{"id", std::to_string(showID)}, {"entity", "podcast"}});
}

ItunesLookupResponse PodcastDirectoryService::decodeLookup(const std::string& url, std::stop_token stop) {
    std::string body;
    try {
        body = dataFetcher_(url, std::move(stop));
    } catch (const PodcastSearchError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw PodcastSearchError::requestFailed(error.what());
    }
    std::optional<ItunesLookupResponse> response = ItunesLookupResponse::decode(body);
    if (!response) throw PodcastSearchError::decodeFailed();
    return std::move(*response);
}

std::vector<PodcastShow> PodcastDirectoryService::searchShows(const std::string& query, int limit,
                                                              std::stop_token stop) {
    const std::string trimmed = linktext::trimmed(query);
    if (trimmed.empty()) throw PodcastSearchError::emptyQuery();
    const ItunesLookupResponse response = decodeLookup(searchURL(trimmed, limit), std::move(stop));
    std::vector<PodcastShow> shows;
    shows.reserve(response.results.size());
    for (const ItunesResult& result : response.results) {
        shows.push_back(PodcastShow{
            .collectionName = result.collectionName,
            .feedURL = result.feedUrl,
            .collectionID = result.collectionId,
            .artworkURL = result.artworkUrl600 ? result.artworkUrl600 : result.artworkUrl100,
        });
    }
    return shows;
}

std::string PodcastDirectoryService::feedURL(std::int64_t showID, std::stop_token stop) {
    const ItunesLookupResponse response = decodeLookup(lookupURL(showID), std::move(stop));
    for (const ItunesResult& result : response.results) {
        if (result.feedUrl && !result.feedUrl->empty()) return *result.feedUrl;
    }
    throw PodcastSearchError::noResults();
}

}  // namespace tolvane
