#include "core/media/PodcastErrors.hpp"

namespace tolvane {

std::string PodcastResolveError::description() const {
    switch (kind_) {
    case Kind::lookupFailed: return "Could not look up the podcast: " + detail_;
    case Kind::invalidURL: return "Not a valid Apple Podcasts link";
    case Kind::episodeNotFound: return "That podcast episode could not be found on Apple Podcasts";
    case Kind::noPlayableAudio: return "No downloadable audio is published for that episode";
    }
    return {};
}

std::string PodcastSearchError::description() const {
    switch (kind_) {
    case Kind::requestFailed: return "Podcast search failed: " + detail_;
    case Kind::emptyQuery: return "Enter something to search for";
    case Kind::decodeFailed: return "Unexpected response from Apple Podcasts search";
    case Kind::noResults: return "No podcasts matched that search";
    }
    return {};
}

std::string PodcastFeedError::description() const {
    switch (kind_) {
    case Kind::parseFailed: return "Could not parse the podcast feed: " + detail_;
    case Kind::noEpisodes: return "The podcast feed has no playable episodes";
    }
    return {};
}

std::string PodcastAudioFetchError::description() const {
    switch (kind_) {
    case Kind::requestFailed: return "Episode download failed: " + detail_;
    case Kind::writeFailed: return "Could not save the episode audio: " + detail_;
    case Kind::invalidURL: return "The episode audio URL is not valid";
    }
    return {};
}

}  // namespace tolvane
