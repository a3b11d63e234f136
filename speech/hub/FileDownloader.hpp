#pragma once
// Moves single files from the model hub to the disk.
//
// `download` streams one repository file into a partial file, resumes an
// interrupted transfer with a range request guarded by the server's
// validator (kept beside the partial file with ".etag" appended), watches
// the transfer for stalls, validates the finished file and retries
// transient failures. `fetchData` fetches one small file into memory with
// the same status handling, validation and retries.

#include "speech/hub/DownloadConfig.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
class HttpClient;
struct HttpClientConfiguration;
struct HttpRequest;
struct HttpResponse;
}  // namespace platform

namespace sonarith {

class AppLogger;

class FileDownloader {
public:
    FileDownloader() = delete;

    // Bytes written so far (resume offset included) and the expected total
    // (-1 when unknown). Called on the transferring thread.
    using Progress = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;
    using ResponseHook = std::function<void(const platform::HttpResponse&)>;

    // Category "DownloadUtils".
    [[nodiscard]] static const AppLogger& logger();

    // Returns the completed, validated partial file; the caller moves it into
    // place. `request` carries URL, idle limit and authorization.
    // `expectedSize` below 1 means unknown. Without `partialFileURL` a fresh
    // "<UUID>.partial" in the scratch folder is used. Only `minStallBytes` and
    // `stallWindow` of `config` are read. Without `configuration` the shared
    // hub session carries the transfer.
    static std::filesystem::path download(const platform::HttpRequest& request, const std::string& path,
                                          std::int64_t expectedSize,
                                          const std::optional<std::filesystem::path>& partialFileURL,
                                          const Progress& onProgress, int maxAttempts, double minBackoff,
                                          const DownloadConfig& config,
                                          const platform::HttpClientConfiguration* configuration = nullptr,
                                          std::stop_token stop = {});

    // The body of a small file; `description` names it in logs and errors.
    static std::vector<std::uint8_t> fetchData(const std::string& url, const std::string& description,
                                               int maxAttempts, double minBackoff, std::stop_token stop = {});

    // One transfer of `request` whose 2xx body is written to `to` (appended
    // after `resumeOffset` for a 206 answer, from the start otherwise). Any
    // other status leaves the file alone and returns the response. Throws
    // DownloadError::stalled when fewer than `minStallBytes` arrive within a
    // `stallWindow`, the file error when writing fails, the transport error,
    // or tolvane::CancellationError.
    static platform::HttpResponse streamDownload(const platform::HttpRequest& request, const std::filesystem::path& to,
                                                 std::int64_t resumeOffset, const std::string& path,
                                                 std::int64_t minStallBytes, double stallWindow,
                                                 platform::HttpClient& session, const Progress& onProgress,
                                                 const ResponseHook& onResponse, std::stop_token stop = {});

    // Throws DownloadError::invalidArtifact for an HTML content type, an empty
    // file, a body that begins with HTML markup, or a size other than
    // `expectedSize` (when at least 1).
    static void validateDownloadedArtifact(const std::filesystem::path& at, const platform::HttpResponse* response,
                                           const std::string& path, std::int64_t expectedSize);

    // The resume validator of a response: a strong ETag, else Last-Modified.
    [[nodiscard]] static std::optional<std::string> resumeValidator(const platform::HttpResponse& response);
};

}  // namespace sonarith
