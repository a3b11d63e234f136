#pragma once
// Resolves a directory link to one episode ready for download:
//
//     PodcastEpisodeResolver resolver;  // the plain GET on the shared HTTP client
//     ResolvedPodcastEpisode episode =
//         resolver.resolve("https://podcasts.apple.com/us/podcast/x/id123?i=456", stop);
//
// The show's episodes are looked up in the directory ("/lookup?id=123&
// entity=podcastEpisode&limit=200" for an episode link, limit 2 for a show
// link). An episode link takes the result with that track id, a show link the
// first result with an audio link. Only `PodcastResolveError` is thrown,
// besides CancellationError when `stop` is triggered. No state is kept
// between calls; calls may run on several threads.

#include "core/media/ItunesLookupResponse.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace tolvane {

// One episode ready for download, from a directory link or a free-text query.
struct ResolvedPodcastEpisode {
    // Never empty.
    std::string audioURL{};
    // Never empty.
    std::string episodeTitle{};
    std::optional<std::string> showName{};
    std::optional<std::string> artworkURL{};
    std::optional<std::string> episodeDescription{};
    // Whole seconds.
    std::optional<std::int64_t> durationSeconds{};
    // "yyyy-MM-dd".
    std::optional<std::string> releaseDate{};
    std::optional<std::string> feedURL{};

    bool operator==(const ResolvedPodcastEpisode&) const = default;
};

class PodcastResolving {
public:
    virtual ~PodcastResolving() = default;
    virtual ResolvedPodcastEpisode resolve(const std::string& url, std::stop_token stop) = 0;
};

class PodcastEpisodeResolver final : public PodcastResolving {
public:
    // None: a plain GET; a status outside 200 to 299 gives `lookupFailed` "HTTP <status>".
    explicit PodcastEpisodeResolver(PodcastDataFetcher dataFetcher = {});

    ResolvedPodcastEpisode resolve(const std::string& url, std::stop_token stop) override;

    [[nodiscard]] static std::string lookupURL(const std::string& collectionID,
                                               const std::optional<std::string>& episodeID);

private:
    PodcastDataFetcher dataFetcher_;
};

}  // namespace tolvane
