// Join links found in free text, the event's three fields, and the names of
// their services.

#include "core/calendar/MeetingLinkParser.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(MeetingLinkParserTests, FindsTheFirstPatternsFirstMatch) {
    const auto& parser = MeetingLinkParser::shared();
    struct Case {
        std::string text;
        std::optional<std::string> link;
    };
    const std::vector<Case> cases{
        {"Join https://meet.google.com/abc-defg-hij or https://us02web.zoom.us/j/123?pwd=x.", "https://us02web.zoom.us/j/123?pwd=x."},
        {"a https://zoom.us/j/1 b https://zoom.us/j/2", "https://zoom.us/j/1"},
        {"See https://zoom.us/j/987.", "https://zoom.us/j/987."},
        {"See https://meet.google.com/abc-defg-hij.", "https://meet.google.com/abc-defg-hij"},
        {"https://meet.google.com/abc?authuser=1", "https://meet.google.com/abc"},
        {"https://teams.microsoft.com/l/meetup-join/19%3a1/0?context=x", "https://teams.microsoft.com/l/meetup-join/19%3a1/0"},
        {"https://acme.webex.com/meet/x?y", "https://acme.webex.com/meet/x"},
        {"https://around.co/r/team?x", "https://around.co/r/team"},
        {"https://team.whereby.com/room.a?x", "https://team.whereby.com/room.a"},
        {"https://webex.com/meet/x", "https://webex.com/meet/x"},
        {"https://a.b.zoom.us/j/1", std::nullopt},
        {"https://example.com/team-video-room", "https://example.com/team-video-room"},
        {"https://example.com/videos/1", std::nullopt},
        {"https://example.com/page?meet=1", std::nullopt},
        {"https://example.com/page#call", std::nullopt},
        {"HTTPS://ZOOM.US/J/55", "HTTPS://ZOOM.US/J/55"},
        {"HTTP://EXAMPLE.COM/CONFERENCE", "HTTP://EXAMPLE.COM/CONFERENCE"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parser.extractMeetingUrl(c.text), c.link) << c.text;
        EXPECT_EQ(parser.isMeetingUrl(c.text), c.link.has_value()) << c.text;
    }
    EXPECT_FALSE(parser.extractMeetingUrl(std::nullopt));
}

TEST(MeetingLinkParserTests, EventLinkFieldWinsOnlyWhenItHoldsAMeeting) {
    const MeetingLinkParser parser;
    EXPECT_EQ(parser.extractMeetingUrl("https://zoom.us/j/1", "https://meet.google.com/x", std::string("<https://meet.google.com/abc> join")),
              "<https://meet.google.com/abc> join");
    EXPECT_EQ(parser.extractMeetingUrl(std::string("Room 4"), std::string("Dial https://meet.google.com/abc"),
                                       std::string("https://example.com/agenda")),
              "https://meet.google.com/abc");
    EXPECT_EQ(parser.extractMeetingUrl(std::string("https://zoom.us/j/1"), std::string("https://meet.google.com/abc"), std::string("")),
              "https://zoom.us/j/1");
    EXPECT_FALSE(parser.extractMeetingUrl(std::nullopt, std::nullopt, std::nullopt));
}

TEST(MeetingLinkParserTests, NamesServicesByHostWords) {
    const auto& parser = MeetingLinkParser::shared();
    struct Case {
        std::optional<std::string> link;
        std::optional<std::string> name;
    };
    for (const auto& c : std::vector<Case>{{"https://us02web.ZOOM.us/j/1", "Zoom"},
                                           {"https://x.zoomgov.com/j/1", "Zoom"},
                                           {"https://meet.google.com/a", "Google Meet"},
                                           {"https://teams.microsoft.com/l/x?from=zoom.us", "Zoom"},
                                           {"https://teams.microsoft.com/l/x", "Microsoft Teams"},
                                           {"https://webex.com/meet/x", "Webex"},
                                           {"https://around.co/r", "Around"},
                                           {"https://whereby.com/r", "Whereby"},
                                           {"https://example.com/video", std::nullopt},
                                           {"", std::nullopt},
                                           {std::nullopt, std::nullopt}}) {
        EXPECT_EQ(parser.identifyService(c.link), c.name) << c.link.value_or("<none>");
    }
}

}  // namespace
}  // namespace tolvane
