#include "core/media/VideoStreamService.hpp"

#include "base/NumberText.hpp"
#include "base/UTF8.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/media/BinaryBootstrap.hpp"
#include "core/media/ChildProcessWaiter.hpp"
#include "core/media/YouTubeURLValidator.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

struct CachedURL {
    platform::URL url;
    Date expiresAt;
};

// One cache for the whole process; the lock guards single reads, stores and
// removals only.
struct StreamCache {
    std::mutex mutex;
    std::map<std::string, CachedURL, std::less<>> entries;
};

StreamCache& streamCache() {
    static StreamCache cache;
    return cache;
}

std::string cacheKey(std::string_view link) {
    if (auto id = YouTubeURLValidator::extractVideoID(link)) return *id;
    return std::string(link);
}

std::string elapsedText(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return numberText(elapsed.count()) + " seconds";
}

std::string trimmedUTF8(const std::string& bytes) {
    return isValidUTF8(bytes) ? platform::trimmed(bytes) : std::string();
}

}  // namespace

std::string VideoStreamError::description() const {
    switch (kind_) {
    case Kind::extractionFailed: return "Failed to extract stream URL: " + reason_;
    case Kind::ytDlpNotFound: return "yt-dlp not found for video streaming";
    case Kind::invalidStreamURL: return "Extracted URL is not valid";
    }
    return {};
}

VideoStreamService::VideoStreamService() : VideoStreamService(Options{}) {}

VideoStreamService::VideoStreamService(Options options)
    : options_(std::move(options)), logger_("com.tolvane", "VideoStream") {
    if (!options_.now) options_.now = [] { return Date::now(); };
}

platform::URL VideoStreamService::streamURL(std::string_view link, std::stop_token stopToken) {
    const std::string key = cacheKey(link);
    StreamCache& cache = streamCache();
    std::optional<CachedURL> cached;
    {
        const std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(key); it != cache.entries.end()) cached = it->second;
    }
    const Date now = options_.now();
    if (cached && cached->expiresAt > now) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(cached->expiresAt - now).count();
        logger_.notice("video_stream_cache_hit",
                       {{"video_id", platform::privateValue(key)}, {"expires_in_seconds", static_cast<long long>(left)}});
        return cached->url;
    }
    logger_.notice("video_stream_cache_miss", {{"video_id", platform::privateValue(key)}});

    platform::URL url = extractStreamURL(std::string(link), stopToken);
    {
        const std::lock_guard lock(cache.mutex);
        cache.entries.insert_or_assign(key, CachedURL{url, options_.now() + timeToLive});
    }
    logger_.notice("video_stream_cached", {{"video_id", platform::privateValue(key)},
                                           {"ttl_seconds", static_cast<long long>(timeToLive.count())}});
    return url;
}

void VideoStreamService::invalidateCache(std::string_view link) {
    const std::string key = cacheKey(link);
    {
        StreamCache& cache = streamCache();
        const std::lock_guard lock(cache.mutex);
        cache.entries.erase(key);
    }
    logger_.notice("video_stream_cache_invalidated", {{"video_id", platform::privateValue(key)}});
}

std::string VideoStreamService::resolveYtDlpPath() {
    std::vector<std::string> candidates;
    if (auto first = BinaryBootstrap::resolveYtDlpPath(AppPaths::ytDlpBinaryPath(), AppPaths::bundledYtDlpPath())) {
        candidates.push_back(*first);
    }
    candidates.emplace_back("/opt/homebrew/bin/yt-dlp");
    candidates.emplace_back("/usr/local/bin/yt-dlp");
    for (const std::string& candidate : candidates) {
        if (platform::isExecutableFile(candidate)) return candidate;
    }
    throw VideoStreamError::ytDlpNotFound();
}

platform::URL VideoStreamService::extractStreamURL(const std::string& link, std::stop_token stopToken) {
    const std::string ytDlpPath = resolveYtDlpPath();
    const std::string videoID = YouTubeURLValidator::extractVideoID(link).value_or("unknown");
    logger_.notice("video_stream_extraction_started", {{"video_id", platform::privateValue(videoID)}});
    logger_.notice("video_stream_yt_dlp_path", {{"path", platform::privateValue(ytDlpPath)}});

    platform::ProcessConfiguration configuration;
    configuration.executable = ytDlpPath;
    configuration.arguments = {"-f", "b", "--get-url", "--no-playlist", "--", link};
    configuration.environmentOverrides["PATH"] = BinaryBootstrap::ytDlpSearchPath(platform::currentSearchPath());
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::capture();
    configuration.standardError = platform::ProcessOutput::capture();

    const auto start = std::chrono::steady_clock::now();
    platform::ChildProcess child(configuration);
    logger_.notice("video_stream_yt_dlp_launched", {{"pid", static_cast<long long>(child.pid())}});

    const auto event = ChildProcessWaiter::awaitProcessEvent(child, options_.timeLimit, stopToken, true);
    if (event != ChildProcessWaiter::WaitEvent::exited) {
        ChildProcessWaiter::terminate(child, ChildProcessWaiter::killGracePeriod, ChildProcessWaiter::settleWait);
        if (event == ChildProcessWaiter::WaitEvent::cancelled) throw CancellationError();
        const auto limit = std::chrono::duration_cast<std::chrono::seconds>(options_.timeLimit).count();
        throw VideoStreamError::extractionFailed("Stream extraction timed out after " + std::to_string(limit) + "s");
    }
    if (stopToken.stop_requested()) throw CancellationError();

    const int status = child.exitStatus().value_or(child.terminatingSignal().value_or(-1));
    logger_.notice("video_stream_yt_dlp_finished", {{"elapsed", elapsedText(start)}, {"exit", status}});
    const std::string output = trimmedUTF8(child.standardOutput());
    const std::string errorText = trimmedUTF8(child.standardError());
    const std::string redacted =
        platform::graphemePrefix(TelemetryErrorClassifier::sanitize(errorText), errorTextLimit);
    if (!errorText.empty()) logger_.notice("video_stream_yt_dlp_stderr", {{"detail", platform::privateValue(redacted)}});

    if (status == 0 && !output.empty()) {
        const std::string firstLine = platform::splitLines(output).front();
        auto url = platform::URL::parse(firstLine);
        if (!url) {
            logger_.error("video_stream_invalid_url");
            throw VideoStreamError::invalidStreamURL();
        }
        logger_.notice("video_stream_extraction_succeeded",
                       {{"video_id", platform::privateValue(videoID)}, {"elapsed", elapsedText(start)}});
        return *url;
    }
    const std::string reason = errorText.empty() ? std::string("No output from yt-dlp") : redacted;
    logger_.error("video_stream_extraction_failed", {{"reason", platform::privateValue(reason)}});
    throw VideoStreamError::extractionFailed(reason);
}

}  // namespace tolvane
