#include "core/media/PodcastEpisodeResolver.hpp"

#include "core/media/LinkText.hpp"
#include "core/media/PodcastErrors.hpp"
#include "core/media/PodcastURLValidator.hpp"
#include "platform/net/HttpClient.hpp"

#include <initializer_list>

namespace tolvane {

namespace {

constexpr std::string_view fallbackTitle = "Podcast episode";
constexpr std::string_view undecodableAnswer = "Unexpected response from Apple Podcasts";

std::optional<std::string> firstNonBlankEpisodeField(std::initializer_list<const std::optional<std::string>*> candidates) {
    for (const std::optional<std::string>* candidate : candidates) {
        if (!*candidate) continue;
        std::string text = linktext::trimmed(**candidate);
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

// The first ten characters when they read "....-..-..".
std::optional<std::string> normalizedReleaseDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string trimmed = linktext::trimmed(*text);
    if (trimmed.size() < 10) return std::nullopt;
    std::string day = trimmed.substr(0, 10);
    if (day[4] != '-' || day[7] != '-') return std::nullopt;
    return day;
}

}  // namespace

PodcastEpisodeResolver::PodcastEpisodeResolver(PodcastDataFetcher dataFetcher)
    : dataFetcher_(dataFetcher ? std::move(dataFetcher)
                               : PodcastDirectory::plainFetcher(
                                     [](std::string detail) { return PodcastResolveError::lookupFailed(std::move(detail)); },
                                     platform::HttpRequest::defaultMaximumBodySize)) {}

std::string PodcastEpisodeResolver::lookupURL(const std::string& collectionID,
                                              const std::optional<std::string>& episodeID) {
    return PodcastDirectory::requestURL(
        "/lookup", {{"id", collectionID}, {"entity", "podcastEpisode"}, {"limit", episodeID ? "200" : "2"}});
}

ResolvedPodcastEpisode PodcastEpisodeResolver::resolve(const std::string& url, std::stop_token stop) {
    const std::optional<std::string> collectionID = PodcastURLValidator::extractCollectionID(url);
    if (!collectionID) throw PodcastResolveError::invalidURL();
    const std::optional<std::string> episodeID = PodcastURLValidator::extractEpisodeID(url);

    std::string body;
    try {
        body = dataFetcher_(lookupURL(*collectionID, episodeID), std::move(stop));
    } catch (const PodcastResolveError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw PodcastResolveError::lookupFailed(error.what());
    }

    const std::optional<ItunesLookupResponse> response = ItunesLookupResponse::decode(body);
    if (!response) throw PodcastResolveError::lookupFailed(std::string(undecodableAnswer));
    if (response->results.empty()) throw PodcastResolveError::episodeNotFound();

    const ItunesResult* chosen = nullptr;
    if (episodeID) {
        for (const ItunesResult& result : response->results) {
            if (result.trackId && std::to_string(*result.trackId) == *episodeID) {
                chosen = &result;
                break;
            }
        }
        if (!chosen) throw PodcastResolveError::episodeNotFound();
    } else {
        for (const ItunesResult& result : response->results) {
            if (result.episodeUrl && !result.episodeUrl->empty()) {
                chosen = &result;
                break;
            }
        }
        if (!chosen) throw PodcastResolveError::noPlayableAudio();
    }
    if (!chosen->episodeUrl || chosen->episodeUrl->empty()) throw PodcastResolveError::noPlayableAudio();

    // The feed link of the first result that carries one, whichever was chosen.
    const std::optional<std::string>* feed = nullptr;
    for (const ItunesResult& result : response->results) {
        if (result.feedUrl) {
            feed = &result.feedUrl;
            break;
        }
    }
    const std::optional<std::string> none;

    return ResolvedPodcastEpisode{
        .audioURL = *chosen->episodeUrl,
        .episodeTitle = firstNonBlankEpisodeField({&chosen->trackName}).value_or(std::string(fallbackTitle)),
        .showName = firstNonBlankEpisodeField({&chosen->collectionName}),
        .artworkURL = firstNonBlankEpisodeField({&chosen->artworkUrl600, &chosen->artworkUrl160, &chosen->artworkUrl100}),
        .episodeDescription = firstNonBlankEpisodeField({&chosen->description, &chosen->shortDescription}),
        .durationSeconds = chosen->trackTimeMillis && *chosen->trackTimeMillis >= 1
                               ? std::optional<std::int64_t>(*chosen->trackTimeMillis / 1000)
                               : std::nullopt,
        .releaseDate = normalizedReleaseDate(chosen->releaseDate),
        .feedURL = firstNonBlankEpisodeField({feed ? feed : &none}),
    };
}

}  // namespace tolvane
