#include "core/media/PodcastURLValidator.hpp"

#include "core/media/LinkText.hpp"
#include "platform/net/URL.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <vector>

namespace tolvane::PodcastURLValidator {

namespace {

std::optional<platform::URL> normalizedComponents(std::string_view text) {
    const std::string link = linktext::trimmed(text);
    if (link.empty() || linktext::containsWhitespace(link)) return std::nullopt;
    const std::string withScheme = link.find("://") == std::string::npos ? "https://" + link : link;
    std::optional<platform::URL> url = platform::URL::parse(withScheme);
    if (!url || url->host().empty()) return std::nullopt;
    const std::string host = platform::asciiLowercased(url->host());
    if (std::find(podcastHosts.begin(), podcastHosts.end(), host) == podcastHosts.end()) return std::nullopt;
    return url;
}

std::vector<std::string> splitURLComponent(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

std::optional<std::string> extractCollectionID(std::string_view text) {
    const std::optional<platform::URL> url = normalizedComponents(text);
    if (!url) return std::nullopt;
    const std::optional<std::string> path = platform::percentDecoded(url->path());
    if (!path) return std::nullopt;
    std::vector<std::string> pieces = splitURLComponent(*path, '/');
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        const std::string piece = platform::lowercased(*it);
        if (piece.size() > 2 && piece.starts_with("id") && linktext::isAllNumeric(std::string_view(piece).substr(2))) {
            return piece.substr(2);
        }
    }
    return std::nullopt;
}

std::optional<std::string> extractEpisodeID(std::string_view text) {
    const std::optional<platform::URL> url = normalizedComponents(text);
    if (!url || !url->query()) return std::nullopt;
    for (const std::string& item : splitURLComponent(*url->query(), '&')) {
        const std::size_t equals = item.find('=');
        const std::optional<std::string> name = platform::percentDecoded(item.substr(0, equals));
        if (name != "i") continue;
        if (equals == std::string::npos) return std::nullopt;
        const std::optional<std::string> value = platform::percentDecoded(item.substr(equals + 1));
        if (!value || !linktext::isAllNumeric(*value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool isApplePodcastsURL(std::string_view text) { return extractCollectionID(text).has_value(); }

}  // namespace tolvane::PodcastURLValidator
