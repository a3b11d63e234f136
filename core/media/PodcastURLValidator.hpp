#pragma once
// Which links are links to a show or an episode of the podcast directory, and
// the identifiers they carry:
//
//     https://podcasts.apple.com/us/podcast/morning-brief/id123?i=456
//     extractCollectionID(...) == "123", extractEpisodeID(...) == "456"
//
// A link is accepted when, trimmed, it holds no white space, parses (with
// "https://" put in front when it has no "://") and its host in lower case is
// one of `podcastHosts` exactly (no sub-domain). The show id is the digits
// after "id" of the last path segment of that form; the episode id is the
// first query item named "i" when it is all digits. Pure functions.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::PodcastURLValidator {

inline constexpr std::array<std::string_view, 2> podcastHosts{"podcasts.apple.com", "itunes.apple.com"};

[[nodiscard]] std::optional<std::string> extractCollectionID(std::string_view text);
[[nodiscard]] std::optional<std::string> extractEpisodeID(std::string_view text);
[[nodiscard]] bool isApplePodcastsURL(std::string_view text);

}  // namespace tolvane::PodcastURLValidator
