#include "core/media/BinaryBootstrap.hpp"

#include "core/media/BinaryBootstrapError.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tolvane::BinaryBootstrap;
using tolvane::Environment;

// Runs a test body in another current folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(previous_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path previous_;
};

class BinaryBootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "plain", "cwd"}) fs::create_directories(state.root() / name);
        explicitFFmpeg = tolvane::testing::writeScript(state.root() / "a" / "ffmpeg", "exit 0").string();
        pathFFmpeg = tolvane::testing::writeScript(state.root() / "b" / "ffmpeg", "exit 0").string();
        std::ofstream(state.root() / "plain" / "ffmpeg") << "not a program\n";
        tolvane::testing::writeScript(state.root() / "cwd" / "ffmpeg", "exit 0");
    }

    [[nodiscard]] std::string folder(const char* name) const { return (state.root() / name).string(); }

    tolvane::testing::TempState state;
    std::string explicitFFmpeg;
    std::string pathFFmpeg;
};

TEST_F(BinaryBootstrapTest, ExtendedPathAppendsMissingFolders) {
    const std::string bin = tolvane::AppPaths::binDir();
    const struct {
        std::optional<std::string> path;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/usr/bin:/bin:" + bin + ":/opt/homebrew/bin:/usr/local/bin"},
        {"/opt/homebrew/bin:/usr/bin", "/opt/homebrew/bin:/usr/bin:" + bin + ":/usr/local/bin"},
        // A trailing slash does not count as the same folder.
        {"/usr/local/bin/", "/usr/local/bin/:" + bin + ":/opt/homebrew/bin:/usr/local/bin"},
        {"/usr/local/bin:" + bin + "::/opt/homebrew/bin", "/usr/local/bin:" + bin + "::/opt/homebrew/bin"},
        {"", ":" + bin + ":/opt/homebrew/bin:/usr/local/bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BinaryBootstrap::extendedPATH(c.path), c.expected) << c.path.value_or("(none)");
    }
}

TEST_F(BinaryBootstrapTest, ResolvesTheFirstQualifyingFFmpeg) {
    const std::string plain = folder("plain") + "/ffmpeg";
    const struct {
        const char* name;
        std::optional<std::string> bundled;
        Environment environment;
        std::optional<std::string> expected;
    } cases[] = {
        {"trimmed explicit path", std::nullopt,
         {{"TOLVANE_FFMPEG_PATH", " " + explicitFFmpeg + "\n"}, {"PATH", folder("b")}}, explicitFFmpeg},
        {"non-executable explicit path", std::nullopt,
         {{"TOLVANE_FFMPEG_PATH", plain}, {"PATH", folder("b")}}, pathFFmpeg},
        {"blank explicit path", std::nullopt, {{"TOLVANE_FFMPEG_PATH", " \n"}, {"PATH", folder("b")}}, pathFFmpeg},
        {"resource copy first", pathFFmpeg, {{"TOLVANE_FFMPEG_PATH", explicitFFmpeg}}, pathFFmpeg},
        {"non-executable resource copy", plain, {{"TOLVANE_FFMPEG_PATH", explicitFFmpeg}}, explicitFFmpeg},
        {"non-executable entry skipped", std::nullopt, {{"PATH", folder("plain") + ":" + folder("b")}}, pathFFmpeg},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BinaryBootstrap::resolveRuntimeFFmpegPath(c.bundled, c.environment), c.expected) << c.name;
    }
}

TEST_F(BinaryBootstrapTest, EmptySearchPathEntriesAreNeverTried) {
    // An empty entry would mean the current folder, which holds an ffmpeg.
    CurrentFolder inside(state.root() / "cwd");
    const Environment environment = {{"PATH", ":" + folder("plain") + "::" + folder("b") + ":"}};
    EXPECT_EQ(BinaryBootstrap::resolveRuntimeFFmpegPath(std::nullopt, environment), pathFFmpeg);
    EXPECT_EQ(BinaryBootstrap::findSystemFFmpeg(environment), pathFFmpeg);
}

TEST_F(BinaryBootstrapTest, RequireReportsMissingFFmpeg) {
    if (fs::exists("/usr/local/bin/ffmpeg") || fs::exists("/opt/homebrew/bin/ffmpeg")) {
        GTEST_SKIP() << "an ffmpeg in the added folders is always found";
    }
    state.setEnv("TOLVANE_FFMPEG_PATH", std::nullopt);
    state.setEnv("PATH", folder("plain"));
    try {
        (void)BinaryBootstrap::requireRuntimeFFmpegPath();
        FAIL() << "no ffmpeg expected";
    } catch (const tolvane::BinaryBootstrapError& error) {
        EXPECT_EQ(error.kind(), tolvane::BinaryBootstrapError::Kind::bundledFFmpegMissing);
        EXPECT_EQ(error.description(), "Bundled FFmpeg is missing from app resources");
    }
    EXPECT_THROW((void)BinaryBootstrap::requireBundledFFmpegPath(), tolvane::BinaryBootstrapError);

    state.setEnv("TOLVANE_FFMPEG_PATH", explicitFFmpeg);
    EXPECT_EQ(BinaryBootstrap::requireRuntimeFFmpegPath(), explicitFFmpeg);
}

TEST_F(BinaryBootstrapTest, RecognisesDynamicLoaderFailures) {
    EXPECT_TRUE(BinaryBootstrap::isDynamicLoaderFailure("dyld[123]: Library not loaded: libavcodec.dylib"));
    EXPECT_TRUE(BinaryBootstrap::isDynamicLoaderFailure(
        "ffmpeg: error while loading shared libraries: libavdevice.so.59: cannot open shared object file"));
    EXPECT_FALSE(BinaryBootstrap::isDynamicLoaderFailure("LIBRARY NOT LOADED"));
    EXPECT_FALSE(BinaryBootstrap::isDynamicLoaderFailure("Invalid data found when processing input"));
}

}  // namespace
