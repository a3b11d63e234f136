#pragma once
// Still images (JPEG, PNG, WebP, …) decoded through FFmpeg's image decoders,
// for thumbnails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// Pixels in rows from the top, four bytes (red, green, blue, alpha) each.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const DecodedImage&) const = default;
};

class ImageDecoder {
public:
    // The file's first picture, turned and mirrored as its EXIF orientation
    // says (a phone photo stored sideways comes out upright), scaled down
    // (never up) so that its longer side is at most `maxPixelSize` (at least
    // 1), keeping its proportions.
    // None when the file cannot be read as a still image: audio and video
    // files are not images.
    static std::optional<DecodedImage> thumbnail(const std::filesystem::path& path, int maxPixelSize);
};

}  // namespace platform
