#include "core/media/VideoStreamService.hpp"

#include "core/foundation/AppPaths.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A yt-dlp stand-in in the managed place that counts its runs and answers
// with `body`; `$n` is the run's number from 1.
class VideoStreamServiceTest : public ::testing::Test {
protected:
    void installYtDlp(const std::string& body) {
        fs::create_directories(AppPaths::binDir());
        testing::writeScript(AppPaths::ytDlpBinaryPath(),
                             "echo run >> '" + runsFile().string() + "'\nn=$(wc -l < '" + runsFile().string() +
                                 "' | tr -d ' ')\nprintf '%s\\n' \"$@\" > '" + argumentsFile().string() + "'\n" +
                                 body);
    }

    [[nodiscard]] VideoStreamService service(std::chrono::duration<double> timeLimit = std::chrono::seconds(30)) {
        return VideoStreamService({.now = [this] { return now; }, .timeLimit = timeLimit});
    }

    [[nodiscard]] fs::path runsFile() const { return state.root() / "runs"; }
    [[nodiscard]] fs::path argumentsFile() const { return state.root() / "arguments"; }
    [[nodiscard]] std::size_t runCount() const {
        if (!fs::exists(runsFile())) return 0;
        return platform::readFile(runsFile()).size() / 4;
    }

    testing::TempState state;
    Date now = Date::fromSecondsSince1970(1'800'000'000);
};

TEST_F(VideoStreamServiceTest, LinksOfOneVideoShareAnEntryUntilItExpires) {
    installYtDlp("echo \"https://cdn.example/stream-$n.mp4\"; echo 'https://cdn.example/audio.m4a'");
    VideoStreamService streams = service();

    EXPECT_EQ(streams.streamURL("https://youtu.be/StrmA_00001").string(), "https://cdn.example/stream-1.mp4");
    std::vector<std::string> arguments;
    std::ifstream in(argumentsFile());
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    EXPECT_EQ(arguments, (std::vector<std::string>{"-f", "b", "--get-url", "--no-playlist", "--",
                                                   "https://youtu.be/StrmA_00001"}));

    now += std::chrono::seconds(7199);
    EXPECT_EQ(service().streamURL("https://www.youtube.com/watch?v=StrmA_00001&t=3").string(),
              "https://cdn.example/stream-1.mp4");
    EXPECT_EQ(runCount(), 1u);

    now += std::chrono::seconds(1);
    EXPECT_EQ(streams.streamURL("https://youtu.be/StrmA_00001").string(), "https://cdn.example/stream-2.mp4");
    EXPECT_EQ(runCount(), 2u);

    streams.invalidateCache("https://m.youtube.com/shorts/StrmA_00001");
    EXPECT_EQ(streams.streamURL("https://youtu.be/StrmA_00001").string(), "https://cdn.example/stream-3.mp4");
    // A link without a video identifier is its own key.
    EXPECT_EQ(streams.streamURL("https://video.example/v/1").string(), "https://cdn.example/stream-4.mp4");
    EXPECT_EQ(streams.streamURL("https://video.example/v/1").string(), "https://cdn.example/stream-4.mp4");
    EXPECT_EQ(runCount(), 4u);
}

TEST_F(VideoStreamServiceTest, FailuresStoreNothing) {
    const struct {
        const char* name;
        std::string body;
        std::string description;
    } cases[] = {
        {"no output", "exit 0", "Failed to extract stream URL: No output from yt-dlp"},
        {"not a link", "echo 'no link here'", "Extracted URL is not valid"},
        {"error output", "echo 'ERROR: cannot read /home/someone/cookies.txt' >&2; exit 1",
         "Failed to extract stream URL: ERROR: cannot read <path>"},
        {"output with failure status", "echo 'https://cdn.example/x.mp4'; exit 2",
         "Failed to extract stream URL: No output from yt-dlp"},
        {"too slow", "sleep 30 & wait", "Failed to extract stream URL: Stream extraction timed out after 1s"},
    };
    VideoStreamService streams = service(std::chrono::seconds(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installYtDlp(c.body);
        try {
            (void)streams.streamURL("https://youtu.be/StrmB_00001");
            FAIL() << "expected a failure";
        } catch (const VideoStreamError& error) {
            EXPECT_EQ(error.description(), c.description);
        }
    }
    installYtDlp("echo https://cdn.example/ok.mp4");
    EXPECT_EQ(streams.streamURL("https://youtu.be/StrmB_00001").string(), "https://cdn.example/ok.mp4");
}

TEST_F(VideoStreamServiceTest, CancellationStopsTheRun) {
    installYtDlp("sleep 30 & wait");
    std::stop_source stop;
    stop.request_stop();
    VideoStreamService streams = service();
    EXPECT_THROW((void)streams.streamURL("https://youtu.be/StrmC_00001", stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace tolvane
