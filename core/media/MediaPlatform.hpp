#pragma once
// The outside media services a link can belong to, recognised from the
// link's host alone.

#include "base/EnumTable.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class TelemetryURLPlatform;

enum class MediaPlatform { youtube, x, vimeo, facebook, tiktok, instagram, applePodcasts, soundcloud, twitch };
constexpr auto enumTable(MediaPlatform) {
    using enum MediaPlatform;
    return enumRawValues<MediaPlatform>({
        {youtube, "youtube"},
        {x, "x"},
        {vimeo, "vimeo"},
        {facebook, "facebook"},
        {tiktok, "tiktok"},
        {instagram, "instagram"},
        {applePodcasts, "applePodcasts"},
        {soundcloud, "soundcloud"},
        {twitch, "twitch"},
    });
}

namespace MediaPlatforms {

// The platform whose known host equals the link's host or ends it after a
// dot. The host is what follows "://" (or the start of a bare host-and-path
// text) up to the first "/", "?" or "#", without user information, port,
// IPv6 brackets and one trailing dot, in lower case. A text with white space
// inside gives none.
[[nodiscard]] std::optional<MediaPlatform> recognize(std::string_view text);

// Whether an entry can be handed to link transcription: any http or https
// link, or a bare host-and-path text of a known platform; never a link with
// another scheme.
[[nodiscard]] bool isTranscribable(std::string_view text);

// The trimmed entry, with "https://" in front when it is a bare link of a
// known platform.
[[nodiscard]] std::string normalizedURLString(std::string_view text);

}  // namespace MediaPlatforms

// "YouTube", "Apple Podcasts", …
[[nodiscard]] std::string_view displayName(MediaPlatform platform);
// True for Apple Podcasts and SoundCloud.
[[nodiscard]] bool isAudioFirst(MediaPlatform platform);

// The platform as telemetry reports it; an unrecognised link is `other`.
[[nodiscard]] TelemetryURLPlatform telemetryURLPlatform(std::optional<MediaPlatform> platform);

}  // namespace tolvane
