// The thumbnail cache over a real folder, a local HTTP server and ffmpeg (the
// real one, or scripts standing in for it).

#include "core/media/ThumbnailCacheService.hpp"

#include "core/foundation/AppPaths.hpp"
#include "platform/audio/ImageDecoder.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::HttpTestResponse;
using testing::makeMedia;

template <typename Call>
ThumbnailError::Kind thumbnailFailureOf(Call call) {
    try {
        call();
    } catch (const ThumbnailError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "expected a ThumbnailError";
    return ThumbnailError::Kind::invalidURL;
}

class ThumbnailCacheServiceTest : public ::testing::Test {
protected:
    testing::TempState state;
    testing::HttpTestServer server;
    fs::path folder = state.root() / "library" / "thumbnails";
    ThumbnailCacheService cache{folder};
    UUID id = *UUID::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

    // Points FFmpeg at a script that records its arguments, one per line.
    fs::path useRecordingFFmpeg(const std::string& then) {
        const fs::path arguments = state.root() / "arguments.txt";
        fs::create_directories(state.root() / "stub");
        const fs::path script = testing::writeScript(
            state.root() / "stub" / "ffmpeg",
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + arguments.string() + "'\n" + then);
        state.setEnv("TOLVANE_FFMPEG_PATH", script.string());
        return arguments;
    }

    std::string makePNG(int width, int height) const {
        const fs::path png = state.root() / "picture.png";
        makeMedia({"-f", "lavfi", "-i", "color=c=blue:s=" + std::to_string(width) + "x" + std::to_string(height),
                   "-frames:v", "1", "-y", png.string()});
        return platform::readFile(png);
    }
};

TEST_F(ThumbnailCacheServiceTest, ACachedPictureIsReturnedByEveryMakerWithoutNetworkOrProcess) {
    const fs::path cached = folder / "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.jpg";
    fs::create_directories(folder);
    platform::replaceItem(cached, std::string_view("cached"));
    const fs::path arguments = useRecordingFFmpeg("exit 0");
    server.on("GET", "/picture.png", HttpTestResponse::text(200, "fresh"));

    EXPECT_EQ(cache.cachedThumbnail(id), cached);
    EXPECT_EQ(cache.cacheThumbnailData({1, 2, 3}, id), cached);
    EXPECT_EQ(cache.cacheThumbnailData({}, id), cached);
    EXPECT_EQ(cache.downloadThumbnail(server.url("/picture.png"), id, {}), cached);
    EXPECT_EQ(cache.extractVideoFrame("/no/such/video.mp4", id), cached);

    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(arguments));
    EXPECT_EQ(platform::readFile(cached), "cached");
}

TEST_F(ThumbnailCacheServiceTest, EmbeddedArtworkIsStoredAndEmptyDataCreatesNothing) {
    EXPECT_EQ(thumbnailFailureOf([&] { (void)cache.cacheThumbnailData({}, id); }), ThumbnailError::Kind::emptyData);
    EXPECT_FALSE(fs::exists(state.root() / "library"));

    const fs::path stored = cache.cacheThumbnailData({0xFF, 0xD8, 0x00}, id);
    EXPECT_EQ(stored, cache.thumbnailPath(id));
    EXPECT_EQ(platform::readFile(stored), std::string("\xFF\xD8\x00", 3));
    EXPECT_EQ(ThumbnailError(ThumbnailError::Kind::emptyData).description(), "Embedded thumbnail data is empty");
}

TEST_F(ThumbnailCacheServiceTest, DownloadsStoreTheBodyUnchangedAndRefuseFailures) {
    const std::string png = makePNG(4, 4);
    HttpTestResponse picture = HttpTestResponse::text(200, png);
    picture.contentType = "image/png";
    server.on("GET", "/art/cover.png", picture);

    EXPECT_EQ(thumbnailFailureOf([&] { (void)cache.downloadThumbnail("", id, {}); }), ThumbnailError::Kind::invalidURL);
    EXPECT_EQ(thumbnailFailureOf([&] { (void)cache.downloadThumbnail("ftp://127.0.0.1/cover.png", id, {}); }),
              ThumbnailError::Kind::invalidURL);
    EXPECT_EQ(thumbnailFailureOf([&] { (void)cache.downloadThumbnail(server.url("/missing.png"), id, {}); }),
              ThumbnailError::Kind::downloadFailed);
    EXPECT_EQ(cache.cachedThumbnail(id), std::nullopt);
    EXPECT_EQ(testing::folderEntries(folder), std::vector<std::string>{});

    const fs::path stored = cache.downloadThumbnail(server.url("/art/cover.png"), id, {});
    EXPECT_EQ(stored.filename(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.jpg");
    EXPECT_EQ(platform::readFile(stored), png);
}

TEST_F(ThumbnailCacheServiceTest, VideoFrameIsExtractedWithExactlyEightArguments) {
    const fs::path video = state.root() / "my holiday video.mkv";
    testing::makeTwoTrackVideo(video);

    const fs::path arguments = useRecordingFFmpeg("exit 1");
    EXPECT_EQ(thumbnailFailureOf([&] { (void)cache.extractVideoFrame(video.string(), id); }),
              ThumbnailError::Kind::extractionFailed);
    EXPECT_EQ(platform::readFile(arguments), "-i\n" + video.string() + "\n-vframes\n1\n-q:v\n2\n-y\n" +
                                                 cache.thumbnailPath(id).string() + "\n");

    // A run that succeeds without writing the picture fails as well.
    useRecordingFFmpeg("exit 0");
    EXPECT_EQ(thumbnailFailureOf([&] { (void)cache.extractVideoFrame(video.string(), id); }),
              ThumbnailError::Kind::extractionFailed);

    state.setEnv("TOLVANE_FFMPEG_PATH", testing::systemFFmpeg());
    const fs::path frame = cache.extractVideoFrame(video.string(), id);
    EXPECT_EQ(frame, cache.thumbnailPath(id));
    const auto image = ThumbnailImageDecoder::image(frame, 1000);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 32);
}

TEST_F(ThumbnailCacheServiceTest, WithoutFFmpegExtractionFailsBeforeTouchingTheFolder) {
    state.setEnv("TOLVANE_FFMPEG_PATH", std::nullopt);
    state.setEnv("PATH", (state.root() / "empty").string());
    EXPECT_EQ(thumbnailFailureOf([&] { (void)cache.extractVideoFrame("/some/video.mp4", id); }),
              ThumbnailError::Kind::ffmpegNotFound);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ThumbnailCacheServiceTest, DeletingRemovesThePictureAndIgnoresAMissingOne) {
    cache.deleteThumbnail(id);
    (void)cache.cacheThumbnailData({1}, id);
    ASSERT_TRUE(cache.cachedThumbnail(id).has_value());
    cache.deleteThumbnail(id);
    EXPECT_EQ(cache.cachedThumbnail(id), std::nullopt);
}

TEST_F(ThumbnailCacheServiceTest, DecoderScalesDownAndRefusesNonImages) {
    platform::replaceItem(state.root() / "wide.png", makePNG(64, 32));
    const auto scaled = ThumbnailImageDecoder::image(state.root() / "wide.png", 16);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(std::pair(scaled->width, scaled->height), std::pair(16, 8));
    EXPECT_EQ(scaled->rgba.size(), 16u * 8u * 4u);
    // Blue, opaque (the colour passes through YUV, so allow rounding).
    EXPECT_LE(scaled->rgba[0], 4);
    EXPECT_LE(scaled->rgba[1], 4);
    EXPECT_GE(scaled->rgba[2], 250);
    EXPECT_EQ(scaled->rgba[3], 255);

    const auto tiny = ThumbnailImageDecoder::image(state.root() / "wide.png", 0);
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(std::max(tiny->width, tiny->height), 1);

    testing::makeTone(state.root() / "tone.wav", 440);
    EXPECT_EQ(ThumbnailImageDecoder::image(state.root() / "tone.wav", 100), std::nullopt);
    platform::replaceItem(state.root() / "text.jpg", std::string_view("not a picture"));
    EXPECT_EQ(ThumbnailImageDecoder::image(state.root() / "text.jpg", 100), std::nullopt);
    EXPECT_EQ(ThumbnailImageDecoder::image(state.root() / "missing.jpg", 100), std::nullopt);
}

// The shared cache follows the state folder of the moment, as every AppPaths
// location does: a process that changes it (a test) never writes into an old one.
TEST(ThumbnailCacheServiceSharedTest, FollowsTheThumbnailsFolderOfTheMoment) {
    std::vector<fs::path> folders;
    for (int i = 0; i < 2; ++i) {
        testing::TempState state;
        EXPECT_EQ(ThumbnailCacheService::shared().cacheDir(), fs::path(AppPaths::thumbnailsDir()));
        ThumbnailCacheService::shared().cacheThumbnailData({0xFF, 0xD8}, UUID());
        folders.push_back(ThumbnailCacheService::shared().cacheDir());
        EXPECT_TRUE(fs::is_directory(folders.back()));
    }
    EXPECT_NE(folders[0], folders[1]);
    EXPECT_FALSE(fs::exists(folders[0]));
}

}  // namespace
}  // namespace tolvane
