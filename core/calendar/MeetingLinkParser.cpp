#include "core/calendar/MeetingLinkParser.hpp"

#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/TextError.hpp"

#include <array>
#include <memory>
#include <vector>

namespace tolvane {

namespace {

// The host words of each service; the same words build the patterns below.
struct MeetingServiceHosts {
    std::string_view displayName;
    std::array<std::string_view, 2> hosts;
};

constexpr std::array<MeetingServiceHosts, 6> meetingServiceHosts{{
    {"Zoom", {"zoom.us", "zoomgov.com"}},
    {"Google Meet", {"meet.google.com", {}}},
    {"Microsoft Teams", {"teams.microsoft.com", {}}},
    {"Webex", {"webex.com", {}}},
    {"Around", {"around.co", {}}},
    {"Whereby", {"whereby.com", {}}},
}};

// A host word as a pattern: its dots literal.
std::string meetingHostPattern(std::string_view host) { return platform::Regex::escapePattern(host); }

// The seven link patterns in the order they are tried.
std::vector<std::string> meetingLinkPatternTexts() {
    const std::string scheme = "https?://";
    const std::string optionalLabel = R"((?:[\w-]+\.)?)";
    const std::string zoomHosts =
        "(?:" + meetingHostPattern(meetingServiceHosts[0].hosts[0]) + "|" + meetingHostPattern(meetingServiceHosts[0].hosts[1]) + ")";
    return {
        scheme + optionalLabel + zoomHosts + R"(/(?:j|w|my)/[\w.@-]+(?:\?[^\s]*)?)",
        scheme + meetingHostPattern(meetingServiceHosts[1].hosts[0]) + R"(/[\w-]+)",
        scheme + meetingHostPattern(meetingServiceHosts[2].hosts[0]) + R"(/[\w/.%-]+)",
        scheme + R"([\w-]+\.)" + meetingHostPattern(meetingServiceHosts[3].hosts[0]) + R"(/[\w/.%-]+)",
        scheme + meetingHostPattern(meetingServiceHosts[4].hosts[0]) + R"(/[\w/-]+)",
        scheme + optionalLabel + meetingHostPattern(meetingServiceHosts[5].hosts[0]) + R"(/[\w/.-]+)",
        R"(https?://[^\s?#]*\b(?:meet|video|call|conference)\b[^\s]*)",
    };
}

// The compiled patterns; one that does not compile is passed over.
const std::vector<std::unique_ptr<const platform::Regex>>& meetingLinkPatterns() {
    static const auto patterns = [] {
        std::vector<std::unique_ptr<const platform::Regex>> compiled;
        for (const auto& text : meetingLinkPatternTexts()) {
            try {
                compiled.push_back(std::make_unique<const platform::Regex>(text, platform::RegexOptions{.caseInsensitive = true}));
            } catch (const platform::TextError&) {
            }
        }
        return compiled;
    }();
    return patterns;
}

// The first match of one pattern; a match the engine cannot finish counts as none.
std::optional<std::string> firstMeetingLinkMatch(const platform::Regex& pattern, std::string_view text) {
    try {
        if (auto match = pattern.firstMatch(text)) return match->text();
    } catch (const platform::TextError&) {
    }
    return std::nullopt;
}

bool anyMeetingPatternMatches(std::string_view text) {
    for (const auto& pattern : meetingLinkPatterns()) {
        if (firstMeetingLinkMatch(*pattern, text)) return true;
    }
    return false;
}

}  // namespace

const MeetingLinkParser& MeetingLinkParser::shared() {
    static const MeetingLinkParser parser;
    return parser;
}

std::optional<std::string> MeetingLinkParser::extractMeetingUrl(const std::optional<std::string>& text) const {
    if (!text || text->empty()) return std::nullopt;
    for (const auto& pattern : meetingLinkPatterns()) {
        if (auto link = firstMeetingLinkMatch(*pattern, *text)) return link;
    }
    return std::nullopt;
}

bool MeetingLinkParser::isMeetingUrl(const std::optional<std::string>& text) const {
    return extractMeetingUrl(text).has_value();
}

std::optional<std::string> MeetingLinkParser::extractMeetingUrl(const std::optional<std::string>& location,
                                                                const std::optional<std::string>& notes,
                                                                const std::optional<std::string>& url) const {
    if (url && !url->empty() && anyMeetingPatternMatches(*url)) return *url;
    if (auto link = extractMeetingUrl(location)) return link;
    return extractMeetingUrl(notes);
}

std::optional<std::string> MeetingLinkParser::identifyService(const std::optional<std::string>& link) const {
    if (!link || link->empty()) return std::nullopt;
    const std::string lowered = platform::lowercased(*link);
    for (const auto& service : meetingServiceHosts) {
        for (const auto host : service.hosts) {
            if (!host.empty() && lowered.find(host) != std::string::npos) return std::string(service.displayName);
        }
    }
    return std::nullopt;
}

}  // namespace tolvane
