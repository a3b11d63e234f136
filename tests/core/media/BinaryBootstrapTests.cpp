#include "core/media/BinaryBootstrap.hpp"

#include "core/media/BinaryBootstrapError.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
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

// ---------------------------------------------------------------- yt-dlp provisioning

using tolvane::BinaryBootstrapError;
using tolvane::Date;

class YtDlpProvisioningTest : public ::testing::Test {
protected:
    static constexpr std::string_view releasePath = "/yt-dlp/yt-dlp/releases/latest/download/";
    const std::string asset = "#!/bin/sh\necho released\n";

    void SetUp() override {
        fs::create_directories(state.root() / "seed");
        server.on("GET", std::string(releasePath) + "yt-dlp_linux", [this](const auto&) {
            return tolvane::testing::HttpTestResponse::text(200, asset);
        });
        serveChecksums("0000  other_asset\n" + platform::sha256Hex(asset) + "  yt-dlp_linux\n");
    }

    void serveChecksums(const std::string& list) {
        server.on("GET", std::string(releasePath) + "SHA2-256SUMS", tolvane::testing::HttpTestResponse::text(200, list));
    }

    [[nodiscard]] std::unique_ptr<BinaryBootstrap> bootstrap(std::optional<std::uint64_t> maximumExecutableBytes = {}) {
        BinaryBootstrap::Dependencies dependencies;
        dependencies.maximumExecutableBytes = maximumExecutableBytes;
        dependencies.now = [this] { return now; };
        dependencies.ytDlpBinaryPath = [this] { return managed().string(); };
        dependencies.bundledYtDlpPath = [this] { return seed; };
        dependencies.releaseBaseURL = server.baseURL();
        return std::make_unique<BinaryBootstrap>(std::move(dependencies));
    }

    [[nodiscard]] fs::path managed() const { return fs::path(tolvane::AppPaths::binDir()) / "yt-dlp"; }
    [[nodiscard]] static std::string contents(const fs::path& path) { return platform::readFile(path); }
    [[nodiscard]] static std::optional<Date> recordedTime() {
        return tolvane::AppPaths::current().standardDefaults().dateValue(BinaryBootstrap::lastUpdateCheckKey);
    }
    [[nodiscard]] static bool scratchHoldsDownloads() {
        for (const auto& name : tolvane::testing::folderEntries(tolvane::AppPaths::tempDir())) {
            if (name.starts_with("yt-dlp-")) return true;
        }
        return false;
    }
    [[nodiscard]] std::size_t requestsFor(std::string_view name) const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == std::string(releasePath) + std::string(name);
        return count;
    }

    tolvane::testing::TempState state;
    tolvane::testing::HttpTestServer server;
    Date now = Date::fromSecondsSince1970(1'800'000'000);
    std::optional<std::string> seed;
};

TEST_F(YtDlpProvisioningTest, ExecutableManagedCopyIsUsedWithoutNetworkOrNewTimestamp) {
    fs::create_directories(managed().parent_path());
    tolvane::testing::writeScript(managed(), "echo managed");
    seed = tolvane::testing::writeScript(state.root() / "seed" / "yt-dlp", "echo seed").string();

    EXPECT_EQ(bootstrap()->ensureYtDlpAvailable(false), managed().string());
    EXPECT_EQ(contents(managed()), "#!/bin/sh\necho managed\n");
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(recordedTime());
}

TEST_F(YtDlpProvisioningTest, SeedReplacesNonExecutableCopyAndStaleStagingGoes) {
    fs::create_directories(managed().parent_path());
    std::ofstream(managed()) << "broken";
    fs::permissions(managed(), fs::perms::owner_read | fs::perms::owner_write);
    // A staging folder left by an interrupted run would block a plain write.
    const fs::path staging = managed().parent_path() / ".yt-dlp.staged";
    fs::create_directories(staging / "junk");
    seed = tolvane::testing::writeScript(state.root() / "seed" / "yt-dlp", "echo seed").string();

    EXPECT_EQ(bootstrap()->ensureYtDlpAvailable(false), managed().string());
    EXPECT_EQ(contents(managed()), "#!/bin/sh\necho seed\n");
    EXPECT_EQ(fs::status(managed()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(recordedTime(), now);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(YtDlpProvisioningTest, DownloadIsInstalledOnlyWhenItsDigestIsListed) {
    const std::string digest = platform::sha256Hex(asset);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string wrong(64, 'a');
    const struct {
        const char* name;
        std::string list;
        std::optional<std::string> error;  // none: installed
    } cases[] = {
        {"among other assets", "1111  yt-dlp_macos\r\n" + digest + "  yt-dlp_linux\r\n\n" + wrong + " x\n", {}},
        {"upper-case digest", upper + " yt-dlp_linux", {}},
        {"name marked binary", digest + " *yt-dlp_linux\n", "Could not verify binary checksum: No checksum found for yt-dlp_linux"},
        {"name in other case", digest + "  YT-DLP_LINUX\n", "Could not verify binary checksum: No checksum found for yt-dlp_linux"},
        {"mismatch", wrong + "  yt-dlp_linux\n", "Binary checksum mismatch: Expected " + wrong + ", got " + digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(managed().parent_path());
        tolvane::testing::writeScript(managed(), "echo previous");
        tolvane::AppPaths::current().standardDefaults().remove(BinaryBootstrap::lastUpdateCheckKey);
        serveChecksums(c.list);
        try {
            EXPECT_EQ(bootstrap()->ensureYtDlpAvailable(true), managed().string());
            EXPECT_FALSE(c.error);
            EXPECT_EQ(contents(managed()), asset);
            EXPECT_EQ(fs::status(managed()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
            EXPECT_EQ(recordedTime(), now);
        } catch (const BinaryBootstrapError& error) {
            EXPECT_EQ(error.description(), c.error.value_or("(installed)"));
            EXPECT_EQ(contents(managed()), "#!/bin/sh\necho previous\n");
            EXPECT_FALSE(recordedTime());
        }
        EXPECT_FALSE(scratchHoldsDownloads());
    }
}

TEST_F(YtDlpProvisioningTest, MissingAssetFailsBeforeTheChecksumListIsFetched) {
    server.on("GET", std::string(releasePath) + "yt-dlp_linux", tolvane::testing::HttpTestResponse::text(404, "no"));
    try {
        (void)bootstrap()->ensureYtDlpAvailable(false);
        FAIL() << "a missing asset must fail";
    } catch (const BinaryBootstrapError& error) {
        EXPECT_EQ(error.kind(), BinaryBootstrapError::Kind::downloadFailed);
        EXPECT_EQ(error.detail(), "HTTP 404 from " + server.url(std::string(releasePath) + "yt-dlp_linux"));
    }
    EXPECT_EQ(requestsFor("yt-dlp_linux"), 1u);
    EXPECT_EQ(requestsFor("SHA2-256SUMS"), 0u);
    EXPECT_FALSE(fs::exists(managed()));
    EXPECT_FALSE(scratchHoldsDownloads());
}

// A release asset that never ends stops at the executable limit: nothing is
// installed, nothing stays in the scratch folder, the list is never fetched.
TEST_F(YtDlpProvisioningTest, AnEndlessAssetStopsAtTheExecutableLimit) {
    tolvane::testing::HttpTestResponse endless = tolvane::testing::HttpTestResponse::text(200, std::string(16384, 'x'));
    endless.endless = true;
    server.on("GET", std::string(releasePath) + "yt-dlp_linux", endless);
    fs::create_directories(managed().parent_path());
    tolvane::testing::writeScript(managed(), "echo previous");
    try {
        (void)bootstrap(65536)->ensureYtDlpAvailable(true);
        FAIL() << "an endless asset must fail";
    } catch (const BinaryBootstrapError& error) {
        EXPECT_EQ(error.description(), "Binary download failed: the release asset at " +
                                           server.url(std::string(releasePath) + "yt-dlp_linux") +
                                           " is larger than 65536 bytes, the most accepted for an executable");
    }
    EXPECT_EQ(contents(managed()), "#!/bin/sh\necho previous\n");
    EXPECT_EQ(requestsFor("SHA2-256SUMS"), 0u);
    EXPECT_FALSE(scratchHoldsDownloads());
    EXPECT_FALSE(recordedTime());
}

TEST_F(YtDlpProvisioningTest, ReleaseHostMustBeSecureUnlessLocal) {
    for (const char* base : {"http://downloads.example", "ftp://127.0.0.1", "not a url"}) {
        BinaryBootstrap::Dependencies dependencies;
        dependencies.releaseBaseURL = base;
        BinaryBootstrap remote(std::move(dependencies));
        try {
            (void)remote.ensureYtDlpAvailable(true);
            FAIL() << base;
        } catch (const BinaryBootstrapError& error) {
            EXPECT_EQ(error.description(), "Binary download failed: Invalid yt-dlp download URL") << base;
        }
    }
    EXPECT_EQ(BinaryBootstrap::releaseBaseURL({{"TOLVANE_YTDLP_RELEASE_URL", " https://mirror.example/x \n"}}),
              "https://mirror.example/x");
    EXPECT_EQ(BinaryBootstrap::releaseBaseURL({}), "https://github.com");
}

TEST_F(YtDlpProvisioningTest, WeeklyRefreshRunsOnlyWhenDueAndOnlyOverAnExistingCopy) {
    using std::chrono::seconds;
    const Date stored = now;
    const struct {
        const char* name;
        std::optional<platform::PreferenceValue> value;
        Date at;
        bool due;
    } cases[] = {
        {"one second short", platform::PreferenceValue(stored), stored + seconds(604799), false},
        {"exactly seven days", platform::PreferenceValue(stored), stored + seconds(604800), true},
        {"future date, a day later", platform::PreferenceValue(stored + seconds(86400)), stored + seconds(86400 * 7), false},
        {"future date, seven days later", platform::PreferenceValue(stored + seconds(86400)), stored + seconds(86400 * 8), true},
        {"value of another type", platform::PreferenceValue("2020-01-01"), stored, true},
        {"no value", std::nullopt, stored, true},
    };
    fs::create_directories(managed().parent_path());
    auto defaults = tolvane::AppPaths::current().standardDefaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane::testing::writeScript(managed(), "echo previous");
        if (c.value) {
            defaults.set(BinaryBootstrap::lastUpdateCheckKey, *c.value);
        } else {
            defaults.remove(BinaryBootstrap::lastUpdateCheckKey);
        }
        now = c.at;
        const std::size_t before = requestsFor("yt-dlp_linux");
        bootstrap()->autoUpdateYtDlpIfNeeded();
        EXPECT_EQ(requestsFor("yt-dlp_linux") - before, c.due ? 1u : 0u);
        EXPECT_EQ(contents(managed()), c.due ? asset : "#!/bin/sh\necho previous\n");
        if (c.due) {
            EXPECT_EQ(recordedTime(), c.at);
        }
    }

    // Due, but nothing to refresh: no copy is installed where there was none.
    fs::remove(managed());
    defaults.remove(BinaryBootstrap::lastUpdateCheckKey);
    bootstrap()->autoUpdateYtDlpIfNeeded();
    EXPECT_FALSE(fs::exists(managed()));
    EXPECT_FALSE(recordedTime());
}

TEST(YtDlpSearchPath, PutsMissingFoldersFirst) {
    tolvane::testing::TempState state;
    const std::string bin = tolvane::AppPaths::binDir();
    EXPECT_EQ(BinaryBootstrap::ytDlpSearchPath(std::nullopt), bin + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(BinaryBootstrap::ytDlpSearchPath("/usr/local/bin:/usr/bin"), bin + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin");
    const std::string complete = "/usr/local/bin:" + bin + ":/opt/homebrew/bin";
    EXPECT_EQ(BinaryBootstrap::ytDlpSearchPath(complete), complete);
}

}  // namespace
