#include "core/media/YouTubeAudioPlaybackConverter.hpp"

#include "base/UTF8.hpp"
#include "core/media/AudioFileConverter.hpp"
#include "core/media/BinaryBootstrap.hpp"
#include "core/media/ChildProcessWaiter.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/URL.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

const platform::Logger& youTubeAudioPlaybackConverterLogger() {
    static const platform::Logger instance("com.tolvane", "PlaybackConverter");
    return instance;
}

std::optional<std::string> trimmedArtifactText(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string trimmed = platform::trimmed(*text, platform::TrimSet::whitespacesAndNewlines);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Removes a file when the scope ends, unless kept; failures are ignored.
class DownloadRemoveOnExit {
public:
    explicit DownloadRemoveOnExit(fs::path path) : path_(std::move(path)) {}
    DownloadRemoveOnExit(const DownloadRemoveOnExit&) = delete;
    DownloadRemoveOnExit& operator=(const DownloadRemoveOnExit&) = delete;
    ~DownloadRemoveOnExit() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

std::string lowercasedExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return platform::asciiLowercased(extension);
}

// Fetches the cover image into a file beside the temporary output. Every
// failure gives no cover; only a stop request escapes.
std::optional<fs::path> downloadTemporaryThumbnail(const std::optional<std::string>& link,
                                                   const fs::path& temporaryOutput, std::stop_token stopToken) {
    if (!link) return std::nullopt;
    const auto url = platform::URL::parse(*link);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    platform::HttpRequest request;
    request.url = url->string();
    request.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        YouTubeAudioPlaybackConverter::coverFetchIdleLimit);
    platform::HttpResponse response;
    try {
        response = platform::HttpClient::shared().send(request, std::move(stopToken));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        youTubeAudioPlaybackConverterLogger().error("Failed to download YouTube thumbnail for audio metadata",
                       {{"error", platform::privateValue(std::string(error.what()))}});
        return std::nullopt;
    }
    if (!response.isSuccess() || response.body.empty()) return std::nullopt;
    const fs::path cover =
        temporaryOutput.parent_path() / (temporaryOutput.stem().string() + ".thumb-" + UUID().uuidString() + "." +
                                         YouTubeAudioPlaybackConverter::thumbnailExtension(*link));
    try {
        platform::replaceItem(cover, std::span<const std::uint8_t>(response.body));
    } catch (const std::exception& error) {
        youTubeAudioPlaybackConverterLogger().error("Failed to download YouTube thumbnail for audio metadata",
                       {{"error", platform::privateValue(std::string(error.what()))}});
        return std::nullopt;
    }
    return cover;
}

// One FFmpeg run writing `output`; the output is removed on every failure.
void runPlaybackFFmpeg(const std::string& ffmpegPath, const std::string& inputPath, const fs::path& output,
               const std::optional<YouTubeAudioArtifactMetadata>& metadata, const std::optional<fs::path>& cover,
               std::stop_token stopToken) {
    DownloadRemoveOnExit removeOutput(output);
    const fs::path logFolder = AudioFileConverter::ensureTempDir();
    const fs::path log = logFolder / ("ffmpeg-playback-stderr-" + UUID().uuidString() + ".log");
    DownloadRemoveOnExit removeLog(log);

    platform::ProcessConfiguration configuration;
    configuration.executable = ffmpegPath;
    configuration.arguments = YouTubeAudioPlaybackConverter::ffmpegArguments(
        inputPath, output.string(), metadata, cover ? std::optional(cover->string()) : std::nullopt);
    configuration.standardOutput = platform::ProcessOutput::null();
    configuration.standardError = platform::ProcessOutput::file(log);
    platform::ChildProcess child(configuration);
    ChildProcessWaiter::waitForExit(
        child, YouTubeAudioPlaybackConverter::conversionTimeLimit,
        YouTubeAudioPlaybackConverterError::conversionFailed(std::string(YouTubeAudioPlaybackConverter::timedOutMessage)),
        std::move(stopToken));
    if (child.exitStatus() == 0) {
        removeOutput.keep();
        return;
    }
    std::string errorOutput;
    try {
        errorOutput = platform::readFile(log);
        if (!isValidUTF8(errorOutput)) errorOutput.clear();
    } catch (const std::exception&) {
        errorOutput.clear();
    }
    throw YouTubeAudioPlaybackConverterError::conversionFailed(
        AudioFileConverter::tailForError(errorOutput, YouTubeAudioPlaybackConverter::errorTailLimit));
}

// A run, and once more with the FFmpeg on the widened search path when the
// first one could not be started by the dynamic loader.
void runFFmpegWithDyldFallback(const std::string& primaryPath, const std::string& inputPath, const fs::path& output,
                               const std::optional<YouTubeAudioArtifactMetadata>& metadata,
                               const std::optional<fs::path>& cover, const std::stop_token& stopToken) {
    try {
        runPlaybackFFmpeg(primaryPath, inputPath, output, metadata, cover, stopToken);
    } catch (const YouTubeAudioPlaybackConverterError& error) {
        if (error.kind() != YouTubeAudioPlaybackConverterError::Kind::conversionFailed ||
            !BinaryBootstrap::isDynamicLoaderFailure(error.message())) {
            throw;
        }
        const auto fallback = BinaryBootstrap::dynamicLoaderRetryPath(primaryPath);
        if (!fallback) throw;
        youTubeAudioPlaybackConverterLogger().info("Bundled ffmpeg failed with dyld error; retrying via system ffmpeg", {{"path", *fallback}});
        runPlaybackFFmpeg(*fallback, inputPath, output, metadata, cover, stopToken);
    }
}

}  // namespace

YouTubeAudioArtifactMetadata::YouTubeAudioArtifactMetadata(std::optional<std::string> title,
                                                           std::optional<std::string> artist,
                                                           std::optional<std::string> description,
                                                           std::optional<std::string> thumbnailURL)
    : title(trimmedArtifactText(std::move(title))),
      artist(trimmedArtifactText(std::move(artist))),
      description(trimmedArtifactText(std::move(description))),
      thumbnailURL(trimmedArtifactText(std::move(thumbnailURL))) {}

std::vector<std::string> YouTubeAudioArtifactMetadata::ffmpegMetadataArguments() const {
    std::vector<std::string> arguments;
    const auto add = [&](std::string_view key, const std::string& value) {
        arguments.emplace_back("-metadata");
        arguments.push_back(std::string(key) + "=" + value);
    };
    if (title) add("title", *title);
    if (artist) {
        add("artist", *artist);
        add("album_artist", *artist);
    }
    if (description) {
        add("description", *description);
        add("comment", *description);
    }
    return arguments;
}

const std::set<std::string, std::less<>>& YouTubeAudioPlaybackConverter::unplayableExtensions() {
    static const std::set<std::string, std::less<>> extensions = {"webm", "weba", "opus", "ogg", "mkv"};
    return extensions;
}

bool YouTubeAudioPlaybackConverter::needsConversion(const std::string& path) {
    return unplayableExtensions().contains(lowercasedExtension(path));
}

std::vector<std::string> YouTubeAudioPlaybackConverter::ffmpegArguments(
    const std::string& inputPath, const std::string& outputPath,
    const std::optional<YouTubeAudioArtifactMetadata>& metadata, const std::optional<std::string>& thumbnailPath) {
    std::vector<std::string> arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", inputPath};
    if (thumbnailPath) {
        arguments.insert(arguments.end(), {"-i", *thumbnailPath, "-map", "0:a:0", "-map", "1:v:0"});
    } else {
        arguments.emplace_back("-vn");
    }
    arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
    if (thumbnailPath) arguments.insert(arguments.end(), {"-c:v", "mjpeg", "-disposition:v", "attached_pic"});
    if (metadata) {
        const auto tags = metadata->ffmpegMetadataArguments();
        arguments.insert(arguments.end(), tags.begin(), tags.end());
    }
    arguments.insert(arguments.end(), {"-movflags", "+faststart", "-y", outputPath});
    return arguments;
}

fs::path YouTubeAudioPlaybackConverter::temporaryOutputURL(const fs::path& output, const UUID& uuid) {
    return output.parent_path() / (output.stem().string() + ".tmp-" + uuid.uuidString() + output.extension().string());
}

std::string YouTubeAudioPlaybackConverter::thumbnailExtension(std::string_view remoteURL) {
    const auto url = platform::URL::parse(remoteURL);
    if (!url) return "jpg";
    const std::string& path = url->path();
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "jpg";
    const std::string extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 10) return "jpg";
    for (const char c : extension) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!allowed) return "jpg";
    }
    return extension;
}

std::string YouTubeAudioPlaybackConverter::convertToPlayableM4AIfNeeded(
    const std::string& inputPath, const std::optional<YouTubeAudioArtifactMetadata>& metadata,
    std::stop_token stopToken) {
    if (!needsConversion(inputPath)) return inputPath;
    const fs::path input(inputPath);
    const fs::path output = fs::path(input).replace_extension("m4a");

    std::error_code error;
    const bool inputExists = fs::exists(input, error);
    if (!inputExists && fs::exists(output, error)) return output.string();
    if (!inputExists) throw YouTubeAudioPlaybackConverterError::sourceMissing(inputPath);

    std::string ffmpegPath;
    try {
        ffmpegPath = BinaryBootstrap::requireRuntimeFFmpegPath();
    } catch (const std::exception&) {
        throw YouTubeAudioPlaybackConverterError::ffmpegUnavailable();
    }

    const fs::path temporaryOutput = temporaryOutputURL(output, UUID());
    const std::optional<fs::path> cover =
        downloadTemporaryThumbnail(metadata ? metadata->thumbnailURL : std::nullopt, temporaryOutput, stopToken);
    DownloadRemoveOnExit removeCover(cover.value_or(fs::path()));

    try {
        runFFmpegWithDyldFallback(ffmpegPath, inputPath, temporaryOutput, metadata, cover, stopToken);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        if (!cover) throw;
        youTubeAudioPlaybackConverterLogger().error("Retrying playback conversion without thumbnail metadata because thumbnail embed failed",
                       {{"error", platform::privateValue(std::string(failure.what()))}});
        runFFmpegWithDyldFallback(ffmpegPath, inputPath, temporaryOutput, metadata, std::nullopt, stopToken);
    }

    DownloadRemoveOnExit removeTemporary(temporaryOutput);
    const auto size = fs::file_size(temporaryOutput, error);
    if (error || size == 0) throw YouTubeAudioPlaybackConverterError::conversionFailed(std::string(emptyOutputMessage));
    if (std::rename(temporaryOutput.c_str(), output.c_str()) != 0) {
        const int code = errno;
        throw YouTubeAudioPlaybackConverterError::conversionFailed(std::string(commitFailedPrefix) +
                                                                   std::generic_category().message(code));
    }
    removeTemporary.keep();
    return output.string();
}

}  // namespace tolvane
