#include "core/media/YouTubeDownloader.hpp"

#include "base/UTF8.hpp"
#include "base/UUID.hpp"
#include "core/media/AudioFileConverter.hpp"
#include "core/media/ChildProcessWaiter.hpp"
#include "core/media/DownloadableMediaURLValidator.hpp"
#include "core/media/LinkText.hpp"
#include "core/media/YouTubeURLValidator.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <limits>
#include <set>

#include <unistd.h>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unknownErrorMessage = "Unknown error";
constexpr std::string_view untitled = "Untitled";
constexpr std::size_t readableStemByteLimit = 180;
constexpr std::size_t errorLineLimit = 512;

bool outputContains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string validUTF8OrEmpty(std::string text) { return isValidUTF8(text) ? std::move(text) : std::string(); }

std::string joinedWithBlanks(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const std::string& piece : pieces) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

// `text` without the characters of `strip` and of the white-space set at both ends.
std::string trimmedAlso(std::string_view text, char32_t strip) {
    std::u32string scalars = platform::toUTF32(text);
    auto trimmable = [strip](char32_t c) {
        return c == strip || platform::isInTrimSet(c, platform::TrimSet::whitespacesAndNewlines);
    };
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && trimmable(scalars[begin])) ++begin;
    while (end > begin && trimmable(scalars[end - 1])) --end;
    return platform::toUTF8(std::u32string_view(scalars).substr(begin, end - begin));
}

// The first "<digits>[.<digits>]%" of a line, as a whole percentage from 0 to 100.
std::optional<int> progressPercent(std::string_view line) {
    auto isDigit = [&](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    for (std::size_t i = 0; i < line.size();) {
        if (!isDigit(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (isDigit(end)) ++end;
        std::optional<std::size_t> matchEnd;
        if (end < line.size() && line[end] == '.' && isDigit(end + 1)) {
            std::size_t fractionEnd = end + 1;
            while (isDigit(fractionEnd)) ++fractionEnd;
            if (fractionEnd < line.size() && line[fractionEnd] == '%') matchEnd = fractionEnd;
        }
        if (!matchEnd && end < line.size() && line[end] == '%') matchEnd = end;
        if (matchEnd) {
            double value = 0;
            const auto [ptr, ec] = std::from_chars(line.data() + i, line.data() + *matchEnd, value);
            if (ec != std::errc() || ptr != line.data() + *matchEnd) return std::nullopt;
            return static_cast<int>(std::clamp(std::round(value), 0.0, 100.0));
        }
        i = end;
    }
    return std::nullopt;
}

// yt-dlp's progress as it arrives: complete lines are read from each stream
// (one buffer per stream), and every change of the whole percentage on a
// "[download]" line is reported once, in the order printed. The child
// process delivers both streams on the waiting thread, so nothing here is
// shared between threads.
class ProgressLineParser {
public:
    explicit ProgressLineParser(const YouTubeDownloading::ProgressHandler& onProgress) : onProgress_(onProgress) {}

    void parse(std::string& buffer, std::string_view chunk, bool consumeTrailingLine) {
        for (const std::string& line : extractLines(buffer, chunk, consumeTrailingLine)) {
            if (!outputContains(platform::lowercased(line), "[download]")) continue;
            const auto percent = progressPercent(line);
            if (!percent || *percent == lastPercent_) continue;
            lastPercent_ = *percent;
            if (onProgress_) onProgress_(*percent);
        }
    }

private:
    static std::vector<std::string> extractLines(std::string& buffer, std::string_view chunk,
                                                 bool consumeTrailingLine) {
        buffer.append(chunk);
        std::vector<std::string> lines;
        auto keep = [&lines](std::string_view bytes) {
            if (!isValidUTF8(bytes)) return;
            std::string line = platform::trimmed(bytes);
            if (!line.empty()) lines.push_back(std::move(line));
        };
        std::size_t start = 0;
        for (std::size_t newline; (newline = buffer.find('\n', start)) != std::string::npos; start = newline + 1) {
            keep(std::string_view(buffer).substr(start, newline - start));
        }
        buffer.erase(0, start);
        if (consumeTrailingLine && !buffer.empty()) {
            keep(buffer);
            buffer.clear();
        }
        return lines;
    }

    const YouTubeDownloading::ProgressHandler& onProgress_;
    int lastPercent_ = -1;
};

std::string normalizeYtDlpError(std::string_view output) {
    const std::string text = platform::trimmed(output);
    if (text.empty()) return std::string(unknownErrorMessage);
    const std::string lower = platform::lowercased(text);
    if (outputContains(lower, "no supported javascript runtime could be found")) {
        return "No supported JavaScript runtime found for media extraction. Install Node.js (recommended) or Deno "
               "and retry.";
    }
    if (outputContains(lower, "ffmpeg") && outputContains(lower, "not found")) {
        return "FFmpeg is missing or inaccessible for this runtime.";
    }
    std::vector<std::string> lines;
    for (const std::string& line : platform::splitLines(text)) {
        std::string trimmedLine = platform::trimmed(line);
        if (!trimmedLine.empty()) lines.push_back(std::move(trimmedLine));
    }
    auto firstWhere = [&lines](auto predicate) -> const std::string* {
        for (const std::string& line : lines) {
            if (predicate(platform::lowercased(line))) return &line;
        }
        return nullptr;
    };
    const std::string* chosen = firstWhere([](const std::string& l) { return outputContains(l, "error:"); });
    if (!chosen) chosen = firstWhere([](const std::string& l) { return !outputContains(l, "warning:"); });
    if (!chosen) chosen = &lines.front();
    return platform::graphemePrefix(TelemetryErrorClassifier::sanitize(*chosen), errorLineLimit);
}

bool isYouTubeAntiBotMessage(std::string_view text) {
    return outputContains(text, "[youtube]") && (outputContains(text, "not a bot") || outputContains(text, "cookies-from-browser"));
}

std::optional<std::string> normalizedFileNamePart(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string joined = joinedWithBlanks(platform::splitAtWhitespace(*text));
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::optional<std::string> formattedUploadDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string date = platform::trimmed(*text);
    const std::vector<std::string> characters = platform::graphemes(date);
    if (characters.size() == 10 && characters[4] == "-" && characters[7] == "-") return date;
    if (date.size() == 8 && std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    }
    return std::nullopt;
}

std::string sanitizedReadableStem(std::string_view text) {
    std::u32string scalars = platform::toUTF32(text);
    for (char32_t& c : scalars) {
        const auto category = platform::generalCategory(c);
        if (c == U'/' || c == U':' || c == U'\\' || c == U'"' || category == platform::GeneralCategory::control ||
            category == platform::GeneralCategory::format) {
            c = U' ';
        }
    }
    const std::string collapsed = joinedWithBlanks(platform::splitAtWhitespace(platform::toUTF8(scalars)));
    std::string capped = platform::trimmed(platform::utf8PrefixWithinBytes(collapsed, readableStemByteLimit));
    if (capped.empty()) return "YouTube Audio";
    return capped;
}

// What the downloaded file can be: an audio container yt-dlp writes that the
// transcription converter also reads.
bool isSelectableAudioExtension(const std::string& extension) {
    static const std::set<std::string, std::less<>> audioFileExtensions = {
        "aac", "aiff", "flac", "m4a", "mka", "mp3", "mp4", "oga", "ogg", "opus", "wav", "webm"};
    return audioFileExtensions.contains(extension) && AudioFileConverter::supportedExtensions().contains(extension);
}

bool isLeftoverName(const std::string& name) {
    const std::string lower = platform::lowercased(name);
    auto endsWith = [&lower](std::string_view suffix) { return lower.ends_with(suffix); };
    if (endsWith(".part") || outputContains(lower, ".part-")) return true;
    for (std::string_view suffix : {".ytdl", ".temp", ".tmp", ".frag", ".info.json", ".description"}) {
        if (endsWith(suffix)) return true;
    }
    return false;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<int> wholeSecondsMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value != std::floor(value)) return std::nullopt;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

// The folder yt-dlp runs in: private to the user.
fs::path workingFolder() {
    const fs::path folder = AppPaths::tempDir();
    platform::ensurePrivateDirectory(folder, ::getuid());
    return folder;
}

platform::ProcessConfiguration ytDlpConfiguration(const std::string& ytDlpPath, std::vector<std::string> arguments) {
    platform::ProcessConfiguration configuration;
    configuration.executable = ytDlpPath;
    configuration.arguments = std::move(arguments);
    configuration.environmentOverrides["PATH"] = BinaryBootstrap::ytDlpSearchPath(platform::currentSearchPath());
    configuration.workingDirectory = workingFolder();
    configuration.standardInput = platform::ProcessInput::null();
    return configuration;
}

int exitStatusOf(const platform::ChildProcess& child) {
    if (auto status = child.exitStatus()) return *status;
    return child.terminatingSignal().value_or(-1);
}

// Removes what a failed download left, and ends any program yt-dlp started
// (an FFmpeg post-processing step) that could still write such a file.
class DownloadCleanup {
public:
    DownloadCleanup(fs::path folder, std::string uuid) : folder_(std::move(folder)), uuid_(std::move(uuid)) {}
    ~DownloadCleanup() {
        if (!armed_) return;
        if (child_) child_->signalProcessGroup(SIGKILL);
        YouTubeDownloader::removeDownloadArtifacts(folder_, uuid_);
    }
    DownloadCleanup(const DownloadCleanup&) = delete;
    DownloadCleanup& operator=(const DownloadCleanup&) = delete;

    void watch(const platform::ChildProcess& child) { child_ = &child; }
    void disarm() { armed_ = false; }

private:
    fs::path folder_;
    std::string uuid_;
    const platform::ChildProcess* child_ = nullptr;
    bool armed_ = true;
};

}  // namespace

YouTubeDownloader::YouTubeDownloader(std::shared_ptr<BinaryBootstrap> binaryBootstrap,
                                     AudioQualityProvider audioQuality)
    : YouTubeDownloader(std::move(binaryBootstrap), std::move(audioQuality), Options{}) {}

YouTubeDownloader::YouTubeDownloader(std::shared_ptr<BinaryBootstrap> binaryBootstrap,
                                     AudioQualityProvider audioQuality, Options options)
    : binaryBootstrap_(std::move(binaryBootstrap)), audioQuality_(std::move(audioQuality)),
      options_(std::move(options)) {}

std::vector<YouTubeDownloader::JavaScriptRuntimeCandidate> YouTubeDownloader::defaultJavaScriptRuntimes() {
    // No resource folder on Linux: only the fixed folders and the search path.
    return {
        {"node", {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"}, {"node"}},
        {"deno", {"/opt/homebrew/bin/deno", "/usr/local/bin/deno", "/usr/bin/deno"}, {"deno"}},
        {"quickjs", {"/opt/homebrew/bin/qjs", "/usr/local/bin/qjs", "/usr/bin/qjs"}, {"qjs", "quickjs"}},
    };
}

std::vector<std::string> YouTubeDownloader::commonYtDlpArguments(
    const std::string& ffmpegDir, const std::vector<std::string>& javaScriptRuntimeArguments) {
    std::vector<std::string> arguments;
    if (!javaScriptRuntimeArguments.empty()) {
        arguments.emplace_back("--no-js-runtimes");
        arguments.insert(arguments.end(), javaScriptRuntimeArguments.begin(), javaScriptRuntimeArguments.end());
    }
    arguments.emplace_back("--ffmpeg-location");
    arguments.push_back(ffmpegDir);
    return arguments;
}

std::vector<std::string> YouTubeDownloader::javaScriptRuntimeArguments() const {
    const std::string searchPath = BinaryBootstrap::ytDlpSearchPath(platform::currentSearchPath());
    for (const JavaScriptRuntimeCandidate& runtime : options_.javaScriptRuntimes) {
        std::optional<std::string> found;
        for (const std::string& path : runtime.fixedPaths) {
            if (platform::isExecutableFile(path)) {
                found = path;
                break;
            }
        }
        for (auto name = runtime.searchNames.begin(); !found && name != runtime.searchNames.end(); ++name) {
            if (auto path = platform::findExecutable(*name, searchPath)) found = path->string();
        }
        if (found) return {"--js-runtimes", runtime.name + ":" + *found};
    }
    return {};
}

// ---------------------------------------------------------------- download

YouTubeDownloader::DownloadResult YouTubeDownloader::download(const std::string& url,
                                                              const ProgressHandler& onProgress,
                                                              std::stop_token stopToken) {
    const std::string link = linktext::trimmed(url);
    if (!YouTubeURLValidator::extractVideoID(link) && !DownloadableMediaURLValidator::isDownloadableMediaURL(link)) {
        throw YouTubeDownloadError::invalidURL();
    }
    const std::string ytDlpPath = resolveYtDlpPath(stopToken);

    std::exception_ptr firstError;
    YouTubeDownloadError::Kind firstKind{};
    bool repairable = false;
    try {
        return attempt(ytDlpPath, link, onProgress, stopToken);
    } catch (const YouTubeDownloadError& error) {
        firstError = std::current_exception();
        firstKind = error.kind();
        repairable = isPyInstallerLibraryValidationError(error);
    }

    std::string retryPath;
    if (repairable) {
        retryPath = binaryBootstrap_->reinstallYtDlpFromBundledSeedOrDownload(stopToken);
    } else if (firstKind == YouTubeDownloadError::Kind::blockedByYouTube ||
               firstKind == YouTubeDownloadError::Kind::timedOut ||
               firstKind == YouTubeDownloadError::Kind::downloadFailed) {
        try {
            retryPath = binaryBootstrap_->ensureYtDlpAvailable(true, stopToken);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // The download's own failure says more than the failed update.
            std::rethrow_exception(firstError);
        }
    } else {
        std::rethrow_exception(firstError);
    }
    return attempt(retryPath, link, onProgress, stopToken);
}

YouTubeDownloader::DownloadResult YouTubeDownloader::attempt(const std::string& ytDlpPath, const std::string& url,
                                                             const ProgressHandler& onProgress,
                                                             std::stop_token stopToken) {
    const VideoMetadata metadata = fetchMetadata(ytDlpPath, url, stopToken);
    fs::path audioFile = downloadAudio(ytDlpPath, url, metadata, onProgress, stopToken);
    return DownloadResult{
        .audioFileURL = std::move(audioFile),
        .title = metadata.title,
        .durationSeconds = metadata.durationSeconds,
        .channelName = metadata.channelName,
        .thumbnailURL = metadata.thumbnailURL,
        .videoDescription = metadata.videoDescription,
        .uploadDate = metadata.uploadDate,
    };
}

std::string YouTubeDownloader::resolveYtDlpPath(std::stop_token stopToken) {
    std::string path = binaryBootstrap_->ensureYtDlpAvailable(false, stopToken);
    if (!platform::isExecutableFile(path)) throw YouTubeDownloadError::ytDlpNotFound();
    return path;
}

YouTubeDownloader::YtDlpResult YouTubeDownloader::runYtDlp(const std::string& ytDlpPath,
                                                           const std::vector<std::string>& arguments,
                                                           bool captureStdout, std::stop_token stopToken) {
    const fs::path ffmpeg = BinaryBootstrap::requireRuntimeFFmpegPath();
    std::vector<std::string> allArguments =
        commonYtDlpArguments(ffmpeg.parent_path().string(), javaScriptRuntimeArguments());
    allArguments.insert(allArguments.end(), arguments.begin(), arguments.end());

    platform::ProcessConfiguration configuration = ytDlpConfiguration(ytDlpPath, std::move(allArguments));
    configuration.standardOutput = captureStdout ? platform::ProcessOutput::capture() : platform::ProcessOutput::null();
    configuration.standardError = platform::ProcessOutput::capture();
    platform::ChildProcess child(configuration);
    ChildProcessWaiter::waitForExit(child, options_.metadataTimeLimit, YouTubeDownloadError::timedOut(), stopToken);
    return YtDlpResult{
        .exitStatus = exitStatusOf(child),
        .standardOutput = validUTF8OrEmpty(child.standardOutput()),
        .standardError = validUTF8OrEmpty(child.standardError()),
    };
}

YouTubeDownloader::VideoMetadata YouTubeDownloader::fetchMetadata(const std::string& ytDlpPath,
                                                                  const std::string& url, std::stop_token stopToken) {
    const YtDlpResult result =
        runYtDlp(ytDlpPath, {"--skip-download", "--dump-json", "--no-playlist", "--", url}, true, stopToken);
    if (result.exitStatus != 0) {
        throw classifiedDownloadError(result.standardError.empty() ? unknownErrorMessage
                                                                    : std::string_view(result.standardError));
    }
    const nlohmann::json object = nlohmann::json::parse(result.standardOutput, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        throw YouTubeDownloadError::downloadFailed("Failed to parse video metadata");
    }
    VideoMetadata metadata;
    metadata.title = stringMember(object, "title").value_or(std::string(untitled));
    metadata.durationSeconds = wholeSecondsMember(object, "duration");
    metadata.channelName = stringMember(object, "channel");
    if (!metadata.channelName) metadata.channelName = stringMember(object, "uploader");
    metadata.thumbnailURL = stringMember(object, "thumbnail");
    metadata.videoDescription = stringMember(object, "description");
    metadata.uploadDate = stringMember(object, "upload_date");
    if (!metadata.uploadDate) metadata.uploadDate = stringMember(object, "release_date");
    return metadata;
}

fs::path YouTubeDownloader::downloadAudio(const std::string& ytDlpPath, const std::string& url,
                                          const VideoMetadata& metadata, const ProgressHandler& onProgress,
                                          std::stop_token stopToken) {
    const fs::path folder = AppPaths::youtubeDownloadsDir();
    platform::createDirectories(folder);
    const fs::path ffmpeg = BinaryBootstrap::requireRuntimeFFmpegPath();
    const std::string uuid = UUID().uuidString();
    const std::string outputTemplate = (folder / (uuid + ".%(ext)s")).string();
    const std::string format(ytDlpFormatSelector(audioQuality_()));

    std::vector<std::string> arguments =
        commonYtDlpArguments(ffmpeg.parent_path().string(), javaScriptRuntimeArguments());
    arguments.emplace_back("-f");
    arguments.push_back(format);
    for (std::string_view argument :
         {"--no-playlist", "--retries", "3", "--concurrent-fragments", "4", "--embed-metadata", "--newline", "-o"}) {
        arguments.emplace_back(argument);
    }
    arguments.push_back(outputTemplate);
    arguments.emplace_back("--");
    arguments.push_back(url);

    ProgressLineParser progress(onProgress);
    std::string outputBuffer;
    std::string errorBuffer;
    std::string errorCapture;
    platform::ProcessConfiguration configuration = ytDlpConfiguration(ytDlpPath, std::move(arguments));
    configuration.standardOutput = platform::ProcessOutput::chunks(
        [&](std::string_view chunk) { progress.parse(outputBuffer, chunk, false); });
    configuration.standardError = platform::ProcessOutput::chunks([&](std::string_view chunk) {
        errorCapture.append(chunk);
        progress.parse(errorBuffer, chunk, false);
    });
    // Its own group, so that a stop also reaches the programs it starts.
    configuration.ownProcessGroup = true;

    // The handle outlives the clean-up, which may still signal its group.
    std::optional<platform::ChildProcess> child;
    DownloadCleanup cleanup(folder, uuid);
    child.emplace(configuration);
    cleanup.watch(*child);
    ChildProcessWaiter::waitForExit(*child, options_.audioTimeLimit, YouTubeDownloadError::timedOut(), stopToken);

    progress.parse(outputBuffer, {}, true);
    progress.parse(errorBuffer, {}, true);
    const int status = exitStatusOf(*child);
    const std::string errorText = validUTF8OrEmpty(std::move(errorCapture));
    if (status != 0) {
        throw classifiedDownloadError(errorText.empty() ? unknownErrorMessage : std::string_view(errorText));
    }

    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    const auto selected = selectDownloadedAudioFile(names, uuid);
    if (!selected) throw YouTubeDownloadError::downloadFailed("Downloaded file not found");

    const std::string stem = readableAudioFileStem(metadata.title, metadata.channelName, metadata.uploadDate);
    const std::string extension = normalizedFileExtension(fs::path(*selected).extension().string());
    const fs::path wanted = folder / (stem + "." + extension);
    fs::path finalPath = platform::moveItemWithoutOverwrite(
        folder / *selected, [&](int attempt) { return platform::parenthesizedAlternative(wanted, attempt); });
    // Fragments, side files and other formats of this download.
    cleanup.disarm();
    removeDownloadArtifacts(folder, uuid);
    return finalPath;
}

// ---------------------------------------------------------------- errors

YouTubeDownloadError YouTubeDownloader::classifiedDownloadError(std::string_view output) {
    const std::string trimmed = platform::trimmed(output);
    const std::string lower = platform::lowercased(trimmed);
    if (outputContains(lower, "video unavailable") || outputContains(lower, "private video")) {
        return YouTubeDownloadError::videoNotFound();
    }
    if (isYouTubeAntiBotMessage(lower)) return YouTubeDownloadError::blockedByYouTube();
    return YouTubeDownloadError::downloadFailed(normalizeYtDlpError(trimmed.empty() ? output : trimmed));
}

bool YouTubeDownloader::isPyInstallerLibraryValidationError(const std::exception& error) {
    const auto* download = dynamic_cast<const YouTubeDownloadError*>(&error);
    if (!download || download->kind() != YouTubeDownloadError::Kind::downloadFailed) return false;
    const std::string message = platform::lowercased(download->message());
    return outputContains(message, "failed to load python shared library") ||
           (outputContains(message, "pyi-") && outputContains(message, "different team ids"));
}

// ---------------------------------------------------------------- files

std::optional<std::string> YouTubeDownloader::selectDownloadedAudioFile(const std::vector<std::string>& names,
                                                                        std::string_view uuid) {
    for (const std::string& name : names) {
        if (!name.starts_with(uuid) || isLeftoverName(name)) continue;
        const std::size_t dot = name.rfind('.');
        const std::string extension =
            dot == std::string::npos ? std::string() : platform::lowercased(std::string_view(name).substr(dot + 1));
        if (isSelectableAudioExtension(extension)) return name;
    }
    return std::nullopt;
}

void YouTubeDownloader::removeDownloadArtifacts(const fs::path& folder, std::string_view uuid) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    std::vector<fs::path> matches;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (entries->path().filename().string().starts_with(uuid)) matches.push_back(entries->path());
    }
    for (const fs::path& match : matches) {
        try {
            platform::removeRecursively(match);
        } catch (const Error&) {
            // The other leftovers still go.
        }
    }
}

std::string YouTubeDownloader::readableAudioFileStem(std::string_view title,
                                                     const std::optional<std::string>& channelName,
                                                     const std::optional<std::string>& uploadDate) {
    std::vector<std::string> parts;
    if (auto date = formattedUploadDate(uploadDate)) parts.push_back(std::move(*date));
    if (auto channel = normalizedFileNamePart(channelName)) parts.push_back(std::move(*channel));
    if (auto titlePart = normalizedFileNamePart(std::string(title)); titlePart && *titlePart != untitled) {
        parts.push_back(std::move(*titlePart));
    }
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += " - ";
        joined += part;
    }
    return sanitizedReadableStem(joined);
}

std::string YouTubeDownloader::normalizedFileExtension(std::string_view extension) {
    std::string normalized = platform::lowercased(trimmedAlso(extension, U'.'));
    if (normalized.empty()) return "m4a";
    return normalized;
}

}  // namespace tolvane
