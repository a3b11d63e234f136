#pragma once
// Descriptive metadata of a media file: tags and attached pictures, and the
// playing time.
//
// FFmpeg names tags in its own generic way ("title", "album_artist"); this
// layer gives every item back the key its format stores (ID3 frame ids such as
// "TIT2", iTunes atoms such as "©nam", QuickTime "com.apple.quicktime.*"
// keys), the key space of that format and, where the key has one, the common
// format-independent key ("title", "artist", "albumName", "artwork", ...).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MediaMetadataItem {
    std::optional<std::string> commonKey;  // "title", "artist", "artwork", ...
    std::string keySpace;                  // "org.id3", "itsk", "mdta", "comn"
    std::string key;                       // "TIT2", "©nam", "com.apple.quicktime.title", ...
    std::optional<std::string> stringValue;
    std::optional<std::vector<std::uint8_t>> dataValue;  // attached pictures

    // keySpace + "/" + key.
    [[nodiscard]] std::string identifier() const { return keySpace + "/" + key; }
    bool operator==(const MediaMetadataItem&) const = default;
};

struct MediaMetadataInfo {
    std::optional<double> durationSeconds;  // absent when unknown
    std::vector<MediaMetadataItem> commonItems;  // items that have a common key
    std::vector<MediaMetadataItem> items;        // every item of every format
};

class MediaMetadataReader {
public:
    // The metadata of a media file, or absent when it cannot be opened as media.
    static std::optional<MediaMetadataInfo> read(const std::filesystem::path& path);
};

}  // namespace platform
