#pragma once
// Turns a free-text podcast query ("Morning Brief episode 12 climate") into
// one episode ready for download:
//
//     PodcastQueryResolver resolver(std::make_shared<PodcastDirectoryService>());
//     ResolvedPodcastEpisode episode = resolver.resolve("Morning Brief #12", stop);
//
// The query splits into the show's name and episode hints; the directory is
// searched for the show, the feed of the first show with a feed link is read
// and the episode that best matches the hints (else the feed's first) is
// taken. No state is kept between calls.

#include "core/media/ItunesLookupResponse.hpp"
#include "core/media/PodcastDirectoryService.hpp"
#include "core/media/PodcastEpisodeResolver.hpp"
#include "core/media/PodcastFeedParser.hpp"

#include <array>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

namespace PodcastEpisodeMatcher {

inline constexpr std::array<std::string_view, 4> episodeMarkers{"episode", "ep", "ep.", "#"};

struct FreetextQuery {
    // The show's words joined by single spaces.
    std::string show;
    // In query order.
    std::vector<std::string> episodeHints;
    bool operator==(const FreetextQuery&) const = default;
};

[[nodiscard]] FreetextQuery parseFreetextQuery(std::string_view query);
// None only for an empty list.
[[nodiscard]] std::optional<PodcastFeedEpisode> selectEpisode(const std::vector<PodcastFeedEpisode>& episodes,
                                                              const std::vector<std::string>& hints);
// The best-scoring episode (earlier wins ties); none when nothing scores.
[[nodiscard]] std::optional<PodcastFeedEpisode> findByHints(const std::vector<PodcastFeedEpisode>& episodes,
                                                            const std::vector<std::string>& hints);
[[nodiscard]] std::optional<PodcastFeedEpisode> findByTitle(const std::vector<PodcastFeedEpisode>& episodes,
                                                            std::string_view query);
[[nodiscard]] std::optional<PodcastFeedEpisode> findByIndex(const std::vector<PodcastFeedEpisode>& episodes,
                                                            std::int64_t index);

}  // namespace PodcastEpisodeMatcher

class PodcastSearchResolving {
public:
    virtual ~PodcastSearchResolving() = default;
    virtual ResolvedPodcastEpisode resolve(const std::string& query, std::stop_token stop) = 0;
};

class PodcastQueryResolver final : public PodcastSearchResolving {
public:
    // `feedFetcher` none: a plain GET; a status outside 200 to 299 gives
    // PodcastFeedError::parseFailed "HTTP <status>".
    explicit PodcastQueryResolver(std::shared_ptr<PodcastDirectorySearching> directory,
                                  PodcastDataFetcher feedFetcher = {});

    ResolvedPodcastEpisode resolve(const std::string& query, std::stop_token stop) override;

    // An RSS date ("Tue, 05 Mar 2024 23:30:00 -0800") as its UTC day
    // "yyyy-MM-dd"; none when no accepted pattern reads the whole text.
    [[nodiscard]] static std::optional<std::string> normalizedReleaseDate(const std::optional<std::string>& text);

private:
    std::shared_ptr<PodcastDirectorySearching> directory_;
    PodcastDataFetcher feedFetcher_;
};

}  // namespace tolvane
