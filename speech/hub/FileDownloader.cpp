#include "speech/hub/FileDownloader.hpp"

#include "base/UTF8.hpp"
#include "platform/text/Text.hpp"

#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "base/Watchdog.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/UniqueFd.hpp"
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
#include <memory>
#include <mutex>

namespace sonarith {

namespace fs = std::filesystem;

namespace {

const AppLogger& delegateLogger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

std::int64_t partialFileSize(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

fs::path etagPath(const fs::path& partial) { return fs::path(partial.string() + ".etag"); }

void clearPartialDownload(const fs::path& partial) {
    platform::removeQuietly(partial);
    platform::removeQuietly(etagPath(partial));
}



// A signed decimal integer with nothing else.
std::optional<std::int64_t> parseHeaderInt64(std::string_view text) {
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
    return parseHeaderInt64(last);
}

// First byte position from "Content-Range: bytes <first>-<last>/<total>".
std::optional<std::int64_t> contentRangeStart(const platform::HttpResponse& response) {
    const auto header = response.headers.value("Content-Range");
    if (!header) {
        return std::nullopt;
    }
    const std::string text = platform::trimmed(*header);
    std::string_view value = text;
    constexpr std::string_view unit = "bytes ";
    if (value.substr(0, unit.size()) != unit) {
        return std::nullopt;
    }
    value.remove_prefix(unit.size());
    return parseHeaderInt64(value.substr(0, value.find('-')));
}

// A 206 answer that does not continue at the offset asked for.
struct ResumedAtWrongOffset {};

// The state of one transfer, shared by the streaming handlers, the stall
// watchdog and the caller's cancellation.
struct TransferState {
    std::mutex lock;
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
            const std::string lower = platform::asciiLowercased(*type);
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

void FileDownloader::verifyContent(const fs::path& at, const RemoteFile::ContentID& contentID, const std::string& path) {
    const bool sha1 = contentID.kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    const std::string expected = platform::asciiLowercased(contentID.value);
    const bool wellFormed = expected.size() == (sha1 ? 40U : 64U) &&
                            expected.find_first_not_of("0123456789abcdef") == std::string::npos;
    const std::string kind = sha1 ? "git blob id" : "SHA-256";
    if (!wellFormed) {
        throw DownloadError::invalidArtifact(path, "the listing gives no readable " + kind);
    }
    std::string actual;
    try {
        actual = sha1 ? platform::gitBlobIDOfFile(at) : platform::sha256HexOfFile(at);
    } catch (const tolvane::Error& error) {
        throw DownloadError::invalidArtifact(path, kind + " could not be computed: " + error.description());
    }
    if (actual != expected) {
        throw DownloadError::invalidArtifact(path, kind + " mismatch (expected " + expected + ", got " + actual + ")");
    }
}

namespace {

// The stall watchdog of one transfer: at the end of every window the transfer
// must have added at least the minimum, or it is cancelled and reported as
// stalled. Each check arms the next window; the watchdog, destroyed first,
// waits for a running check when it is disarmed.
class TransferStallWatch {
public:
    TransferStallWatch(std::shared_ptr<TransferState> state, FileDownloader::StallLimit stall, std::string path)
        : state_(std::move(state)),
          stall_(stall),
          path_(std::move(path)),
          window_(std::chrono::duration_cast<tolvane::Watchdog::Duration>(stall_.window)) {
        if (stall_.isOn()) armNextWindow();
    }
    TransferStallWatch(const TransferStallWatch&) = delete;
    TransferStallWatch& operator=(const TransferStallWatch&) = delete;

    void disarm() { (void)watchdog_.disarm(); }

private:
    void armNextWindow() {
        watchdog_.arm(window_, [this] { checkWindow(); });
    }

    void checkWindow() {
        bool stalled = false;
        {
            std::lock_guard guard(state_->lock);
            if (state_->finished) {
                return;
            }
            const std::int64_t delta = state_->bytesWritten - state_->bytesAtWindowStart;
            state_->bytesAtWindowStart = state_->bytesWritten;
            stalled = delta < stall_.minimumBytes;
            state_->stalled = stalled;
        }
        if (!stalled) {
            armNextWindow();
            return;
        }
        delegateLogger().warning("Download of " + path_ + " stalled (<" + std::to_string(stall_.minimumBytes) +
                                 " bytes in " +
                                 std::to_string(static_cast<long long>(std::trunc(stall_.window.count()))) +
                                 "s); cancelling for retry.");
        state_->abort.request_stop();
    }

    const std::shared_ptr<TransferState> state_;
    const FileDownloader::StallLimit stall_;
    const std::string path_;
    const tolvane::Watchdog::Duration window_;
    tolvane::Watchdog watchdog_;
};

void keepTransferWriteError(TransferState& state, std::exception_ptr error) {
    std::lock_guard guard(state.lock);
    state.writeError = std::move(error);
}

// The final response: a 2xx answer opens the destination, at its end for a
// 206 answer (the body continues the resume offset), emptied otherwise.
platform::HttpStreamAction beginTransferBody(const FileDownloader::Transfer& transfer, TransferState& state,
                                             const platform::HttpResponse& response) {
    const fs::path& to = transfer.destination;
    if (transfer.onResponse) {
        transfer.onResponse(response);
    }
    if (!response.isSuccess()) {
        return platform::HttpStreamAction::proceed;
    }
    platform::UniqueFd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        const int code = errno;
        keepTransferWriteError(state, std::make_exception_ptr(platform::FileError("open", to, code)));
        return platform::HttpStreamAction::abort;
    }
    std::int64_t base = 0;
    bool positioned = true;
    if (response.statusCode == 206) {
        positioned = ::lseek(fd.get(), 0, SEEK_END) >= 0;
        base = transfer.resumeOffset;
    } else {
        positioned = ::ftruncate(fd.get(), 0) == 0;
    }
    if (!positioned) {
        const int code = errno;
        keepTransferWriteError(state, std::make_exception_ptr(platform::FileError("position", to, code)));
        return platform::HttpStreamAction::abort;
    }
    std::int64_t total = -1;
    if (auto fromRange = contentRangeTotal(response)) {
        total = *fromRange;
    } else if (const std::int64_t length = response.expectedContentLength(); length >= 0) {
        total = base + length;
    }
    std::lock_guard guard(state.lock);
    state.fd = std::move(fd);
    state.bytesWritten = base;
    state.expectedTotal = total;
    return platform::HttpStreamAction::proceed;
}

// Writes one chunk of the body (none past the size limit) and reports the
// progress outside the lock; a failed write ends the transfer.
platform::HttpStreamAction writeTransferChunk(const FileDownloader::Transfer& transfer, TransferState& state,
                                              std::span<const std::uint8_t> chunk) {
    std::optional<std::pair<std::int64_t, std::int64_t>> report;
    bool failed = false;
    {
        std::lock_guard guard(state.lock);
        if (state.fd && !state.writeError && transfer.maximumSize >= 1 &&
            state.bytesWritten + static_cast<std::int64_t>(chunk.size()) > transfer.maximumSize) {
            state.writeError = std::make_exception_ptr(DownloadError::invalidArtifact(
                transfer.path, "larger than the listed size of " + std::to_string(transfer.maximumSize) + " bytes"));
        }
        if (state.fd && !state.writeError) {
            std::size_t done = 0;
            while (done < chunk.size()) {
                const ssize_t n = ::write(state.fd.get(), chunk.data() + done, chunk.size() - done);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    state.writeError = std::make_exception_ptr(
                        platform::FileError("write", transfer.destination, n < 0 ? errno : ENOSPC));
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            if (!state.writeError) {
                state.bytesWritten += static_cast<std::int64_t>(chunk.size());
                report.emplace(state.bytesWritten, state.expectedTotal);
            }
        }
        failed = state.writeError != nullptr;
        if (failed) {
            state.cancelled = true;
        }
    }
    if (report && transfer.onProgress) {
        transfer.onProgress(report->first, report->second);
    }
    return failed ? platform::HttpStreamAction::abort : platform::HttpStreamAction::proceed;
}

// How a transfer ended, read once the stream has returned.
struct TransferEnding {
    bool stalled = false;
    bool cancelledByCaller = false;
    std::exception_ptr writeError;
};

// Marks the transfer finished (a late stall check then does nothing), closes
// the file and reads how it ended.
TransferEnding finishTransfer(TransferState& state, const std::stop_token& stop) {
    std::lock_guard guard(state.lock);
    state.finished = true;
    state.fd.reset();
    return {.stalled = state.stalled, .cancelledByCaller = stop.stop_requested(), .writeError = state.writeError};
}

}  // namespace

platform::HttpResponse FileDownloader::streamDownload(const Transfer& transfer, platform::HttpClient& session,
                                                      std::stop_token stop) {
    auto state = std::make_shared<TransferState>();

    // The caller's cancellation ends the transfer.
    std::stop_callback onCancel(stop, [state] {
        {
            std::lock_guard guard(state->lock);
            state->cancelled = true;
        }
        state->abort.request_stop();
    });
    TransferStallWatch stallWatch(state, transfer.stall, transfer.path);

    platform::HttpStreamHandler handler;
    handler.onResponse = [&](const platform::HttpResponse& response) {
        return beginTransferBody(transfer, *state, response);
    };
    handler.onData = [&](std::span<const std::uint8_t> chunk) { return writeTransferChunk(transfer, *state, chunk); };

    std::exception_ptr transportError;
    platform::HttpResponse response;
    try {
        response = session.stream(transfer.http, handler, state->abort.get_token());
    } catch (...) {
        transportError = std::current_exception();
    }

    const TransferEnding ending = finishTransfer(*state, stop);
    stallWatch.disarm();

    if (ending.stalled) {
        throw DownloadError::stalled(transfer.path, transfer.stall.window.count());
    }
    if (ending.writeError) {
        std::rethrow_exception(ending.writeError);
    }
    if (ending.cancelledByCaller) {
        throw tolvane::CancellationError();
    }
    if (transportError) {
        std::rethrow_exception(transportError);
    }
    return response;
}

fs::path FileDownloader::download(const Request& request, std::stop_token stop) {
    const std::string& path = request.path;
    const std::int64_t expectedSize = request.expectedSize;
    const fs::path partial = request.partialFile
                                 ? *request.partialFile
                                 : platform::scratchFolder() / (tolvane::UUID().uuidString() + ".partial");
    const fs::path validatorFile = etagPath(partial);

    return withRetry(
        path, request.maxAttempts, request.minBackoff.count(), logger(),
        [&](int attempt) -> fs::path {
            if (HFClient::offlineMode()) {
                throw DownloadError::networkDisabled("download(" + path + ")");
            }
            platform::HttpRequest copy = request.http;
            copy.headers.remove("Range");
            copy.headers.remove("If-Range");

            std::int64_t start = 0;
            const std::int64_t size = partialFileSize(partial);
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
                        if (request.contentID) {
                            verifyContent(partial, *request.contentID, path);
                        }
                        platform::removeQuietly(validatorFile);
                        return partial;
                    } catch (const DownloadError&) {
                        clearPartialDownload(partial);
                    }
                }
            }

            const auto hook = [&](const platform::HttpResponse& response) {
                if (response.statusCode == 206 && contentRangeStart(response) != start) {
                    throw ResumedAtWrongOffset{};
                }
                if (!response.isSuccess() || response.statusCode == 206) {
                    return;
                }
                if (auto validator = resumeValidator(response)) {
                    try {
                        platform::replaceItem(validatorFile, *validator);
                    } catch (const std::exception&) {
                    }
                } else {
                    platform::removeQuietly(validatorFile);
                }
            };

            std::unique_ptr<platform::HttpClient> ownSession;
            if (request.session) {
                ownSession = std::make_unique<platform::HttpClient>(*request.session);
            }
            platform::HttpClient& session = ownSession ? *ownSession : HFClient::session();
            const auto transfer = [&] {
                return streamDownload(Transfer{.http = copy,
                                               .destination = partial,
                                               .resumeOffset = start,
                                               .path = path,
                                               .stall = request.stall,
                                               .onProgress = request.onProgress,
                                               .onResponse = hook,
                                               .maximumSize = expectedSize},
                                      session, stop);
            };
            platform::HttpResponse response;
            try {
                try {
                    response = transfer();
                } catch (const ResumedAtWrongOffset&) {
                    logger().warning("Resume of " + path + " was answered at another offset; starting over from zero.");
                    clearPartialDownload(partial);
                    copy.headers.remove("Range");
                    copy.headers.remove("If-Range");
                    start = 0;
                    response = transfer();
                }
            } catch (const DownloadError& error) {
                // A body longer than the listing says is not kept for a resume.
                if (error.kind() == DownloadError::Case::invalidArtifact) {
                    clearPartialDownload(partial);
                }
                throw;
            }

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
                if (request.contentID) {
                    verifyContent(partial, *request.contentID, path);
                }
            } catch (...) {
                clearPartialDownload(partial);
                throw;
            }
            platform::removeQuietly(validatorFile);
            return partial;
        },
        stop);
}

std::vector<std::uint8_t> FileDownloader::fetchData(const std::string& url, const std::string& description,
                                                    int maxAttempts, Seconds minBackoff, std::stop_token stop) {
    const std::string operation = "fetchFile(" + description + ")";
    if (HFClient::offlineMode()) {
        throw DownloadError::networkDisabled(operation);
    }
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(1800);
    request.maximumBodySize = HFClient::maximumFileSizeInMemory;
    HFClient::authorize(request);

    return withRetry(
        description, maxAttempts, minBackoff.count(), logger(),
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
                const std::string lower = platform::asciiLowercased(*type);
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
