#pragma once
// Moves single files from the model hub to the disk.
//
// `download` streams one repository file into a partial file, resumes an
// interrupted transfer with a range request guarded by the server's
// validator (kept beside the partial file with ".etag" appended), watches
// the transfer for stalls, validates the finished file and retries
// transient failures. `fetchData` fetches one small file into memory with
// the same status handling, validation and retries.

#include "platform/net/HttpClient.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/RemoteFile.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace sonarith {

class AppLogger;

class FileDownloader {
public:
    FileDownloader() = delete;

    using Seconds = std::chrono::duration<double>;
    // Bytes written so far (resume offset included) and the expected total
    // (-1 when unknown). Called on the transferring thread.
    using Progress = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;
    using ResponseHook = std::function<void(const platform::HttpResponse&)>;

    // The stall watchdog of a transfer: within every `window`, at least
    // `minimumBytes` more must arrive, or the transfer is cancelled and
    // reported as stalled. Off when `minimumBytes` is below 1 or `window` is
    // not positive.
    struct StallLimit {
        std::int64_t minimumBytes = 0;
        Seconds window{0};

        [[nodiscard]] bool isOn() const { return minimumBytes >= 1 && window.count() > 0; }
        // The limit of a repository download's configuration.
        [[nodiscard]] static StallLimit of(const DownloadConfig& config) {
            return {config.minStallBytes, Seconds(config.stallWindow)};
        }
    };

    // One file to bring to the disk.
    struct Request {
        // URL, idle limit and authorization of every attempt.
        platform::HttpRequest http;
        // The file's path in its repository; names it in logs and errors.
        std::string path;
        // Below 1: unknown. A transfer that writes more stops with an error.
        std::int64_t expectedSize = 0;
        // The listed content identity; the finished file must match it.
        std::optional<RemoteFile::ContentID> contentID;
        // Where the partial file stays between attempts (its validator beside
        // it); none: a fresh "<UUID>.partial" in the scratch folder.
        std::optional<std::filesystem::path> partialFile;
        Progress onProgress;
        int maxAttempts = 4;
        Seconds minBackoff{1.0};
        StallLimit stall;
        // The session of the transfer; none: the shared hub session.
        std::optional<platform::HttpClientConfiguration> session;
    };

    // One transfer whose 2xx body is written to `destination` (appended after
    // `resumeOffset` for a 206 answer, from the start otherwise).
    struct Transfer {
        platform::HttpRequest http;
        std::filesystem::path destination;
        std::int64_t resumeOffset = 0;
        // Names the file in logs and errors.
        std::string path;
        StallLimit stall;
        Progress onProgress;
        // Sees the final response before its body.
        ResponseHook onResponse;
        // Most bytes the file may hold (resume offset included); a transfer
        // that writes more stops with DownloadError::invalidArtifact. Below 1:
        // no limit.
        std::int64_t maximumSize = 0;
    };

    // Category "DownloadUtils".
    [[nodiscard]] static const AppLogger& logger();

    // Returns the completed, validated partial file; the caller moves it into
    // place. A resumed transfer continues only from a 206 answer whose
    // Content-Range starts at the offset asked for; any other 206 answer
    // starts the file over from zero. A finished file whose content does not
    // match `contentID` is deleted and fails with
    // DownloadError::invalidArtifact.
    static std::filesystem::path download(const Request& request, std::stop_token stop = {});

    // Throws DownloadError::invalidArtifact when the file's SHA-256 (large-file
    // storage) or git blob id differs from `contentID`, or `contentID` is not
    // a hexadecimal digest of its kind.
    static void verifyContent(const std::filesystem::path& at, const RemoteFile::ContentID& contentID,
                              const std::string& path);

    // The body of a small file; `description` names it in logs and errors.
    static std::vector<std::uint8_t> fetchData(const std::string& url, const std::string& description,
                                               int maxAttempts, Seconds minBackoff, std::stop_token stop = {});

    // Any status other than 2xx leaves the file alone and returns the
    // response. Throws DownloadError::stalled, the file error when writing
    // fails, the transport error, or tolvane::CancellationError.
    static platform::HttpResponse streamDownload(const Transfer& transfer, platform::HttpClient& session,
                                                 std::stop_token stop = {});

    // Throws DownloadError::invalidArtifact for an HTML content type, an empty
    // file, a body that begins with HTML markup, or a size other than
    // `expectedSize` (when at least 1).
    static void validateDownloadedArtifact(const std::filesystem::path& at, const platform::HttpResponse* response,
                                           const std::string& path, std::int64_t expectedSize);

    // The resume validator of a response: a strong ETag, else Last-Modified.
    [[nodiscard]] static std::optional<std::string> resumeValidator(const platform::HttpResponse& response);
};

}  // namespace sonarith
