#include "core/media/PodcastQueryResolver.hpp"

#include "base/Error.hpp"
#include "core/media/LinkText.hpp"
#include "core/media/PodcastErrors.hpp"
#include "platform/net/URL.hpp"
#include "platform/text/DateFormatting.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

namespace PodcastEpisodeMatcher {

namespace {

bool isPunctuation(char32_t scalar) { return platform::isPunctuation(scalar); }

// The token without punctuation at its two ends.
std::string trimmedOfPunctuation(std::string_view token) {
    std::u32string scalars = platform::toUTF32(token);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isPunctuation(scalars[begin])) ++begin;
    while (end > begin && isPunctuation(scalars[end - 1])) --end;
    return platform::toUTF8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string numericCharacters(std::string_view text) {
    std::u32string kept;
    for (const char32_t scalar : platform::toUTF32(text)) {
        if (platform::numericType(scalar)) kept += scalar;
    }
    return platform::toUTF8(kept);
}

std::vector<std::string> tokens(std::string_view query) {
    std::vector<std::string> result;
    std::string current;
    for (const char c : query) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!current.empty()) result.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

std::string joinedQueryWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

int scoreOf(const std::string& lowerTitle, const std::vector<std::string>& hints) {
    int score = 0;
    for (const std::string& hint : hints) {
        const std::string lower = platform::lowercased(hint);
        if (linktext::isAllNumeric(lower)) {
            if (lowerTitle.find(" " + lower) != std::string::npos || lowerTitle.find(":" + lower) != std::string::npos ||
                lowerTitle.find("#" + lower) != std::string::npos || lowerTitle.starts_with("ep " + lower) ||
                lowerTitle.starts_with("ep" + lower) || lowerTitle.starts_with("episode " + lower)) {
                score += 10;
            }
        } else if (lowerTitle.find(lower) != std::string::npos) {
            score += 1;
        }
    }
    return score;
}

}  // namespace

FreetextQuery parseFreetextQuery(std::string_view query) {
    const std::vector<std::string> all = tokens(query);
    std::vector<std::string> showWords;
    std::vector<std::string> hints;
    bool episodePart = false;
    for (const std::string& token : all) {
        const std::string trimmed = trimmedOfPunctuation(token);
        const std::string key = platform::lowercased(trimmed);
        bool marker = false;
        for (const std::string_view entry : episodeMarkers) {
            if (key.starts_with(entry)) {
                marker = true;
                break;
            }
        }
        if (marker) {
            std::string digits = numericCharacters(key);
            if (!digits.empty()) hints.push_back(std::move(digits));
            episodePart = true;
            continue;
        }
        if (trimmed.empty()) {
            if (!episodePart) showWords.push_back(token);
            continue;
        }
        if (linktext::isAllNumeric(trimmed)) {
            hints.push_back(trimmed);
            episodePart = true;
        } else if (episodePart) {
            hints.push_back(trimmed);
        } else {
            showWords.push_back(trimmed);
        }
    }
    if (showWords.empty()) {
        if (all.size() < 4) {
            showWords = all;
        } else {
            showWords.assign(all.begin(), all.begin() + 3);
            hints.assign(all.begin() + 3, all.end());
        }
    }
    return FreetextQuery{.show = joinedQueryWords(showWords), .episodeHints = std::move(hints)};
}

std::optional<PodcastFeedEpisode> selectEpisode(const std::vector<PodcastFeedEpisode>& episodes,
                                                const std::vector<std::string>& hints) {
    if (episodes.empty()) return std::nullopt;
    if (!hints.empty()) {
        if (std::optional<PodcastFeedEpisode> found = findByHints(episodes, hints)) return found;
    }
    return episodes.front();
}

std::optional<PodcastFeedEpisode> findByHints(const std::vector<PodcastFeedEpisode>& episodes,
                                              const std::vector<std::string>& hints) {
    const PodcastFeedEpisode* best = nullptr;
    int bestScore = 0;
    for (const PodcastFeedEpisode& episode : episodes) {
        const int score = scoreOf(platform::lowercased(episode.title), hints);
        if (score >= 1 && (best == nullptr || score > bestScore)) {
            best = &episode;
            bestScore = score;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::optional<PodcastFeedEpisode> findByTitle(const std::vector<PodcastFeedEpisode>& episodes,
                                              std::string_view query) {
    const std::string lower = platform::lowercased(query);
    for (const PodcastFeedEpisode& episode : episodes) {
        if (platform::lowercased(episode.title) == lower) return episode;
    }
    for (const PodcastFeedEpisode& episode : episodes) {
        if (platform::lowercased(episode.title).find(lower) != std::string::npos) return episode;
    }
    return std::nullopt;
}

std::optional<PodcastFeedEpisode> findByIndex(const std::vector<PodcastFeedEpisode>& episodes, std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= episodes.size()) return std::nullopt;
    return episodes[static_cast<std::size_t>(index)];
}

}  // namespace PodcastEpisodeMatcher

namespace {

// Feeds of long-running shows are large; the body is held in memory to parse.
constexpr std::size_t maximumFeedSize = std::size_t{64} << 20;

const std::vector<platform::DateFormatter>& publicationDateParsers() {
    static const std::vector<platform::DateFormatter> parsers = [] {
        std::vector<platform::DateFormatter> list;
        for (const std::string_view pattern :
             {"EEE, d MMM yyyy HH:mm:ss Z", "EEE, d MMM yyyy HH:mm:ss z", "EEE, d MMM yyyy HH:mm Z",
              "EEE, d MMM yyyy HH:mm z", "d MMM yyyy HH:mm:ss Z", "d MMM yyyy HH:mm:ss z"}) {
            list.push_back(platform::DateFormatter::withPattern(pattern, "en_US_POSIX", "GMT"));
        }
        return list;
    }();
    return parsers;
}

}  // namespace

PodcastQueryResolver::PodcastQueryResolver(std::shared_ptr<PodcastDirectorySearching> directory,
                                           PodcastDataFetcher feedFetcher)
    : directory_(std::move(directory)),
      feedFetcher_(feedFetcher ? std::move(feedFetcher)
                               : PodcastDirectory::plainFetcher(
                                     [](std::string detail) { return PodcastFeedError::parseFailed(std::move(detail)); },
                                     maximumFeedSize)) {}

std::optional<std::string> PodcastQueryResolver::normalizedReleaseDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string trimmed = linktext::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    static const platform::DateFormatter day = platform::DateFormatter::withPattern("yyyy-MM-dd", "en_US_POSIX", "UTC");
    for (const platform::DateFormatter& parser : publicationDateParsers()) {
        if (const std::optional<std::int64_t> instant = parser.parse(trimmed)) return day.format(*instant);
    }
    return std::nullopt;
}

ResolvedPodcastEpisode PodcastQueryResolver::resolve(const std::string& query, std::stop_token stop) {
    const PodcastEpisodeMatcher::FreetextQuery parsed = PodcastEpisodeMatcher::parseFreetextQuery(query);
    const std::string searchText = parsed.show.empty() ? query : parsed.show;
    const std::vector<PodcastShow> shows = directory_->searchShows(searchText, stop);

    const PodcastShow* show = nullptr;
    for (const PodcastShow& candidate : shows) {
        if (candidate.feedURL && !candidate.feedURL->empty()) {
            show = &candidate;
            break;
        }
    }
    if (show == nullptr) throw PodcastSearchError::noResults();
    if (!platform::URL::parse(*show->feedURL)) throw PodcastSearchError::noResults();

    const std::string feed = feedFetcher_(*show->feedURL, std::move(stop));
    const std::vector<PodcastFeedEpisode> episodes = PodcastFeedParser::parse(feed);
    const std::optional<PodcastFeedEpisode> episode = PodcastEpisodeMatcher::selectEpisode(episodes, parsed.episodeHints);
    if (!episode) throw PodcastFeedError::noEpisodes();

    return ResolvedPodcastEpisode{
        .audioURL = episode->audioURL,
        .episodeTitle = episode->title,
        .showName = show->collectionName,
        .artworkURL = show->artworkURL,
        .episodeDescription = episode->description,
        .durationSeconds = episode->durationSeconds,
        .releaseDate = normalizedReleaseDate(episode->published),
        .feedURL = show->feedURL,
    };
}

}  // namespace tolvane
