#pragma once
// Where the outside programs come from.
//
// FFmpeg is never assumed to be on the user's search path: it is taken from
// the application's resources (none on Linux), from TOLVANE_FFMPEG_PATH, or
// from a search path widened by the application's bin folder and the usual
// package-manager folders, so that it is found even when the program was
// started with a minimal environment. These static operations only read the
// environment and test files; they may run on any thread at the same time.
//
// yt-dlp runs from one managed copy, "<Application Support>/bin/yt-dlp",
// that an instance installs and keeps current: seeded from the
// distribution's yt-dlp without network, or downloaded from the release host
// and accepted only when its SHA-256 matches the published checksum list.
// The verified bytes are written to a staging file beside the managed copy
// (".yt-dlp.staged", mode 0755) and put in place with one atomic rename, so
// the managed path only ever holds a complete file; after any failure the
// previous copy is still there. The time of the last successful install is
// kept under "ytDlp.lastUpdateCheckAt" in the process's own preferences.
//
//     BinaryBootstrap bootstrap;  // the application's folders, preferences and network
//     std::string ytDlp = bootstrap.ensureYtDlpAvailable(false, stopToken);
//
// One instance serves any number of threads; two overlapping calls may both
// download, and their installs run one at a time.

#include "base/Date.hpp"
#include "core/foundation/AppPaths.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class HttpClient;
}

namespace tolvane {

class BinaryBootstrap {
public:
    // What an instance works with; every member left empty takes the
    // application's own.
    struct Dependencies {
        // Both downloads; the process-wide client when null.
        platform::HttpClient* session = nullptr;
        // The store of the update time; the process's standard preferences when absent.
        std::optional<platform::PreferencesDomain> defaults{};
        std::function<Date()> now{};
        std::function<void()> ensureDirectories{};
        std::function<std::string()> ytDlpBinaryPath{};
        std::function<std::optional<std::string>()> bundledYtDlpPath{};
        // The folder of the download file; the per-user scratch folder.
        std::function<std::string()> tempDirPath{};
        // The release host (scheme, host and an optional path prefix);
        // TOLVANE_YTDLP_RELEASE_URL, else `defaultReleaseBaseURL`, when empty.
        std::string releaseBaseURL{};
        // The largest executable accepted; `maximumExecutableBytes` when absent.
        std::optional<std::uint64_t> maximumExecutableBytes{};
    };

    static constexpr std::string_view lastUpdateCheckKey = "ytDlp.lastUpdateCheckAt";
    static constexpr std::string_view releaseURLEnvironmentKey = "TOLVANE_YTDLP_RELEASE_URL";
    static constexpr std::string_view defaultReleaseBaseURL = "https://github.com";
    static constexpr std::string_view releaseAssetName = "yt-dlp_linux";
    static constexpr std::string_view checksumListName = "SHA2-256SUMS";
    static constexpr std::string_view releaseDownloadPath = "/yt-dlp/yt-dlp/releases/latest/download/";
    // How old the last install may be before the periodic refresh downloads again.
    static constexpr std::chrono::seconds updateCheckInterval{604800};
    // The largest executable accepted from the release host or the seed: a
    // download stops as soon as it passes it.
    static constexpr std::uint64_t maximumExecutableBytes = std::uint64_t{512} << 20;

    BinaryBootstrap();
    explicit BinaryBootstrap(Dependencies dependencies);

    // The managed copy's path. With `allowNetworkUpdate` the latest release
    // is always downloaded and installed. Without it, an executable managed
    // copy is returned as it is (no network, no timestamp change); else the
    // seed is copied into place when it is an executable file; else the
    // release is downloaded. Every install records the time.
    std::string ensureYtDlpAvailable(bool allowNetworkUpdate, std::stop_token stopToken = {});
    // Replaces the managed copy from the seed, or by a download without one,
    // records the time and returns the managed copy's path.
    std::string reinstallYtDlpFromBundledSeedOrDownload(std::stop_token stopToken = {});
    // Downloads the latest release over an executable managed copy when the
    // last install is at least seven days old (or its time is unknown).
    // Installs nothing where there is no copy. A failure is thrown and
    // leaves the time unchanged.
    void autoUpdateYtDlpIfNeeded(std::stop_token stopToken = {});

    // The managed path when it is an executable file, else the seed when
    // given and executable, else none. Installs nothing.
    [[nodiscard]] static std::optional<std::string> resolveYtDlpPath(const std::string& managedPath,
                                                                     const std::optional<std::string>& bundledPath);
    // The digest listed for `assetName`: the first field of the first line
    // whose second whitespace-separated field is exactly the name. Throws
    // `checksumUnavailable` ("No checksum found for <name>") without one.
    [[nodiscard]] static std::string extractChecksum(std::string_view assetName, std::string_view checksumList);
    // The release host of `environment`: TOLVANE_YTDLP_RELEASE_URL trimmed,
    // else `defaultReleaseBaseURL`.
    [[nodiscard]] static std::string releaseBaseURL(const Environment& environment);

    // The search path of yt-dlp runs: those of the application's bin folder,
    // "/opt/homebrew/bin" and "/usr/local/bin" that are not already entries
    // of `path` (or "/usr/bin:/bin" when absent), in that order, followed by
    // it, so that the application's own programs come first.
    [[nodiscard]] static std::string ytDlpSearchPath(const std::optional<std::string>& path);

    static constexpr std::string_view ffmpegPathEnvironmentKey = "TOLVANE_FFMPEG_PATH";
    static constexpr std::string_view ffmpegProgramName = "ffmpeg";
    // The search path when PATH is not set.
    static constexpr std::string_view defaultSearchPath = "/usr/bin:/bin";

    // The FFmpeg to run, the first that qualifies of: the resource copy when
    // given and executable; TOLVANE_FFMPEG_PATH of `environment`, trimmed of
    // white space and line breaks, when not empty and an executable file
    // (used as given otherwise: no "~" expansion); "ffmpeg" on
    // `extendedPATH` of the environment's PATH. None otherwise.
    [[nodiscard]] static std::optional<std::string> resolveRuntimeFFmpegPath(
        const std::optional<std::string>& bundledFFmpegPath, const Environment& environment);
    // The same over the resource copy and this process's environment.
    // Throws `BinaryBootstrapError::bundledFFmpegMissing` when none qualifies.
    [[nodiscard]] static std::string requireRuntimeFFmpegPath();
    // The resource copy; throws `bundledFFmpegMissing` when there is none.
    [[nodiscard]] static std::string requireBundledFFmpegPath();
    // "ffmpeg" on `extendedPATH` of the environment's PATH.
    [[nodiscard]] static std::optional<std::string> findSystemFFmpeg(const Environment& environment);

    // The search path `path` (or "/usr/bin:/bin" when absent), followed by
    // those of the application's bin folder, "/opt/homebrew/bin" and
    // "/usr/local/bin" that are not already among its non-empty entries, in
    // that order. Entries compare as exact strings: "/usr/local/bin/" does
    // not count as "/usr/local/bin".
    [[nodiscard]] static std::string extendedPATH(const std::optional<std::string>& path);

    // Whether FFmpeg's output tells that the dynamic loader could not start
    // it ("dyld", "Library not loaded", "error while loading shared
    // libraries"; exact, letter case counts).
    [[nodiscard]] static bool isDynamicLoaderFailure(std::string_view output);
    // The FFmpeg to try once more after a dynamic-loader failure of
    // `firstPath`: "ffmpeg" on the widened search path of this process, when
    // found and different from `firstPath` as a string.
    [[nodiscard]] static std::optional<std::string> dynamicLoaderRetryPath(std::string_view firstPath);

private:
    [[nodiscard]] bool shouldRunYtDlpUpdateCheck() const;
    void recordUpdateTime();
    void installYtDlp(const std::string& destination, std::stop_token stopToken);
    void download(const std::string& url, const std::string& destination, std::stop_token stopToken);
    [[nodiscard]] std::string fetchText(const std::string& url, std::stop_token stopToken);
    void installExecutable(std::string_view bytes, const std::string& destination);
    [[nodiscard]] platform::HttpClient& session() const;

    Dependencies dependencies_;
    // One install at a time: the staging file is shared by every install.
    std::mutex installMutex_;
};

}  // namespace tolvane
