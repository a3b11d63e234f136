#include "core/media/YouTubeURLValidator.hpp"

#include "core/media/LinkText.hpp"
#include "platform/net/URL.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tolvane::YouTubeURLValidator {

namespace {

constexpr std::array<std::string_view, 3> kYouTubeHosts = {"youtube.com", "www.youtube.com", "m.youtube.com"};
constexpr std::string_view kShortLinkHost = "youtu.be";
constexpr std::size_t kVideoIDLength = 11;

bool isValidVideoID(std::string_view candidate) {
    if (candidate.size() != kVideoIDLength) return false;
    for (const char c : candidate) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::optional<std::string> validated(std::optional<std::string> candidate) {
    if (candidate && isValidVideoID(*candidate)) return candidate;
    return std::nullopt;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The decoded value of the first query item named exactly `name`; none when
// there is no such item or it has no "=".
std::optional<std::string> firstQueryValue(const std::optional<std::string>& query, std::string_view name) {
    if (!query) return std::nullopt;
    std::size_t start = 0;
    while (start <= query->size()) {
        std::size_t end = query->find('&', start);
        if (end == std::string::npos) end = query->size();
        const std::string_view item = std::string_view(*query).substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (platform::percentDecoded(item.substr(0, equals)) == name) {
            if (equals == std::string_view::npos) return std::nullopt;
            return platform::percentDecoded(item.substr(equals + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> extractVideoID(std::string_view text) {
    std::string link = linktext::trimmed(text);
    if (link.empty() || linktext::containsWhitespace(link)) return std::nullopt;
    if (link.find("://") == std::string::npos) link = "https://" + link;
    const auto url = platform::URL::parse(link);
    if (!url || url->host().empty()) return std::nullopt;
    const std::string host = platform::asciiLowercased(url->host());

    if (host == kShortLinkHost) {
        const auto path = platform::percentDecoded(url->path());
        if (!path) return std::nullopt;
        const auto pieces = nonEmptyPieces(*path, '/');
        if (pieces.empty()) return std::nullopt;
        return validated(std::string(pieces.front()));
    }
    if (std::find(kYouTubeHosts.begin(), kYouTubeHosts.end(), host) == kYouTubeHosts.end()) return std::nullopt;

    if (platform::asciiLowercased(url->path()) == "/watch") return validated(firstQueryValue(url->query(), "v"));
    const auto pieces = nonEmptyPieces(url->path(), '/');
    if (pieces.size() < 2) return std::nullopt;
    const std::string first = platform::asciiLowercased(pieces[0]);
    if (first != "shorts" && first != "embed" && first != "v") return std::nullopt;
    return validated(platform::percentDecoded(pieces[1]));
}

bool isYouTubeURL(std::string_view text) { return extractVideoID(text).has_value(); }

}  // namespace tolvane::YouTubeURLValidator
