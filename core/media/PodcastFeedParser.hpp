#pragma once
// Reads a podcast RSS feed and returns its playable episodes in document
// order: one per `item` that carries an audio enclosure (by its type
// "audio..." or by an audio-looking link). Element names are matched without
// regard to case and with their prefix ("itunes:duration"); external entities
// are never loaded. Pure: no state survives a call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct PodcastFeedEpisode {
    // Trimmed; "Untitled" when empty.
    std::string title{};
    // The description, else the summary, trimmed.
    std::optional<std::string> description{};
    // Trimmed.
    std::string audioURL{};
    // At least 1.
    std::optional<std::int64_t> durationSeconds{};
    // The publication date as the feed writes it, trimmed.
    std::optional<std::string> published{};

    bool operator==(const PodcastFeedEpisode&) const = default;
};

namespace PodcastFeedParser {

// Throws PodcastFeedError::parseFailed for bytes that are not well-formed XML
// (nothing of the document is returned then).
[[nodiscard]] std::vector<PodcastFeedEpisode> parse(std::string_view bytes);

// "45", "1:30", "1:02:03" (empty pieces dropped, signs allowed) in seconds;
// none when unreadable or below 1.
[[nodiscard]] std::optional<std::int64_t> parseDuration(const std::optional<std::string>& text);

}  // namespace PodcastFeedParser

}  // namespace tolvane
