#include "core/media/MediaPlatform.hpp"

#include "core/media/DownloadableMediaURLValidator.hpp"
#include "core/media/LinkText.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"
#include "platform/text/Text.hpp"

#include <array>
#include <utility>

namespace tolvane {

namespace {

struct HostRow {
    std::string_view host;
    MediaPlatform platform;
};

// Scanned in order; the first row whose host equals the link's host, or is
// preceded in it by a dot, wins.
constexpr std::array<HostRow, 17> kHostSuffixes = {{
    {"youtube.com", MediaPlatform::youtube},
    {"youtu.be", MediaPlatform::youtube},
    {"youtube-nocookie.com", MediaPlatform::youtube},
    {"x.com", MediaPlatform::x},
    {"twitter.com", MediaPlatform::x},
    {"vimeo.com", MediaPlatform::vimeo},
    {"vimeopro.com", MediaPlatform::vimeo},
    {"facebook.com", MediaPlatform::facebook},
    {"fb.watch", MediaPlatform::facebook},
    {"fb.com", MediaPlatform::facebook},
    {"tiktok.com", MediaPlatform::tiktok},
    {"instagram.com", MediaPlatform::instagram},
    {"instagr.am", MediaPlatform::instagram},
    {"podcasts.apple.com", MediaPlatform::applePodcasts},
    {"itunes.apple.com", MediaPlatform::applePodcasts},
    {"soundcloud.com", MediaPlatform::soundcloud},
    {"twitch.tv", MediaPlatform::twitch},
}};

std::optional<std::string> hostOf(std::string_view text) {
    const std::string trimmed = linktext::trimmed(text);
    if (trimmed.empty() || linktext::containsWhitespace(trimmed)) return std::nullopt;
    std::string_view rest = trimmed;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        rest = rest.substr(1, close - 1);
    } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        rest = rest.substr(0, colon);
    }
    if (rest.ends_with('.')) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    return platform::lowercased(rest);
}

}  // namespace

namespace MediaPlatforms {

std::optional<MediaPlatform> recognize(std::string_view text) {
    const auto host = hostOf(text);
    if (!host) return std::nullopt;
    for (const HostRow& row : kHostSuffixes) {
        if (*host == row.host) return row.platform;
        if (host->size() > row.host.size() && host->ends_with(row.host) &&
            (*host)[host->size() - row.host.size() - 1] == '.') {
            return row.platform;
        }
    }
    return std::nullopt;
}

bool isTranscribable(std::string_view text) {
    if (DownloadableMediaURLValidator::isDownloadableMediaURL(text)) return true;
    const std::string trimmed = linktext::trimmed(text);
    if (trimmed.find("://") != std::string::npos) return false;
    return recognize(trimmed).has_value();
}

std::string normalizedURLString(std::string_view text) {
    std::string trimmed = linktext::trimmed(text);
    if (trimmed.empty() || trimmed.find("://") != std::string::npos || !recognize(trimmed)) return trimmed;
    return "https://" + trimmed;
}

}  // namespace MediaPlatforms

std::string_view displayName(MediaPlatform platform) {
    switch (platform) {
        case MediaPlatform::youtube: return "YouTube";
        case MediaPlatform::x: return "X";
        case MediaPlatform::vimeo: return "Vimeo";
        case MediaPlatform::facebook: return "Facebook";
        case MediaPlatform::tiktok: return "TikTok";
        case MediaPlatform::instagram: return "Instagram";
        case MediaPlatform::applePodcasts: return "Apple Podcasts";
        case MediaPlatform::soundcloud: return "SoundCloud";
        case MediaPlatform::twitch: return "Twitch";
    }
    return {};
}

bool isAudioFirst(MediaPlatform platform) {
    return platform == MediaPlatform::applePodcasts || platform == MediaPlatform::soundcloud;
}

TelemetryURLPlatform telemetryURLPlatform(std::optional<MediaPlatform> platform) {
    if (!platform) return TelemetryURLPlatform::other;
    switch (*platform) {
        case MediaPlatform::youtube: return TelemetryURLPlatform::youtube;
        case MediaPlatform::x: return TelemetryURLPlatform::x;
        case MediaPlatform::vimeo: return TelemetryURLPlatform::vimeo;
        case MediaPlatform::facebook: return TelemetryURLPlatform::facebook;
        case MediaPlatform::tiktok: return TelemetryURLPlatform::tiktok;
        case MediaPlatform::instagram: return TelemetryURLPlatform::instagram;
        case MediaPlatform::applePodcasts: return TelemetryURLPlatform::applePodcasts;
        case MediaPlatform::soundcloud: return TelemetryURLPlatform::soundcloud;
        case MediaPlatform::twitch: return TelemetryURLPlatform::twitch;
    }
    return TelemetryURLPlatform::other;
}

}  // namespace tolvane
