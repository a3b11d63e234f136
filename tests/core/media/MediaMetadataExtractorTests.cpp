// Metadata of media files that ffmpeg makes for each test: ID3 titles and
// pictures, QuickTime keys, blank items and durations.

#include "core/media/MediaMetadataExtractor.hpp"

#include "platform/fs/FileSystem.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::makeMedia;

class MediaMetadataExtractorTest : public ::testing::Test {
protected:
    testing::TempState state;
    AVMediaMetadataExtractor extractor;

    fs::path file(const std::string& name) const { return state.root() / name; }

    fs::path makeCover() const {
        const fs::path cover = file("cover.png");
        makeMedia({"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", "-y", cover.string()});
        return cover;
    }
};

TEST_F(MediaMetadataExtractorTest, ID3TitleAndAttachedPicture) {
    const fs::path cover = makeCover();
    const fs::path mp3 = file("song.mp3");
    makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:a",
               "libmp3lame", "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3", "-metadata",
               "title=  A Song  ", "-metadata", "artist=Ann", "-metadata", "comment=Liner notes", "-y", mp3.string()});

    const MediaMetadata metadata = extractor.metadata(mp3);
    EXPECT_EQ(metadata.title, "A Song");
    EXPECT_EQ(metadata.author, "Ann");
    EXPECT_EQ(metadata.description, "Liner notes");
    const std::string coverBytes = platform::readFile(cover);
    ASSERT_TRUE(metadata.artworkData.has_value());
    EXPECT_EQ(std::string(metadata.artworkData->begin(), metadata.artworkData->end()), coverBytes);
    ASSERT_TRUE(metadata.durationMs.has_value());
    EXPECT_NEAR(double(*metadata.durationMs), 1000.0, 100.0);
}

TEST_F(MediaMetadataExtractorTest, QuickTimeArtistIsTheAuthor) {
    const fs::path mov = file("clip.mov");
    makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata",
               "com.apple.quicktime.artist=Quinn", "-y", mov.string()});
    const MediaMetadata metadata = extractor.metadata(mov);
    EXPECT_EQ(metadata.author, "Quinn");
    EXPECT_EQ(metadata.title, std::nullopt);
    EXPECT_EQ(metadata.artworkData, std::nullopt);
}

TEST_F(MediaMetadataExtractorTest, BlankTitleItemIsSkippedForTheNextOne) {
    const fs::path mp3 = file("blank.mp3");
    makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-metadata", "title=   ", "-metadata",
               "com.apple.quicktime.title=Second Title", "-y", mp3.string()});
    EXPECT_EQ(extractor.metadata(mp3).title, "Second Title");

    const fs::path onlyBlank = file("only-blank.mp3");
    makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-metadata", "title= \t ", "-y",
               onlyBlank.string()});
    EXPECT_EQ(extractor.metadata(onlyBlank).title, std::nullopt);
}

TEST_F(MediaMetadataExtractorTest, DurationInWholeMilliseconds) {
    const fs::path wav = file("tone.wav");
    makeMedia({"-f", "lavfi", "-i", "sine=duration=2.5", "-c:a", "pcm_s16le", "-y", wav.string()});
    EXPECT_EQ(extractor.metadata(wav).durationMs, 2500);

    const struct {
        std::optional<double> seconds;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {1.0625, 1063},
        {0.0005, 1},
        {2.5, 2500},
        {0.0, std::nullopt},
        {-3.0, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1e300, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(AVMediaMetadataExtractor::durationMs(row.seconds), row.expected) << row.seconds.value_or(-1);
    }
}

TEST_F(MediaMetadataExtractorTest, MissingOrUnreadableFileGivesNothing) {
    EXPECT_EQ(extractor.metadata(file("missing.mp3")), MediaMetadata::empty);
    platform::replaceItem(file("notes.mp3"), std::string_view("not media at all"));
    const MediaMetadata notMedia = extractor.metadata(file("notes.mp3"));
    EXPECT_EQ(notMedia.title, std::nullopt);
    EXPECT_EQ(notMedia.artworkData, std::nullopt);
}

TEST(MediaMetadataTest, InitialiserTrimsTextsAndDropsBlankOnes) {
    const MediaMetadata metadata(" T \n", "\t", std::nullopt, std::vector<std::uint8_t>{}, 0);
    EXPECT_EQ(metadata.title, "T");
    EXPECT_EQ(metadata.author, std::nullopt);
    EXPECT_EQ(metadata.artworkData, std::vector<std::uint8_t>{});
    EXPECT_EQ(metadata.durationMs, 0);
}

}  // namespace
}  // namespace tolvane
