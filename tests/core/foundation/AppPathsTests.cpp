#include "core/foundation/AppPaths.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class AppPathsTest : public ::testing::Test {
protected:
    // An environment of our own: nothing of the process's leaks in.
    Environment environment() const {
        return {{"HOME", state.home().string()},
                {"XDG_DATA_HOME", (state.root() / "data").string()},
                {"XDG_STATE_HOME", (state.root() / "statehome").string()},
                {"XDG_CONFIG_HOME", (state.root() / "config").string()},
                {"TMPDIR", state.tmp().string()}};
    }
    std::string data() const { return (state.root() / "data").string(); }

    testing::TempState state;
};

TEST_F(AppPathsTest, DefaultLayoutFollowsTheXdgFolders) {
    const auto paths = AppPaths::resolver(environment(), std::nullopt);
    EXPECT_EQ(paths.appSupportDir(), data() + "/Tolvane");
    EXPECT_EQ(paths.databasePath(), data() + "/Tolvane/tolvane.db");
    EXPECT_EQ(paths.ytDlpBinaryPath(), data() + "/Tolvane/bin/yt-dlp");
    EXPECT_EQ(paths.whisperModelsDir(), data() + "/Tolvane/models/stt/whisper");
    EXPECT_EQ(paths.logsDir(), (state.root() / "statehome").string() + "/Tolvane/Logs");
    EXPECT_EQ(paths.voiceControlLogsDir(), paths.logsDir() + "/voice-control");
    EXPECT_EQ(paths.sonarithModelsDir(), data() + "/Sonarith/Models");
    EXPECT_EQ(paths.sonarithModelDirectory("parakeet-tdt-0.6b-v3"),
              fs::path(data() + "/Sonarith/Models/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(paths.tempDir(), state.tmp().string() + "/tolvane-" + std::to_string(::getuid()));
    EXPECT_EQ(paths.meetingRecordingsDir(), data() + "/Tolvane/meeting-recordings");
}

TEST_F(AppPathsTest, WithoutXdgVariablesTheHomeFolderStandsIn) {
    const auto paths = AppPaths::resolver({{"HOME", "/home/u"}}, std::nullopt);
    EXPECT_EQ(paths.appSupportDir(), "/home/u/.local/share/Tolvane");
    EXPECT_EQ(paths.logsDir(), "/home/u/.local/state/Tolvane/Logs");
    EXPECT_EQ(paths.tempDir().rfind("/tmp/tolvane-", 0), 0u);
}

TEST_F(AppPathsTest, StateOverrideMovesEverythingIntoOneFolder) {
    // A meeting-folder choice is ignored while the override applies.
    auto env = environment();
    const auto paths0 = AppPaths::resolver(env, std::nullopt);
    auto standard = paths0.standardDefaults();
    standard.set(AppPaths::meetingArtifactsFolderKey, "/elsewhere/meetings");

    env["TOLVANE_DEBUG_APP_STATE_DIR"] = "  ~/state/ \n";
    const auto paths = AppPaths::resolver(env, std::nullopt);
    const std::string root = state.home().string() + "/state";
    EXPECT_EQ(paths.appSupportDir(), root);
    EXPECT_EQ(paths.logsDir(), root + "/logs");
    EXPECT_EQ(paths.sonarithModelsDir(), root + "/Sonarith/Models");
    EXPECT_EQ(paths.meetingRecordingsDir(), root + "/meeting-recordings");
    EXPECT_EQ(paths.configuredMeetingRecordingsDir(standard), root + "/meeting-recordings");
}

TEST_F(AppPathsTest, BlankStateOverrideCountsAsAbsent) {
    auto env = environment();
    env["TOLVANE_DEBUG_APP_STATE_DIR"] = " \t\n";
    EXPECT_EQ(AppPaths::resolver(env, std::nullopt).appSupportDir(), data() + "/Tolvane");
}

TEST_F(AppPathsTest, DotSegmentsOfTheOverrideAreStandardised) {
    auto env = environment();
    env["TOLVANE_DEBUG_APP_STATE_DIR"] = "/var/../srv/./state//";
    EXPECT_EQ(AppPaths::resolver(env, std::nullopt).appSupportDir(), "/srv/state");
}

using AppPathsDeathTest = AppPathsTest;

TEST_F(AppPathsDeathTest, RelativeStateOverrideEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto env = environment();
    env["TOLVANE_DEBUG_APP_STATE_DIR"] = "relative/state";
    EXPECT_EXIT((void)AppPaths::resolver(env, std::nullopt).appSupportDir(), ::testing::ExitedWithCode(EXIT_FAILURE),
                "TOLVANE_DEBUG_APP_STATE_DIR must be an absolute path");
}

TEST_F(AppPathsTest, DevelopmentBundleUsesItsOwnRootAndStillTheSharedSuite) {
    auto env = environment();
    const auto paths = AppPaths::resolver(env, std::string("com.tolvane.dev"));
    EXPECT_EQ(paths.appSupportDir(), data() + "/Tolvane-Dev");
    EXPECT_EQ(paths.logsDir(), data() + "/Tolvane-Dev/logs");
    EXPECT_EQ(paths.appDefaults(std::string("com.tolvane.dev")).name(), "com.tolvane.Tolvane");

    // The development folder ignores the meeting-folder choice too.
    auto standard = paths.standardDefaults();
    standard.set(AppPaths::meetingArtifactsFolderKey, "/elsewhere/meetings");
    EXPECT_EQ(paths.meetingRecordingsDir(), data() + "/Tolvane-Dev/meeting-recordings");
}

TEST_F(AppPathsTest, PreferencesStoreDependsOnTheBundleIdentifier) {
    const auto paths = AppPaths::resolver(environment(), std::nullopt);
    const auto cli = paths.appDefaults(std::nullopt);
    EXPECT_EQ(cli.name(), "com.tolvane.Tolvane");
    EXPECT_EQ(cli.filePath().parent_path(), state.root() / "config" / "tolvane");
    // The release application's standard preferences are the suite itself.
    const auto app = AppPaths::resolver(environment(), std::string("com.tolvane.Tolvane"));
    EXPECT_EQ(app.appDefaults(std::string("com.tolvane.Tolvane")).name(), "com.tolvane.Tolvane");
    EXPECT_EQ(app.standardDefaults().name(), "com.tolvane.Tolvane");
    EXPECT_EQ(paths.standardDefaults().name(), "tolvane-cli");
}

TEST_F(AppPathsTest, MeetingFolderChoiceIsNormalisedOrIgnored) {
    const auto paths = AppPaths::resolver(environment(), std::nullopt);
    auto domain = paths.sharedAppDefaults();
    const std::string fallback = data() + "/Tolvane/meeting-recordings";
    struct Case {
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"~/Meetings/", state.home().string() + "/Meetings"},
        {"  /srv/meet/../meetings  ", "/srv/meetings"},
        {"relative/folder", fallback},
        {"   ", fallback},
    };
    for (const auto& c : cases) {
        domain.set(AppPaths::meetingArtifactsFolderKey, c.stored);
        EXPECT_EQ(paths.configuredMeetingRecordingsDir(domain), c.expected) << c.stored;
    }
    domain.set(AppPaths::meetingArtifactsFolderKey, 42);
    EXPECT_EQ(paths.configuredMeetingRecordingsDir(domain), fallback);
}

TEST_F(AppPathsTest, RequiredDirectoriesAreTheNineFoldersInOrder) {
    const auto paths = AppPaths::resolver(environment(), std::nullopt);
    const auto required = paths.requiredDirectories();
    const std::vector<std::string> expected = {
        paths.appSupportDir(), paths.dictationsDir(),   paths.youtubeDownloadsDir(),
        paths.meetingRecordingsDir(), paths.binDir(),   paths.whisperModelsDir(),
        paths.thumbnailsDir(), paths.logsDir(),         paths.tempDir()};
    EXPECT_EQ(required, expected);
    for (const auto& excluded : {paths.llmModelsDir(), paths.voiceControlLogsDir(), paths.sonarithModelsDir()}) {
        EXPECT_EQ(std::count(required.begin(), required.end(), excluded), 0) << excluded;
    }
}

TEST_F(AppPathsTest, EnsureDirectoriesCreatesTheFoldersAndIsIdempotent) {
    const auto paths = AppPaths::resolver(environment(), std::nullopt);
    paths.ensureDirectories();
    for (const auto& folder : paths.requiredDirectories()) EXPECT_TRUE(fs::is_directory(folder)) << folder;
    struct stat st {};
    ASSERT_EQ(::stat(paths.tempDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NO_THROW(paths.ensureDirectories());
}

TEST_F(AppPathsTest, EnsureDirectoriesStopsAtTheFirstFolderItCannotCreate) {
    // A file where a parent folder should be fails even for root, unlike permissions.
    auto env = environment();
    const auto base = AppPaths::resolver(env, std::nullopt);
    auto standard = base.standardDefaults();
    const fs::path blocker = state.root() / "blocker";
    { std::ofstream(blocker) << "a file, not a folder"; }
    standard.set(AppPaths::meetingArtifactsFolderKey, (blocker / "meetings").string());

    EXPECT_THROW(base.ensureDirectories(), platform::FileError);
    EXPECT_TRUE(fs::is_directory(base.appSupportDir()));
    EXPECT_TRUE(fs::is_directory(base.dictationsDir()));
    EXPECT_TRUE(fs::is_directory(base.youtubeDownloadsDir()));
    EXPECT_FALSE(fs::exists(base.binDir()));
}

TEST_F(AppPathsTest, ScratchFolderTakenThroughASymlinkFallsBackBesideIt) {
    auto env = environment();
    const fs::path usual = state.tmp() / ("tolvane-" + std::to_string(::getuid()));
    fs::create_directories(state.root() / "elsewhere");
    fs::create_directory_symlink(state.root() / "elsewhere", usual);
    const auto paths = AppPaths::resolver(env, std::nullopt);
    EXPECT_NO_THROW(paths.ensureDirectories());
    const fs::path scratch = paths.tempDir();
    EXPECT_NE(scratch, usual);
    EXPECT_EQ(scratch.parent_path(), state.tmp());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(scratch)));
    EXPECT_TRUE(fs::is_empty(state.root() / "elsewhere"));
}

TEST_F(AppPathsTest, ScratchFolderPrefersAPrivateRuntimeFolder) {
    auto env = environment();
    const fs::path runtime = state.root() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    env["XDG_RUNTIME_DIR"] = runtime.string();
    const auto paths = AppPaths::resolver(env, std::nullopt);
    EXPECT_EQ(paths.tempDir(), (runtime / "tolvane").string());
    paths.ensureDirectories();
    EXPECT_TRUE(fs::is_directory(runtime / "tolvane"));
}

TEST_F(AppPathsTest, ProcessFormsFollowTheProcessEnvironment) {
    // TempState points the process's state override into its folder.
    EXPECT_EQ(AppPaths::appSupportDir(), state.stateDir().string());
    EXPECT_EQ(AppPaths::logsDir(), state.stateDir().string() + "/logs");
    EXPECT_FALSE(AppPaths::mainBundleIdentifier().has_value());
    EXPECT_FALSE(AppPaths::bundledFFmpegPath().has_value());
}

TEST_F(AppPathsTest, TheLogFileFollowsTheLogsFolderOfTheCurrentEnvironment) {
    AppPaths::installLogFilePath();
    EXPECT_EQ(platform::defaultLogFilePath(), state.stateDir() / "logs" / "tolvane.log");
    state.setEnv("TOLVANE_DEBUG_APP_STATE_DIR", " ~/st/ ");
    EXPECT_EQ(platform::defaultLogFilePath(), state.home() / "st" / "logs" / "tolvane.log");
    state.setEnv("TOLVANE_DEBUG_APP_STATE_DIR", "  ");
    EXPECT_EQ(platform::defaultLogFilePath(), state.root() / "statehome" / "Tolvane" / "Logs" / "tolvane.log");
    // A relative override ends the process where paths are resolved; logging
    // alone must not, so there is no log file then.
    state.setEnv("TOLVANE_DEBUG_APP_STATE_DIR", "relative/dir");
    EXPECT_EQ(platform::defaultLogFilePath(), std::nullopt);
    platform::setLogFilePathProvider({});
}

}  // namespace
}  // namespace tolvane
