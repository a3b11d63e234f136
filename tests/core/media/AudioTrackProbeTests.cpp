#include "core/media/FFmpegAudioTrackProbe.hpp"

#include "core/capture/AudioProcessorError.hpp"
#include "core/foundation/AppPaths.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using tolvane::AudioProcessorError;
using tolvane::AudioTrackDescriptor;
using tolvane::FFmpegAudioTrackProbe;

const std::vector<AudioTrackDescriptor> kTwoTracks = {{0, 1, "eng", true}, {1, 2, "ger", false}};

TEST(AudioTrackParsingTest, ReadsTheAudioStreamsOfTheFirstInput) {
    const struct {
        const char* name;
        const char* listing;
        std::vector<AudioTrackDescriptor> expected;
    } cases[] = {
        {"video first, bracketed identifiers",
         "Input #0, matroska,webm, from 'a.mkv':\n"
         "  Stream #0:0[0x1]: Video: h264 (High), yuv420p, 1280x720 (default)\n"
         "  Stream #0:1[0x2](eng): Audio: aac (LC), 48000 Hz, stereo, fltp (default)\n"
         "    Metadata:\n"
         "      title           : Main\n"
         "  Stream #0:2[0x3](ger): Audio: aac (LC), 48000 Hz, stereo, fltp\n",
         kTwoTracks},
        {"no language, subtitles between, default in capitals",
         "  Stream #0:0: Audio: mp3, 44100 Hz, mono (DEFAULT)\r\n"
         "  Stream #0:1(eng): Subtitle: subrip\r\n"
         "  Stream #0:2: Audio: flac, 48000 Hz, stereo\r\n",
         {{0, 0, std::nullopt, true}, {1, 2, std::nullopt, false}}},
        {"later inputs and the output listing are ignored",
         "  Stream #0:0(eng): Audio: pcm_s16le, 16000 Hz, mono\n"
         "Input #1, wav, from 'b.wav':\n"
         "  Stream #1:0: Audio: pcm_s16le, 16000 Hz, mono\n"
         "Output #0, null, to 'pipe:':\n"
         "  Stream #0:1(ger): Audio: pcm_s16le, 16000 Hz, mono\n",
         {{0, 0, "eng", false}}},
        {"stops at the stream mapping",
         "  Stream #0:3: Audio: opus\n"
         "Stream mapping:\n"
         "  Stream #0:4: Audio: opus\n",
         {{0, 3, std::nullopt, false}}},
        {"nothing to read", "frame=    0 fps=0.0 q=-1.0 size=N/A\n\n", {}},
        {"stream number too large", "  Stream #0:99999999999999999999: Audio: opus\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FFmpegAudioTrackProbe::parseTracks(c.listing), c.expected) << c.name;
    }
}

TEST(AudioTrackDescriptorTest, DisplayNames) {
    const struct {
        AudioTrackDescriptor track;
        const char* expected;
    } cases[] = {
        {{0, 0, std::nullopt, false}, "Track 1"},
        {{1, 3, "   ", true}, "Track 2 (Default)"},
        {{0, 1, "eng", true}, "Track 1 \u2014 English (Default)"},
        {{2, 5, " ger\n", false}, "Track 3 \u2014 German"},
        {{3, 6, "xq", false}, "Track 4 \u2014 XQ"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.track.displayName(), c.expected);

    const AudioTrackDescriptor plain{1, 2, "eng", false};
    const AudioTrackDescriptor marked{1, 2, "eng", true};
    EXPECT_NE(plain, marked);
    EXPECT_EQ(plain.id(), marked.id());
}

class AudioTrackProbeTest : public ::testing::Test {
protected:
    void SetUp() override { state.setEnv("TOLVANE_FFMPEG_PATH", std::nullopt); }

    tolvane::testing::TempState state;
};

TEST_F(AudioTrackProbeTest, ListsTheTracksOfARealFile) {
    const fs::path video = state.root() / "two tracks.mkv";
    ASSERT_NO_FATAL_FAILURE(tolvane::testing::makeTwoTrackVideo(video));

    FFmpegAudioTrackProbe probe;
    EXPECT_EQ(probe.tracks(video, {}), kTwoTracks);
    EXPECT_EQ(tolvane::testing::folderEntries(tolvane::AppPaths::tempDir()), std::vector<std::string>{});
}

TEST_F(AudioTrackProbeTest, UnreadableFileReportsTheEndOfFFmpegsMessage) {
    const fs::path broken = state.root() / "broken.mkv";
    std::ofstream(broken) << "this is not a media file\n";

    FFmpegAudioTrackProbe probe;
    try {
        probe.tracks(broken, {});
        FAIL() << "expected a failure";
    } catch (const AudioProcessorError& error) {
        EXPECT_EQ(error.kind(), AudioProcessorError::Kind::conversionFailed);
        EXPECT_TRUE(error.message().ends_with("Invalid data found when processing input")) << error.message();
        EXPECT_LE(error.message().size(), 483u);
    }
    EXPECT_EQ(tolvane::testing::folderEntries(tolvane::AppPaths::tempDir()), std::vector<std::string>{});
}

TEST_F(AudioTrackProbeTest, FailingRunGivesTheTailOfItsOutput) {
    FFmpegAudioTrackProbe probe([](const fs::path&, std::stop_token) {
        return FFmpegAudioTrackProbe::ProbeResult{std::string(600, 'x') + "end\n", 1};
    });
    try {
        probe.tracks("any.mkv", {});
        FAIL() << "expected a failure";
    } catch (const AudioProcessorError& error) {
        EXPECT_EQ(error.message(), "..." + std::string(477, 'x') + "end");
    }
}

TEST_F(AudioTrackProbeTest, DynamicLoaderFailureRetriesWithTheSearchPath) {
    const fs::path video = state.root() / "video.mkv";
    ASSERT_NO_FATAL_FAILURE(tolvane::testing::makeTwoTrackVideo(video));
    const fs::path broken = tolvane::testing::writeScript(
        state.root() / "ffmpeg-broken",
        "echo 'ffmpeg: error while loading shared libraries: libavdevice.so.59: cannot open shared object file' >&2\n"
        "exit 127");
    state.setEnv("TOLVANE_FFMPEG_PATH", broken.string());

    FFmpegAudioTrackProbe probe;
    EXPECT_EQ(probe.tracks(video, {}), kTwoTracks);
}

}  // namespace
