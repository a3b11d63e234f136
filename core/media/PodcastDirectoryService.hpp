#pragma once
// Finds podcast shows in the public directory and the feed link of a show:
//
//     PodcastDirectoryService directory;  // the plain GET on the shared HTTP client
//     std::vector<PodcastShow> shows = directory.searchShows("morning brief", stop);
//
// Searches send "/search?term=<trimmed query>&entity=podcast&limit=<1...50>";
// look-ups "/lookup?id=<id>&entity=podcast". Only `PodcastSearchError` is
// thrown, besides CancellationError. No state is kept between calls.

#include "core/media/ItunesLookupResponse.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane {

struct PodcastShow {
    std::optional<std::string> collectionName{};
    // As the directory gives it; not checked.
    std::optional<std::string> feedURL{};
    std::optional<std::int64_t> collectionID{};
    std::optional<std::string> artworkURL{};

    bool operator==(const PodcastShow&) const = default;
};

class PodcastDirectorySearching {
public:
    static constexpr int defaultSearchLimit = 10;

    virtual ~PodcastDirectorySearching() = default;
    virtual std::vector<PodcastShow> searchShows(const std::string& query, int limit, std::stop_token stop) = 0;
    virtual std::string feedURL(std::int64_t showID, std::stop_token stop) = 0;

    std::vector<PodcastShow> searchShows(const std::string& query, std::stop_token stop) {
        return searchShows(query, defaultSearchLimit, std::move(stop));
    }
};

class PodcastDirectoryService final : public PodcastDirectorySearching {
public:
    // None: a plain GET; a status outside 200 to 299 gives `requestFailed` "HTTP <status>".
    explicit PodcastDirectoryService(PodcastDataFetcher dataFetcher = {});

    using PodcastDirectorySearching::searchShows;
    // The answer's shows in its order; the limit is clamped to 1...50.
    // A blank query throws `emptyQuery` before any request.
    std::vector<PodcastShow> searchShows(const std::string& query, int limit, std::stop_token stop) override;
    // The first non-empty feed link of the look-up's results; `noResults` when none.
    std::string feedURL(std::int64_t showID, std::stop_token stop) override;

    [[nodiscard]] static std::string searchURL(const std::string& term, int limit);
    [[nodiscard]] static std::string lookupURL(std::int64_t showID);

private:
    ItunesLookupResponse decodeLookup(const std::string& url, std::stop_token stop);

    PodcastDataFetcher dataFetcher_;
};

}  // namespace tolvane
