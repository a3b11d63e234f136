#pragma once
// Downloads the audio of one media link with yt-dlp: a YouTube video link, or
// any other http(s) link (whether yt-dlp can extract that site is yt-dlp's
// affair).
//
// One download is two runs of the managed yt-dlp (see BinaryBootstrap): a
// metadata run that prints the media's description as JSON, and an audio run
// that writes the best audio stream into "<Application Support>/
// youtube-downloads" as "<UUID>.<ext>" and reports its progress. The file is
// then moved, never over an existing file, to a readable name
// ("<date> - <channel> - <title>.<ext>", " (1)", " (2)", ... before the
// extension when taken). When a run fails in a way that a reinstalled or
// newer yt-dlp may cure, yt-dlp is repaired or updated once and the whole
// download tried once more.
//
//     YouTubeDownloader downloader(std::make_shared<BinaryBootstrap>(),
//                                  [] { return YouTubeAudioQuality::m4a; });
//     auto result = downloader.download("https://youtu.be/AbC_dEf-123",
//                                       [](int percent) { ... }, stopToken);
//
// The link always follows a "--" argument, so a link cannot become an option.
// The runs work in the per-user scratch folder and their output is read from
// pipes that are drained while waiting. After a failure, cancellation
// included, no file of that download is left; files of other downloads are
// never touched. The object keeps nothing between downloads: downloads may
// run on several threads at once.

#include "core/foundation/PreferenceValueTypes.hpp"
#include "core/media/BinaryBootstrap.hpp"
#include "core/media/YouTubeDownloadError.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class YouTubeDownloading {
public:
    struct DownloadResult {
        // The audio under its readable name in the downloads folder.
        std::filesystem::path audioFileURL{};
        // "Untitled" when the metadata has none.
        std::string title{};
        std::optional<int> durationSeconds{};
        // The channel, else the uploader.
        std::optional<std::string> channelName{};
        std::optional<std::string> thumbnailURL{};
        std::optional<std::string> videoDescription{};
        // As yt-dlp gives it, usually YYYYMMDD.
        std::optional<std::string> uploadDate{};

        bool operator==(const DownloadResult&) const = default;
    };
    // Receives whole percentages from 0 to 100, from any thread.
    using ProgressHandler = std::function<void(int percent)>;

    virtual ~YouTubeDownloading() = default;
    // Throws `YouTubeDownloadError`, `CancellationError` or the error of a
    // step below it (provisioning, FFmpeg location, launch, file system).
    virtual DownloadResult download(const std::string& url, const ProgressHandler& onProgress,
                                    std::stop_token stopToken) = 0;
    DownloadResult download(const std::string& url, std::stop_token stopToken = {}) {
        return download(url, {}, std::move(stopToken));
    }
};

class YouTubeDownloader final : public YouTubeDownloading {
public:
    using DownloadResult = YouTubeDownloading::DownloadResult;
    using Seconds = std::chrono::duration<double>;

    // A JavaScript runtime that yt-dlp may use: its fixed candidate paths are
    // tried first, then its program names on the yt-dlp search path.
    struct JavaScriptRuntimeCandidate {
        std::string name;
        std::vector<std::string> fixedPaths;
        std::vector<std::string> searchNames;
    };

    struct Options {
        // node, deno, quickjs in their usual install folders. A runtime found
        // is handed to yt-dlp with "--no-js-runtimes --js-runtimes name:path"
        // when that yt-dlp has those options.
        std::vector<JavaScriptRuntimeCandidate> javaScriptRuntimes = defaultJavaScriptRuntimes();
        Seconds metadataTimeLimit{120};
        Seconds audioTimeLimit{3600};
    };

    // What the audio quality preference selects, asked once per audio run.
    using AudioQualityProvider = std::function<YouTubeAudioQuality()>;

    YouTubeDownloader(std::shared_ptr<BinaryBootstrap> binaryBootstrap, AudioQualityProvider audioQuality);
    YouTubeDownloader(std::shared_ptr<BinaryBootstrap> binaryBootstrap, AudioQualityProvider audioQuality,
                      Options options);

    using YouTubeDownloading::download;
    DownloadResult download(const std::string& url, const ProgressHandler& onProgress,
                            std::stop_token stopToken) override;

    [[nodiscard]] static std::vector<JavaScriptRuntimeCandidate> defaultJavaScriptRuntimes();

    // The first yt-dlp release with "--js-runtimes" and "--no-js-runtimes".
    // An older copy, such as Debian 12's 2023.03.04, rejects them and is run
    // without a runtime.
    static constexpr std::string_view firstReleaseWithJavaScriptRuntimeOptions = "2025.11.12";
    // Whether a yt-dlp whose "--version" answered `version` (the release
    // date "YYYY.MM.DD", perhaps with a further ".N") is that release or a
    // later one. An answer that is no such version is not.
    [[nodiscard]] static bool acceptsJavaScriptRuntimeOptions(std::string_view version);

    // "--no-js-runtimes" and the runtime arguments when there are any, then
    // "--ffmpeg-location" and FFmpeg's folder.
    [[nodiscard]] static std::vector<std::string> commonYtDlpArguments(
        const std::string& ffmpegDir, const std::vector<std::string>& javaScriptRuntimeArguments);

    // ---------------------------------------------------------------- errors

    // yt-dlp's error output as a typed error: "video unavailable" or
    // "private video" (any case) give `videoNotFound`; "[youtube]" with "not
    // a bot" or "cookies-from-browser" gives `blockedByYouTube`; anything else
    // `downloadFailed` with one scrubbed line of at most 512 characters.
    [[nodiscard]] static YouTubeDownloadError classifiedDownloadError(std::string_view output);
    // A `downloadFailed` whose message tells that a self-extracting yt-dlp
    // build could not load its packaged Python library.
    [[nodiscard]] static bool isPyInstallerLibraryValidationError(const std::exception& error);

    // ---------------------------------------------------------------- files

    // The first of `names` that begins with `uuid`, is no leftover (".part",
    // ".part-", ".ytdl", ".temp", ".tmp", ".frag", ".info.json",
    // ".description") and has an audio or video extension that transcription
    // accepts (flac, m4a, mp3, mp4, ogg, opus, wav, webm; any case). Given
    // unchanged.
    [[nodiscard]] static std::optional<std::string> selectDownloadedAudioFile(const std::vector<std::string>& names,
                                                                              std::string_view uuid);
    // Removes every entry of `folder` whose name begins with `uuid`; failures
    // are skipped.
    static void removeDownloadArtifacts(const std::filesystem::path& folder, std::string_view uuid);
    // "<date> - <channel> - <title>" from the parts present (a title of
    // "Untitled" counts as absent; the date as YYYY-MM-DD from YYYYMMDD or
    // kept when already so), without "/", ":", "\", '"' and control
    // characters, blanks collapsed, at most 180 bytes; "YouTube Audio" when
    // nothing is left.
    [[nodiscard]] static std::string readableAudioFileStem(std::string_view title,
                                                           const std::optional<std::string>& channelName,
                                                           const std::optional<std::string>& uploadDate);
    // Trimmed of white space and dots, lower-cased; "m4a" when empty.
    [[nodiscard]] static std::string normalizedFileExtension(std::string_view extension);

private:
    struct VideoMetadata {
        std::string title;
        std::optional<int> durationSeconds;
        std::optional<std::string> channelName;
        std::optional<std::string> thumbnailURL;
        std::optional<std::string> videoDescription;
        std::optional<std::string> uploadDate;
    };
    struct YtDlpResult {
        int exitStatus = 0;
        std::string standardOutput;
        std::string standardError;
    };

    DownloadResult attempt(const std::string& ytDlpPath, const std::string& url, const ProgressHandler& onProgress,
                           std::stop_token stopToken);
    std::string resolveYtDlpPath(std::stop_token stopToken);
    VideoMetadata fetchMetadata(const std::string& ytDlpPath, const std::string& url, std::stop_token stopToken);
    std::filesystem::path downloadAudio(const std::string& ytDlpPath, const std::string& url,
                                        const VideoMetadata& metadata, const ProgressHandler& onProgress,
                                        std::stop_token stopToken);
    YtDlpResult runYtDlp(const std::string& ytDlpPath, const std::vector<std::string>& arguments, bool captureStdout,
                         std::stop_token stopToken);
    // The runtime arguments for the yt-dlp at `ytDlpPath`: none when no
    // runtime is found or that yt-dlp predates the runtime options.
    [[nodiscard]] std::vector<std::string> javaScriptRuntimeArguments(const std::string& ytDlpPath,
                                                                      std::stop_token stopToken) const;
    // What the yt-dlp at `ytDlpPath` answers to "--version", asked once per
    // process for each copy (path, size and modification time); empty when it
    // fails or takes longer than a metadata run may.
    [[nodiscard]] std::string ytDlpVersion(const std::string& ytDlpPath, std::stop_token stopToken) const;

    std::shared_ptr<BinaryBootstrap> binaryBootstrap_;
    AudioQualityProvider audioQuality_;
    Options options_;
};

}  // namespace tolvane
