#pragma once
// At most one small picture per saved transcription: the file "<ID>.jpg"
// (the identifier's upper-case text) in the thumbnails folder. A picture comes
// from embedded artwork bytes, a remote thumbnail link or the first frame of
// a local video; every maker first looks for a cached picture and returns it
// untouched, so the first source that succeeds wins.
//
// The service has no mutable state and may be used from any thread. The file
// system is the only shared state: two makers for the same identifier may both
// write, and the later write wins.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct DecodedImage;
}

namespace tolvane {

class ThumbnailError final : public Error {
public:
    enum class Kind { invalidURL, downloadFailed, ffmpegNotFound, extractionFailed, emptyData };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {invalidURL, "invalidURL"},
            {downloadFailed, "downloadFailed"},
            {ffmpegNotFound, "ffmpegNotFound"},
            {extractionFailed, "extractionFailed"},
            {emptyData, "emptyData"},
        });
    }

    explicit ThumbnailError(Kind kind) : kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "ThumbnailError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    Kind kind_;
};

class ThumbnailCaching {
public:
    virtual ~ThumbnailCaching() = default;
    // The cached picture's path, when there is one.
    [[nodiscard]] virtual std::optional<std::filesystem::path> cachedThumbnail(const UUID& id) = 0;
    // Stores embedded artwork bytes as they are.
    virtual std::filesystem::path cacheThumbnailData(const std::vector<std::uint8_t>& data, const UUID& id) = 0;
    // Downloads the picture at an http or https link and stores it as received.
    virtual std::filesystem::path downloadThumbnail(std::string_view url, const UUID& id,
                                                    std::stop_token stopToken) = 0;
    // Takes the first frame of a local video file with FFmpeg.
    virtual std::filesystem::path extractVideoFrame(std::string_view source, const UUID& id) = 0;
    // Removes the picture; reports nothing, also when there is none.
    virtual void deleteThumbnail(const UUID& id) = 0;
};

class ThumbnailCacheService final : public ThumbnailCaching {
public:
    // Keeps the folder; touches nothing on disk.
    explicit ThumbnailCacheService(std::filesystem::path cacheDir);

    // The process-wide cache over the thumbnails folder of `AppPaths`, which
    // it works out at each use, as `AppPaths` does.
    static ThumbnailCacheService& shared();

    [[nodiscard]] std::filesystem::path cacheDir() const;
    // `<cacheDir>/<ID>.jpg`.
    [[nodiscard]] std::filesystem::path thumbnailPath(const UUID& id) const;

    // FFmpeg's arguments for a frame: "-i", source, "-vframes", "1", "-q:v",
    // "2", "-y", output.
    [[nodiscard]] static std::vector<std::string> frameExtractionArguments(std::string_view source,
                                                                           const std::filesystem::path& output);

    [[nodiscard]] std::optional<std::filesystem::path> cachedThumbnail(const UUID& id) override;
    // Throws `emptyData` for empty bytes (nothing is created); a write failure
    // is the file system's error.
    std::filesystem::path cacheThumbnailData(const std::vector<std::uint8_t>& data, const UUID& id) override;
    // Throws `invalidURL` for a text that is not an http or https link,
    // `downloadFailed` for a status outside 200–299 (nothing is written), the
    // transport's error unchanged, and `CancellationError` on a stop request.
    std::filesystem::path downloadThumbnail(std::string_view url, const UUID& id, std::stop_token stopToken) override;
    // Runs FFmpeg once and waits for it without a time limit. Throws
    // `ffmpegNotFound` when no FFmpeg is located, the start error when it
    // cannot start, and `extractionFailed` for a non-zero exit or no file.
    std::filesystem::path extractVideoFrame(std::string_view source, const UUID& id) override;
    void deleteThumbnail(const UUID& id) override;

private:
    ThumbnailCacheService() = default;
    void ensureCacheDir() const;

    // None: the thumbnails folder of `AppPaths` at each use.
    std::optional<std::filesystem::path> cacheDir_;
};

// Display-sized pictures of thumbnail files.
namespace ThumbnailImageDecoder {
// The file's picture, scaled down so that its longer side is at most
// `maxPixelSize` (a size below 1 counts as 1); none when the file is not an
// image.
[[nodiscard]] std::optional<platform::DecodedImage> image(const std::filesystem::path& file, int maxPixelSize);
}  // namespace ThumbnailImageDecoder

}  // namespace tolvane
