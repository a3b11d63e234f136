// The three link checks: downloadable media links, YouTube video links and
// the media platform of a link, and the platform as telemetry reports it.

#include "core/media/DownloadableMediaURLValidator.hpp"
#include "core/media/MediaPlatform.hpp"
#include "core/media/YouTubeURLValidator.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane {
namespace {

TEST(DownloadableMediaURLValidatorTest, AcceptsHttpLinksWithAnAuthorityOnly) {
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"  https://media.example/clip.mp4 \n", true},
        {"HTTPS://media.example/clip", true},
        {"Http://media.example", true},
        {"http://media.example:8080/path/to/a.mp3", true},
        {"https://user:secret@media.example/a", true},
        {"https://[::1]:443/a", true},
        {"https://", false},
        {"https:///clip.mp4", false},
        {"https://?q=1", false},
        {"https://#top", false},
        {"https://media.example/a b", false},
        {"https://media.example/a\tb", false},
        {"https://media.example/a\u3000b", false},
        {"file:///tmp/a.mp3", false},
        {"ftp://media.example/a.mp3", false},
        {"media.example/a.mp3", false},
        {"", false},
        {" \n", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(DownloadableMediaURLValidator::isDownloadableMediaURL(row.text), row.expected) << row.text;
    }
}

TEST(YouTubeURLValidatorTest, ExtractsTheVideoIdentifierOfVideoLinks) {
    const std::string id = "AbC_dEf-123";
    const std::string recognised[] = {
        "https://youtu.be/" + id,
        "  https://youtu.be/" + id + " \n",
        "youtu.be/" + id,
        "https://youtu.be/" + id + "?t=42",
        "ftp://youtu.be/" + id,
        "https://www.youtube.com/watch?v=" + id,
        "https://www.youtube.com/watch?feature=share&v=" + id + "&t=3",
        "https://www.youtube.com/watch?v=" + id + "&v=XXXXXXXXXXX",
        "HTTPS://WWW.YOUTUBE.COM/WATCH?v=" + id,
        "https://www.youtube.com:443/watch?v=" + id,
        "https://m.youtube.com/watch?v=" + id,
        "youtube.com/watch?v=" + id,
        "https://youtube.com/shorts/" + id,
        "https://www.youtube.com/Shorts/" + id + "/",
        "https://m.youtube.com/embed/" + id + "/more",
        "https://www.youtube.com/v/" + id,
        "https://www.youtube.com/watch?v=AbC%5FdEf-123",
    };
    for (const auto& text : recognised) {
        EXPECT_EQ(YouTubeURLValidator::extractVideoID(text), id) << text;
        EXPECT_TRUE(YouTubeURLValidator::isYouTubeURL(text)) << text;
    }

    const std::string rejected[] = {
        "https://www.youtube.com/watch/" + id,
        "https://www.youtube.com/live/" + id,
        "https://www.youtube.com/" + id,
        "https://music.youtube.com/watch?v=" + id,
        "https://www.youtube-nocookie.com/embed/" + id,
        "https://www.youtube.com./watch?v=" + id,
        "https://www.youtube.com/watch?V=" + id,
        "https://www.youtube.com/watch?v",
        "https://www.youtube.com/watch",
        "https://youtu.be/AbC_dEf-12",
        "https://youtu.be/AbC_dEf-1234",
        "https://youtu.be/AbC.dEf-123",
        "https://youtu.be/AbC=dEf-123",
        "https://youtu.be/AbC\xC3\xA9" "dEf-12",
        "https://youtu.be/",
        "https://youtu.be/" + id + " trailing",
        "https://vimeo.com/" + id,
        "",
    };
    for (const auto& text : rejected) {
        EXPECT_EQ(YouTubeURLValidator::extractVideoID(text), std::nullopt) << text;
        EXPECT_FALSE(YouTubeURLValidator::isYouTubeURL(text)) << text;
    }
}

TEST(MediaPlatformTest, RecognisesAPlatformByItsHostAtLabelBoundaries) {
    using P = MediaPlatform;
    const struct {
        std::string text;
        std::optional<P> expected;
    } cases[] = {
        {"vimeo.com", P::vimeo},
        {"https://vimeo.com/123?x=1#t", P::vimeo},
        {"vimeo.com/123", P::vimeo},
        {"https://player.vimeo.com/video/1", P::vimeo},
        {"https://a.b.soundcloud.com/x", P::soundcloud},
        {"HTTPS://WWW.TWITCH.TV/videos/1", P::twitch},
        {"https://twitch.tv./videos/1", P::twitch},
        {"https://user:pw@www.tiktok.com:8443/@someone/video/1", P::tiktok},
        {"https://instagr.am/p/1", P::instagram},
        {"https://twitter.com/a/status/1", P::x},
        {"https://fb.watch/abc", P::facebook},
        {"https://podcasts.apple.com/us/podcast/id1", P::applePodcasts},
        {"https://www.youtube-nocookie.com/embed/x", P::youtube},
        {"https://example.com/@vimeo.com", std::nullopt},
        {"https://notvimeo.com/123", std::nullopt},
        {"https://vimeo.com.evil.example/123", std::nullopt},
        {"https://twitch.tv../x", std::nullopt},
        {"https://[vimeo.com/x", std::nullopt},
        {"https://[::1]/x", std::nullopt},
        {"https://vimeo.com/a b", std::nullopt},
        {"vimeo.com\n/x", std::nullopt},
        {"https://", std::nullopt},
        {" ", std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(MediaPlatforms::recognize(row.text), row.expected) << row.text;
}

TEST(MediaPlatformTest, TranscribableEntriesAndNormalizedLinks) {
    EXPECT_TRUE(MediaPlatforms::isTranscribable("https://any.example/video"));
    EXPECT_TRUE(MediaPlatforms::isTranscribable("vimeo.com/123"));
    EXPECT_FALSE(MediaPlatforms::isTranscribable("ftp://vimeo.com/123"));
    EXPECT_FALSE(MediaPlatforms::isTranscribable("any.example/video"));

    EXPECT_EQ(MediaPlatforms::normalizedURLString("  Vimeo.com/123  "), "https://Vimeo.com/123");
    EXPECT_EQ(MediaPlatforms::normalizedURLString("http://vimeo.com/123"), "http://vimeo.com/123");
    EXPECT_EQ(MediaPlatforms::normalizedURLString(" any.example/video "), "any.example/video");
    EXPECT_EQ(MediaPlatforms::normalizedURLString(" \n "), "");
}

TEST(MediaPlatformTest, CasesRawValuesNamesAndTelemetry) {
    using P = MediaPlatform;
    EXPECT_EQ(allCases<P>, (std::array<P, 9>{P::youtube, P::x, P::vimeo, P::facebook, P::tiktok, P::instagram,
                                             P::applePodcasts, P::soundcloud, P::twitch}));
    EXPECT_EQ(fromRaw<P>("applePodcasts"), P::applePodcasts);
    EXPECT_EQ(fromRaw<P>("Apple Podcasts"), std::nullopt);
    EXPECT_EQ(fromRaw<P>("APPLEPODCASTS"), std::nullopt);
    EXPECT_EQ(displayName(P::applePodcasts), "Apple Podcasts");
    EXPECT_EQ(displayName(P::soundcloud), "SoundCloud");
    for (const P platform : allCases<P>) {
        EXPECT_EQ(isAudioFirst(platform), platform == P::applePodcasts || platform == P::soundcloud);
    }

    EXPECT_EQ(rawValue(telemetryURLPlatform(std::nullopt)), "other");
    EXPECT_EQ(rawValue(telemetryURLPlatform(P::applePodcasts)), "apple_podcasts");
    // Every platform reports the telemetry case of the same name, declared in the same order.
    for (std::size_t i = 0; i < allCases<P>.size(); ++i) {
        EXPECT_EQ(telemetryURLPlatform(allCases<P>[i]), allCases<TelemetryURLPlatform>[i]) << rawValue(allCases<P>[i]);
    }
}

}  // namespace
}  // namespace tolvane
