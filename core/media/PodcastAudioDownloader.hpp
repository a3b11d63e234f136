#pragma once
// Downloads the audio file of one podcast episode into the media downloads
// folder under a readable name:
//
//     PodcastAudioDownloader downloader;  // the shared HTTP client
//     std::filesystem::path file = downloader.fetch(episode.audioURL, episode.episodeTitle,
//                                                   [](int percent) { ... }, stop);
//
// The body streams to a hidden temporary file in that folder and is then
// published under "<name>.<ext>" without ever replacing an existing file
// ("<name> (1).<ext>", "<name> (2).<ext>", ...). The extension comes from the
// requested link's path when it is a known audio extension, else from the
// answer's MIME type, else "mp3". Progress is reported in whole percent,
// never the same value twice in a row and 100 at most once (only 100 when the
// size is unknown). A failure or a stop request leaves no file behind. A
// refused download (status outside 200 to 299) writes one
// "podcast_audio_fetch_failed" line to the diagnostics sink.
// Calls may run on several threads; the progress handler is called on the
// calling thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform {
class HttpClient;
}

namespace tolvane {

class PodcastAudioFetching {
public:
    using ProgressHandler = std::function<void(int percent)>;

    virtual ~PodcastAudioFetching() = default;
    // The saved file, which did not exist before the call.
    virtual std::filesystem::path fetch(const std::string& audioURL, const std::optional<std::string>& suggestedName,
                                        const ProgressHandler& onProgress, std::stop_token stop) = 0;

    std::filesystem::path fetch(const std::string& audioURL, const std::optional<std::string>& suggestedName,
                                std::stop_token stop) {
        return fetch(audioURL, suggestedName, ProgressHandler{}, std::move(stop));
    }
};

class PodcastAudioDownloader final : public PodcastAudioFetching {
public:
    using DiagnosticsSink = std::function<void(const std::string& line)>;

    // The largest episode accepted: a download stops as soon as it passes it.
    static constexpr std::uint64_t maximumEpisodeBytes = std::uint64_t{4} << 30;

    struct Configuration {
        // None: the process-wide client.
        platform::HttpClient* client = nullptr;
        // Receives the refusal line. None: the process's diagnostics sink
        // (Observability::writeDiagnosticsLine), which whoever wires the
        // downloader installs.
        DiagnosticsSink diagnostics{};
        // The largest episode accepted; `maximumEpisodeBytes` when absent.
        std::optional<std::uint64_t> maximumEpisodeBytes{};
    };

    PodcastAudioDownloader();
    explicit PodcastAudioDownloader(Configuration configuration);

    using PodcastAudioFetching::fetch;
    // Throws PodcastAudioFetchError (invalidURL before any network use,
    // requestFailed "HTTP <status>", an episode larger than accepted or the
    // transfer's failure, writeFailed),
    // CancellationError, or the file system's error when the downloads
    // folder cannot be created.
    std::filesystem::path fetch(const std::string& audioURL, const std::optional<std::string>& suggestedName,
                                const ProgressHandler& onProgress, std::stop_token stop) override;

    // The extension (lower case, no dot) of a download of `requestedURL`
    // answered with `mimeType`.
    [[nodiscard]] static std::string fileExtension(std::string_view requestedURL,
                                                   const std::optional<std::string>& mimeType);
    // The file-name stem made from a suggested name: separators and control
    // characters become spaces, runs of white space one space, at most 120
    // characters; "Podcast Episode" when nothing is left.
    [[nodiscard]] static std::string sanitizedStem(const std::optional<std::string>& name);
    // The diagnostics line of a refused download.
    [[nodiscard]] static std::string refusalLine(int status, const std::optional<std::string>& server,
                                                 const std::optional<std::string>& retryAfter, bool cfRayPresent,
                                                 bool authenticationChallengePresent);

private:
    Configuration configuration_;
};

}  // namespace tolvane
