#include "core/media/ThumbnailCacheService.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/media/BinaryBootstrap.hpp"
#include "platform/audio/ImageDecoder.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/URL.hpp"
#include "platform/process/ChildProcess.hpp"

#include <algorithm>
#include <span>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

const platform::Logger& thumbnailCacheServiceLogger() {
    static const platform::Logger instance("com.tolvane", "ThumbnailCache");
    return instance;
}

void writeThumbnail(const fs::path& path, std::span<const std::uint8_t> data) {
    // Written through a temporary file and renamed, so that a crash never
    // leaves a cut-off picture that later calls would take as cached.
    platform::replaceItem(path, data);
}

}  // namespace

std::string ThumbnailError::description() const {
    switch (kind_) {
        case Kind::invalidURL: return "Invalid thumbnail URL";
        case Kind::downloadFailed: return "Failed to download thumbnail";
        case Kind::ffmpegNotFound: return "FFmpeg not found for frame extraction";
        case Kind::extractionFailed: return "Failed to extract video frame";
        case Kind::emptyData: return "Embedded thumbnail data is empty";
    }
    return {};
}

ThumbnailCacheService::ThumbnailCacheService(fs::path cacheDir) : cacheDir_(std::move(cacheDir)) {}

ThumbnailCacheService& ThumbnailCacheService::shared() {
    static ThumbnailCacheService instance;
    return instance;
}

fs::path ThumbnailCacheService::cacheDir() const { return cacheDir_ ? *cacheDir_ : fs::path(AppPaths::thumbnailsDir()); }

fs::path ThumbnailCacheService::thumbnailPath(const UUID& id) const { return cacheDir() / (id.uuidString() + ".jpg"); }

std::vector<std::string> ThumbnailCacheService::frameExtractionArguments(std::string_view source,
                                                                         const fs::path& output) {
    return {"-i", std::string(source), "-vframes", "1", "-q:v", "2", "-y", output.string()};
}

void ThumbnailCacheService::ensureCacheDir() const {
    const fs::path folder = cacheDir();
    std::error_code error;
    if (fs::exists(folder, error)) return;
    platform::createDirectories(folder);
}

std::optional<fs::path> ThumbnailCacheService::cachedThumbnail(const UUID& id) {
    const fs::path path = thumbnailPath(id);
    std::error_code error;
    if (fs::exists(path, error)) return path;
    return std::nullopt;
}

fs::path ThumbnailCacheService::cacheThumbnailData(const std::vector<std::uint8_t>& data, const UUID& id) {
    if (auto cached = cachedThumbnail(id)) return *cached;
    if (data.empty()) throw ThumbnailError(ThumbnailError::Kind::emptyData);
    ensureCacheDir();
    const fs::path path = thumbnailPath(id);
    writeThumbnail(path, data);
    thumbnailCacheServiceLogger().debug("Cached embedded thumbnail", {{"id", id.uuidString()}});
    return path;
}

fs::path ThumbnailCacheService::downloadThumbnail(std::string_view url, const UUID& id, std::stop_token stopToken) {
    if (auto cached = cachedThumbnail(id)) return *cached;
    const auto parsed = platform::URL::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
        throw ThumbnailError(ThumbnailError::Kind::invalidURL);
    }
    ensureCacheDir();
    platform::HttpRequest request;
    request.url = parsed->string();
    const platform::HttpResponse response = platform::HttpClient::shared().send(request, std::move(stopToken));
    if (!response.isSuccess()) throw ThumbnailError(ThumbnailError::Kind::downloadFailed);
    const fs::path path = thumbnailPath(id);
    writeThumbnail(path, response.body);
    thumbnailCacheServiceLogger().debug("Cached thumbnail", {{"id", id.uuidString()}});
    return path;
}

fs::path ThumbnailCacheService::extractVideoFrame(std::string_view source, const UUID& id) {
    if (auto cached = cachedThumbnail(id)) return *cached;
    const auto ffmpeg = BinaryBootstrap::resolveRuntimeFFmpegPath(AppPaths::bundledFFmpegPath(), processEnvironment());
    if (!ffmpeg) throw ThumbnailError(ThumbnailError::Kind::ffmpegNotFound);
    ensureCacheDir();
    const fs::path path = thumbnailPath(id);

    platform::ProcessConfiguration configuration;
    configuration.executable = *ffmpeg;
    configuration.arguments = frameExtractionArguments(source, path);
    // FFmpeg reads keys from standard input unless told not to; it gets none,
    // so that it never takes input meant for this program.
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::null();
    configuration.standardError = platform::ProcessOutput::null();
    platform::ChildProcess child(configuration);
    // One frame of a local file: no time limit, and the caller's cancellation
    // does not stop it.
    child.wait();
    std::error_code error;
    if (child.exitStatus() != 0 || !fs::exists(path, error)) throw ThumbnailError(ThumbnailError::Kind::extractionFailed);
    return path;
}

void ThumbnailCacheService::deleteThumbnail(const UUID& id) {
    std::error_code ignored;
    fs::remove(thumbnailPath(id), ignored);
}

std::optional<platform::DecodedImage> ThumbnailImageDecoder::image(const fs::path& file, int maxPixelSize) {
    return platform::ImageDecoder::thumbnail(file, std::max(maxPixelSize, 1));
}

}  // namespace tolvane
