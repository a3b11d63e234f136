#pragma once
// Descriptive metadata embedded in a local audio or video file: title,
// author, description, cover artwork and playing time. Reading never fails:
// every problem gives absent fields.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct MediaMetadata {
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> description;
    // The embedded picture as stored (image bytes, not decoded).
    std::optional<std::vector<std::uint8_t>> artworkData;
    // Playing time in whole milliseconds.
    std::optional<std::int64_t> durationMs;

    MediaMetadata() = default;
    // Trims the texts of white space and line breaks; a text left empty is
    // stored as absent. Artwork and duration are stored as given.
    MediaMetadata(std::optional<std::string> title, std::optional<std::string> author,
                  std::optional<std::string> description, std::optional<std::vector<std::uint8_t>> artworkData,
                  std::optional<std::int64_t> durationMs);

    // All fields absent.
    static const MediaMetadata empty;

    bool operator==(const MediaMetadata&) const = default;
};

class MediaMetadataExtracting {
public:
    virtual ~MediaMetadataExtracting() = default;
    // Never throws; a value the file does not carry is absent.
    [[nodiscard]] virtual MediaMetadata metadata(const std::filesystem::path& file) = 0;
};

// Reads the metadata through the media-file layer. Common (format
// independent) items come before the format's own items, so a common title
// wins; each field takes the first matching item with a non-blank value, the
// artwork the first matching item with at least one byte.
class AVMediaMetadataExtractor final : public MediaMetadataExtracting {
public:
    // The keys matched, all lower case, against an item's common key, its
    // identifier ("keyspace/key") or a piece of it, or its key.
    static const std::vector<std::string>& titleKeys();
    static const std::vector<std::string>& authorKeys();
    static const std::vector<std::string>& descriptionKeys();
    static const std::vector<std::string>& artworkKeys();

    // A duration of seconds as whole milliseconds, halves away from zero;
    // none when not finite, not above 0 or too long for 64 bits.
    [[nodiscard]] static std::optional<std::int64_t> durationMs(std::optional<double> seconds);

    [[nodiscard]] MediaMetadata metadata(const std::filesystem::path& file) override;
};

}  // namespace tolvane
