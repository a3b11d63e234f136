#include "core/media/PodcastAudioDownloader.hpp"

#include "base/UUID.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/Observability.hpp"
#include "core/media/LinkText.hpp"
#include "core/media/PodcastErrors.hpp"
#include "core/telemetry/ProductWebService.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/SystemError.hpp"
#include "platform/net/URL.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> knownAudioExtensions{"mp3", "m4a", "mp4", "aac", "ogg", "oga",
                                                                "opus", "wav", "flac", "wma", "webm", "aiff"};
constexpr std::string_view defaultStem = "Podcast Episode";
constexpr std::string_view acceptedTypes = "audio/*, application/octet-stream;q=0.9, */*;q=0.8";
constexpr std::size_t maximumStemCharacters = 120;
constexpr std::size_t maximumDiagnosticValue = 512;

const platform::Logger& podcastAudioDownloaderLogger() {
    static const platform::Logger instance{"com.tolvane.core", "PodcastAudioDownloader"};
    return instance;
}

std::string userAgent() {
    return "Tolvane/1.0 (+" + ProductWebService::webRoot().value_or(std::string()) + ")";
}

// The lower-cased extension of the last path segment, without the dot.
std::string pathExtension(std::string_view url) {
    const std::optional<platform::URL> parsed = platform::URL::parse(url);
    if (!parsed) return {};
    const std::string& path = parsed->path();
    const std::size_t slash = path.rfind('/');
    const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return platform::asciiLowercased(last.substr(dot + 1));
}

// One line, no double quotes, at most 512 characters.
std::string diagnosticValue(std::string_view value) {
    std::string text = TelemetryErrorClassifier::sanitize(value);
    std::string flat;
    flat.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            flat += ' ';
            ++i;
        } else if (c == '\r' || c == '\n') {
            flat += ' ';
        } else if (c == '"') {
            flat += '\'';
        } else {
            flat += c;
        }
    }
    return platform::graphemePrefix(flat, maximumDiagnosticValue);
}

// Whole-percent progress: each value once in a row, 100 at most once.
class PercentReporter {
public:
    explicit PercentReporter(const PodcastAudioFetching::ProgressHandler& handler) : handler_(handler) {}

    void bytes(std::int64_t written, std::int64_t expected) {
        if (expected < 1 || !handler_) return;
        const double ratio = static_cast<double>(written) / static_cast<double>(expected) * 100.0;
        report(static_cast<int>(std::clamp(ratio, 0.0, 100.0)));
    }
    void finished() {
        if (handler_) report(100);
    }

private:
    void report(int percent) {
        {
            std::lock_guard lock(mutex_);
            if (percent == lastPercent_) return;
            lastPercent_ = percent;
        }
        handler_(percent);
    }

    const PodcastAudioFetching::ProgressHandler& handler_;
    std::mutex mutex_;
    int lastPercent_ = -1;
};

// Removes the file when the scope ends, unless released.
class FileGuard {
public:
    explicit FileGuard(fs::path file) : file_(std::move(file)) {}
    ~FileGuard() {
        if (!file_) return;
        std::error_code ignored;
        fs::remove(*file_, ignored);
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    void release() { file_.reset(); }

private:
    std::optional<fs::path> file_;
};

}  // namespace

PodcastAudioDownloader::PodcastAudioDownloader() : PodcastAudioDownloader(Configuration{}) {}

PodcastAudioDownloader::PodcastAudioDownloader(Configuration configuration)
    : configuration_(std::move(configuration)) {}

std::string PodcastAudioDownloader::fileExtension(std::string_view requestedURL,
                                                  const std::optional<std::string>& mimeType) {
    const std::string extension = pathExtension(requestedURL);
    for (const std::string_view known : knownAudioExtensions) {
        if (extension == known) return extension;
    }
    if (!mimeType) return "mp3";
    const std::string type = platform::asciiLowercased(*mimeType);
    const auto has = [&type](std::string_view part) { return type.find(part) != std::string::npos; };
    if (has("mpeg") || has("mp3")) return "mp3";
    if (has("mp4") || has("m4a") || has("aac")) return "m4a";
    if (has("ogg") || has("opus")) return "ogg";
    if (has("wav")) return "wav";
    return "mp3";
}

std::string PodcastAudioDownloader::sanitizedStem(const std::optional<std::string>& name) {
    if (!name) return std::string(defaultStem);
    std::u32string spaced;
    for (const char32_t scalar : platform::toUTF32(*name)) {
        const bool separator = scalar == U'/' || scalar == U':' || scalar == U'\\' || scalar == U'"' ||
                               platform::generalCategory(scalar) == platform::GeneralCategory::control;
        spaced += separator ? U' ' : scalar;
    }
    std::string words;
    for (const std::string& word : platform::splitAtWhitespace(platform::toUTF8(spaced))) {
        if (!words.empty()) words += ' ';
        words += word;
    }
    std::string stem = linktext::trimmed(platform::graphemePrefix(words, maximumStemCharacters));
    return stem.empty() ? std::string(defaultStem) : stem;
}

std::string PodcastAudioDownloader::refusalLine(int status, const std::optional<std::string>& server,
                                                const std::optional<std::string>& retryAfter, bool cfRayPresent,
                                                bool authenticationChallengePresent) {
    return "podcast_audio_fetch_failed status=" + std::to_string(status) + " server=\"" +
           diagnosticValue(server.value_or("unknown")) + "\" retry_after=\"" +
           diagnosticValue(retryAfter.value_or("none")) + "\" cf_ray_present=" + (cfRayPresent ? "true" : "false") +
           " authentication_challenge_present=" + (authenticationChallengePresent ? "true" : "false");
}

fs::path PodcastAudioDownloader::fetch(const std::string& audioURL, const std::optional<std::string>& suggestedName,
                                       const ProgressHandler& onProgress, std::stop_token stop) {
    // 1. Only http and https links.
    const std::string link = linktext::trimmed(audioURL);
    const std::optional<platform::URL> url = platform::URL::parse(link);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) throw PodcastAudioFetchError::invalidURL();

    // 2. The downloads folder; its failure is the file system's own error.
    const fs::path folder = AppPaths::youtubeDownloadsDir();
    platform::createDirectories(folder);

    // 3-5. The transfer, into a hidden file of this folder.
    platform::HttpRequest request;
    request.url = link;
    request.idleTimeout = std::chrono::seconds(60);
    request.headers.set("User-Agent", userAgent());
    request.headers.set("Accept", std::string(acceptedTypes));
    const std::uint64_t limit = configuration_.maximumEpisodeBytes.value_or(maximumEpisodeBytes);
    request.maximumDownloadSize = limit;
    const fs::path temporary = folder / (".tlv-podcast-" + UUID().uuidString());
    FileGuard guard(temporary);
    PercentReporter progress(onProgress);
    platform::HttpClient& client =
        configuration_.client != nullptr ? *configuration_.client : platform::HttpClient::shared();
    platform::HttpResponse response;
    try {
        response = client.download(
            request, temporary,
            [&progress](std::int64_t written, std::int64_t expected) { progress.bytes(written, expected); }, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const PodcastAudioFetchError&) {
        throw;
    } catch (const platform::SystemError& error) {
        if (error.isURLError(platform::URLErrorCode::dataLengthExceedsMaximum)) {
            throw PodcastAudioFetchError::requestFailed("the episode is larger than this program accepts (at most " +
                                                        std::to_string(limit) + " bytes)");
        }
        throw PodcastAudioFetchError::requestFailed(error.what());
    } catch (const std::exception& error) {
        throw PodcastAudioFetchError::requestFailed(error.what());
    }

    // 7. A refusal leaves a diagnostics line and no file.
    if (!response.isSuccess()) {
        const std::optional<std::string> server = response.headers.value("Server");
        const std::optional<std::string> retryAfter = response.headers.value("Retry-After");
        const bool cfRay = response.headers.contains("CF-RAY");
        const bool challenge = response.headers.contains("WWW-Authenticate");
        const std::string line = refusalLine(response.statusCode, server, retryAfter, cfRay, challenge);
        if (configuration_.diagnostics) {
            configuration_.diagnostics(line);
        } else {
            Observability::writeDiagnosticsLine(line);
        }
        podcastAudioDownloaderLogger().error("podcast_audio_fetch_failed",
                       {{"status", response.statusCode},
                        {"server", diagnosticValue(server.value_or("unknown"))},
                        {"retry_after", diagnosticValue(retryAfter.value_or("none"))},
                        {"cf_ray_present", cfRay},
                        {"authentication_challenge_present", challenge}});
        throw PodcastAudioFetchError::requestFailed("HTTP " + std::to_string(response.statusCode));
    }
    progress.finished();

    // 8. Publish under a free readable name, never replacing a file.
    std::string extension = fileExtension(link, response.headers.value("Content-Type"));
    if (extension.empty()) extension = "mp3";
    const fs::path wanted = folder / (sanitizedStem(suggestedName) + "." + extension);
    fs::path saved;
    try {
        saved = platform::moveItemWithoutOverwrite(
            temporary, [&wanted](int attempt) { return platform::parenthesizedAlternative(wanted, attempt); });
    } catch (const std::exception& error) {
        throw PodcastAudioFetchError::writeFailed(error.what());
    }
    guard.release();
    podcastAudioDownloaderLogger().info("podcast_audio_fetched", {{"file", platform::privateValue(saved.filename().string())}});
    return saved;
}

}  // namespace tolvane
