#pragma once
// Finds the join links of video meetings in free text and names their
// service.
//
// Seven patterns, tried in this order, each case-insensitive and starting
// with "http://" or "https://": Zoom (zoom.us or zoomgov.com after at most
// one subdomain label, then /j/, /w/ or /my/, keeping a query), Google Meet
// (meet.google.com), Microsoft Teams (teams.microsoft.com), Webex (exactly
// one subdomain label before webex.com), Around (around.co), Whereby
// (whereby.com after at most one subdomain label), and a generic entry: a
// link whose path holds one of the whole words meet, video, call or
// conference before any "?" or "#". The first pattern that matches anywhere
// in the text decides, so a named service beats the generic entry and table
// order beats position.
//
// Service names come from the host words alone (plain containment in the
// lower-cased link, Zoom first), not from the patterns.
//
// Stateless and safe to use from any thread; the expressions are compiled
// once per process.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class MeetingLinkParser {
public:
    // The process-wide parser; any other instance behaves the same.
    [[nodiscard]] static const MeetingLinkParser& shared();

    // The first pattern's first match in `text`; none for absent or empty text.
    [[nodiscard]] std::optional<std::string> extractMeetingUrl(const std::optional<std::string>& text) const;
    [[nodiscard]] bool isMeetingUrl(const std::optional<std::string>& text) const;
    // The join link of a calendar event: the whole `url` when a pattern
    // matches inside it, else the link in `location`, else the one in `notes`.
    [[nodiscard]] std::optional<std::string> extractMeetingUrl(const std::optional<std::string>& location,
                                                               const std::optional<std::string>& notes,
                                                               const std::optional<std::string>& url) const;
    // "Zoom", "Google Meet", "Microsoft Teams", "Webex", "Around" or
    // "Whereby"; none for an absent or empty link or one of no known service.
    [[nodiscard]] std::optional<std::string> identifyService(const std::optional<std::string>& link) const;
};

}  // namespace tolvane
