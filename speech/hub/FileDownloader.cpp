#include "speech/hub/FileDownloader.hpp"

#include "base/UTF8.hpp"
#include "platform/text/Text.hpp"

#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/SystemError.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadError.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/RetryLoop.hpp"
#include "speech/hub/RetryPolicy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sonarith {

namespace fs = std::filesystem;

namespace {

const AppLogger& delegateLogger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

std::int64_t fileSize(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

fs::path etagPath(const fs::path& partial) { return fs::path(partial.string() + ".etag"); }

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

void clearPartialDownload(const fs::path& partial) {
    removeQuietly(partial);
    removeQuietly(etagPath(partial));
}

std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}



// A signed decimal integer with nothing else.
std::optional<std::int64_t> parseInt64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Total size from "Content-Range": the last "/"-separated piece.
std::optional<std::int64_t> contentRangeTotal(const platform::HttpResponse& response) {
    const auto header = response.headers.value("Content-Range");
    if (!header) {
        return std::nullopt;
    }
    std::string_view value = *header;
    std::string_view last;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t slash = value.find('/', start);
        const std::string_view piece = value.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty()) {
            last = piece;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return parseInt64(last);
}

// The state of one transfer, shared by the streaming handler, the stall
// watchdog and the caller's cancellation.
struct Transfer {
    std::mutex lock;
    std::condition_variable_any wake;
    platform::UniqueFd fd;
    std::int64_t bytesWritten = 0;
    std::int64_t expectedTotal = -1;
    std::int64_t bytesAtWindowStart = 0;
    std::exception_ptr writeError;
    bool finished = false;
    bool stalled = false;
    bool cancelled = false;
    std::stop_source abort;
};

}  // namespace

const AppLogger& FileDownloader::logger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

std::optional<std::string> FileDownloader::resumeValidator(const platform::HttpResponse& response) {
    if (auto tag = response.headers.value("ETag"); tag && tag->rfind("W/", 0) != 0) {
        return tag;
    }
    if (auto modified = response.headers.value("Last-Modified")) {
        return modified;
    }
    return std::nullopt;
}

void FileDownloader::validateDownloadedArtifact(const fs::path& at, const platform::HttpResponse* response,
                                                const std::string& path, std::int64_t expectedSize) {
    if (response != nullptr) {
        if (auto type = response->headers.value("Content-Type")) {
            const std::string lower = lowercased(*type);
            if (lower.find("text/html") != std::string::npos) {
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
            }
        }
    }
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0 || info.st_size == 0) {
        throw DownloadError::invalidArtifact(path, "empty file");
    }
    const auto size = static_cast<std::int64_t>(info.st_size);
    if (const platform::UniqueFd fd(::open(at.c_str(), O_RDONLY | O_CLOEXEC)); fd) {
        std::uint8_t head[512];
        std::size_t have = 0;
        while (have < sizeof head) {
            const ssize_t n = ::read(fd.get(), head + have, sizeof head - have);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        if (HFClient::looksLikeHTML(std::span<const std::uint8_t>(head, have))) {
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
        }
    }
    if (expectedSize >= 1 && expectedSize != size) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
}

platform::HttpResponse FileDownloader::streamDownload(const platform::HttpRequest& request, const fs::path& to,
                                                      std::int64_t resumeOffset, const std::string& path,
                                                      std::int64_t minStallBytes, double stallWindow,
                                                      platform::HttpClient& session, const Progress& onProgress,
                                                      const ResponseHook& onResponse, std::stop_token stop) {
    auto transfer = std::make_shared<Transfer>();

    // The caller's cancellation ends the transfer.
    std::stop_callback onCancel(stop, [transfer] {
        {
            std::lock_guard guard(transfer->lock);
            transfer->cancelled = true;
        }
        transfer->abort.request_stop();
    });

    // The stall watchdog: every window, the transfer must have added at
    // least `minStallBytes`, or it is cancelled and reported as stalled.
    std::jthread watchdog;
    if (minStallBytes >= 1 && stallWindow > 0) {
        const auto window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(stallWindow));
        watchdog = std::jthread([transfer, window, minStallBytes, stallWindow, path](std::stop_token quit) {
            auto deadline = std::chrono::steady_clock::now() + window;
            std::unique_lock guard(transfer->lock);
            while (true) {
                transfer->wake.wait_until(guard, quit, deadline, [&] { return transfer->finished; });
                if (quit.stop_requested() || transfer->finished || transfer->stalled) {
                    return;
                }
                if (std::chrono::steady_clock::now() < deadline) {
                    continue;
                }
                deadline += window;
                const std::int64_t delta = transfer->bytesWritten - transfer->bytesAtWindowStart;
                transfer->bytesAtWindowStart = transfer->bytesWritten;
                if (delta >= minStallBytes) {
                    continue;
                }
                transfer->stalled = true;
                guard.unlock();
                delegateLogger().warning("Download of " + path + " stalled (<" + std::to_string(minStallBytes) +
                                         " bytes in " + std::to_string(static_cast<long long>(std::trunc(stallWindow))) +
                                         "s); cancelling for retry.");
                transfer->abort.request_stop();
                return;
            }
        });
    }

    platform::HttpStreamHandler handler;
    handler.onResponse = [&](const platform::HttpResponse& response) {
        if (onResponse) {
            onResponse(response);
        }
        if (!response.isSuccess()) {
            return platform::HttpStreamAction::proceed;
        }
        platform::UniqueFd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!fd) {
            const int code = errno;
            std::lock_guard guard(transfer->lock);
            transfer->writeError = std::make_exception_ptr(platform::FileError("open", to, code));
            return platform::HttpStreamAction::abort;
        }
        std::int64_t base = 0;
        bool positioned = true;
        int code = 0;
        if (response.statusCode == 206) {
            positioned = ::lseek(fd.get(), 0, SEEK_END) >= 0;
            base = resumeOffset;
        } else {
            positioned = ::ftruncate(fd.get(), 0) == 0;
        }
        if (!positioned) {
            code = errno;
            std::lock_guard guard(transfer->lock);
            transfer->writeError = std::make_exception_ptr(platform::FileError("position", to, code));
            return platform::HttpStreamAction::abort;
        }
        std::int64_t total = -1;
        if (auto fromRange = contentRangeTotal(response)) {
            total = *fromRange;
        } else if (const std::int64_t length = response.expectedContentLength(); length >= 0) {
            total = base + length;
        }
        std::lock_guard guard(transfer->lock);
        transfer->fd = std::move(fd);
        transfer->bytesWritten = base;
        transfer->expectedTotal = total;
        return platform::HttpStreamAction::proceed;
    };
    handler.onData = [&](std::span<const std::uint8_t> chunk) {
        std::optional<std::pair<std::int64_t, std::int64_t>> report;
        bool failed = false;
        {
            std::lock_guard guard(transfer->lock);
            if (transfer->fd && !transfer->writeError) {
                std::size_t done = 0;
                while (done < chunk.size()) {
                    const ssize_t n = ::write(transfer->fd.get(), chunk.data() + done, chunk.size() - done);
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        transfer->writeError =
                            std::make_exception_ptr(platform::FileError("write", to, n < 0 ? errno : ENOSPC));
                        break;
                    }
                    done += static_cast<std::size_t>(n);
                }
                if (!transfer->writeError) {
                    transfer->bytesWritten += static_cast<std::int64_t>(chunk.size());
                    report.emplace(transfer->bytesWritten, transfer->expectedTotal);
                }
            }
            failed = transfer->writeError != nullptr;
            if (failed) {
                transfer->cancelled = true;
            }
        }
        if (report && onProgress) {
            onProgress(report->first, report->second);
        }
        return failed ? platform::HttpStreamAction::abort : platform::HttpStreamAction::proceed;
    };

    std::exception_ptr transportError;
    platform::HttpResponse response;
    try {
        response = session.stream(request, handler, transfer->abort.get_token());
    } catch (...) {
        transportError = std::current_exception();
    }

    bool stalled = false;
    bool cancelledByCaller = false;
    std::exception_ptr writeError;
    {
        std::lock_guard guard(transfer->lock);
        transfer->finished = true;
        transfer->fd.reset();
        stalled = transfer->stalled;
        writeError = transfer->writeError;
        cancelledByCaller = stop.stop_requested();
    }
    transfer->wake.notify_all();
    if (watchdog.joinable()) {
        watchdog.request_stop();
        watchdog.join();
    }

    if (stalled) {
        throw DownloadError::stalled(path, stallWindow);
    }
    if (writeError) {
        std::rethrow_exception(writeError);
    }
    if (cancelledByCaller) {
        throw tolvane::CancellationError();
    }
    if (transportError) {
        std::rethrow_exception(transportError);
    }
    return response;
}

fs::path FileDownloader::download(const platform::HttpRequest& request, const std::string& path,
                                  std::int64_t expectedSize, const std::optional<fs::path>& partialFileURL,
                                  const Progress& onProgress, int maxAttempts, double minBackoff,
                                  const DownloadConfig& config, const platform::HttpClientConfiguration* configuration,
                                  std::stop_token stop) {
    const fs::path partial =
        partialFileURL ? *partialFileURL : platform::scratchFolder() / (tolvane::UUID().uuidString() + ".partial");
    const fs::path validatorFile = etagPath(partial);

    return withRetry(
        path, maxAttempts, minBackoff, logger(),
        [&](int attempt) -> fs::path {
            if (HFClient::offlineMode()) {
                throw DownloadError::networkDisabled("download(" + path + ")");
            }
            platform::HttpRequest copy = request;
            copy.headers.remove("Range");
            copy.headers.remove("If-Range");

            std::int64_t start = 0;
            const std::int64_t size = fileSize(partial);
            std::optional<std::string> validatorText;
            try {
                std::string text = platform::readFile(validatorFile);
                if (tolvane::isValidUTF8(text)) {
                    validatorText = std::move(text);
                }
            } catch (const std::exception&) {
            }
            if (!validatorText) {
                if (size > 0) {
                    clearPartialDownload(partial);
                }
            } else if (size > 0) {
                const std::string validator = platform::trimmed(*validatorText);
                if (validator.empty()) {
                    clearPartialDownload(partial);
                } else if (expectedSize < 1 || size < expectedSize) {
                    copy.headers.set("Range", "bytes=" + std::to_string(size) + "-");
                    copy.headers.set("If-Range", validator);
                    logger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                                  std::to_string(attempt) + ")");
                    start = size;
                } else {
                    try {
                        validateDownloadedArtifact(partial, nullptr, path, expectedSize);
                        removeQuietly(validatorFile);
                        return partial;
                    } catch (const DownloadError&) {
                        clearPartialDownload(partial);
                    }
                }
            }

            const auto hook = [&](const platform::HttpResponse& response) {
                if (!response.isSuccess() || response.statusCode == 206) {
                    return;
                }
                if (auto validator = resumeValidator(response)) {
                    try {
                        platform::replaceItem(validatorFile, *validator);
                    } catch (const std::exception&) {
                    }
                } else {
                    removeQuietly(validatorFile);
                }
            };

            std::unique_ptr<platform::HttpClient> ownSession;
            if (configuration != nullptr) {
                ownSession = std::make_unique<platform::HttpClient>(*configuration);
            }
            platform::HttpClient& session = ownSession ? *ownSession : HFClient::session();
            const platform::HttpResponse response = streamDownload(
                copy, partial, start, path, config.minStallBytes, config.stallWindow, session, onProgress, hook, stop);

            const int status = response.statusCode;
            if (status == 429 || status == 503) {
                auto error = DownloadError::rateLimited(
                    status, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")");
                if (auto delay = HFClient::retryAfter(response)) {
                    throw RetryPolicy::RetryAfterHint(std::make_shared<DownloadError>(error), *delay);
                }
                throw error;
            }
            if (status == 416) {
                clearPartialDownload(partial);
                throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
            }
            if (!response.isSuccess()) {
                throw DownloadError::downloadFailed(
                    path, std::make_shared<platform::SystemError>(platform::SystemError::http(status)));
            }
            try {
                validateDownloadedArtifact(partial, &response, path, expectedSize);
            } catch (...) {
                clearPartialDownload(partial);
                throw;
            }
            removeQuietly(validatorFile);
            return partial;
        },
        stop);
}

std::vector<std::uint8_t> FileDownloader::fetchData(const std::string& url, const std::string& description,
                                                    int maxAttempts, double minBackoff, std::stop_token stop) {
    const std::string operation = "fetchFile(" + description + ")";
    if (HFClient::offlineMode()) {
        throw DownloadError::networkDisabled(operation);
    }
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(1800);
    HFClient::authorize(request);

    return withRetry(
        description, maxAttempts, minBackoff, logger(),
        [&](int) -> std::vector<std::uint8_t> {
            if (HFClient::offlineMode()) {
                throw DownloadError::networkDisabled(operation);
            }
            platform::HttpResponse response = HFClient::session().send(request, stop);
            const int status = response.statusCode;
            if (status == 429 || status == 503) {
                auto error = DownloadError::rateLimited(
                    status, "Rate limited while fetching " + description + " (HTTP " + std::to_string(status) + ")");
                if (auto delay = HFClient::retryAfter(response)) {
                    throw RetryPolicy::RetryAfterHint(std::make_shared<DownloadError>(error), *delay);
                }
                throw error;
            }
            if (!response.isSuccess()) {
                throw DownloadError::downloadFailed(
                    description, std::make_shared<platform::SystemError>(platform::SystemError::http(status)));
            }
            if (auto type = response.headers.value("Content-Type")) {
                const std::string lower = lowercased(*type);
                if (lower.find("text/html") != std::string::npos) {
                    throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
                }
            }
            if (response.body.empty()) {
                throw DownloadError::invalidArtifact(description, "empty file");
            }
            if (HFClient::looksLikeHTML(response.body)) {
                throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
            }
            return std::move(response.body);
        },
        stop);
}

}  // namespace sonarith
