#pragma once
// Turns downloaded audio that players cannot play (WebM, Ogg, Opus,
// Matroska) into AAC in an M4A file next to it, tagged with a title, an
// artist and a description and, when a thumbnail link is known and can be
// fetched, carrying that picture as cover art. Other files are handed back
// untouched. The input is never changed or removed.
//
//     YouTubeAudioPlaybackConverter converter;
//     std::string playable = converter.convertToPlayableM4AIfNeeded(
//         "/data/youtube-downloads/talk.webm", YouTubeAudioArtifactMetadata("Talk", "Host", {}, {}), stopToken);
//     // "/data/youtube-downloads/talk.m4a"
//
// FFmpeg writes into "<base>.tmp-<UUID>.m4a" beside the output, which is
// renamed over the output at the end; the cover goes to
// "<base>.tmp-<UUID>.thumb-<UUID>.<ext>". Every temporary file is gone when a
// call returns or throws. The converter has no state; calls may run at the
// same time.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Tags written into a converted file.
struct YouTubeAudioArtifactMetadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> description;
    // An image to embed as cover art; never written as a tag.
    std::optional<std::string> thumbnailURL;

    YouTubeAudioArtifactMetadata() = default;
    // Trims each value of white space and line breaks; a value left empty is
    // stored as absent.
    YouTubeAudioArtifactMetadata(std::optional<std::string> title, std::optional<std::string> artist,
                                 std::optional<std::string> description, std::optional<std::string> thumbnailURL);

    // "-metadata" pairs: "title=", then "artist=" and "album_artist=", then
    // "description=" and "comment=", each only for a present field; values
    // unquoted, one argument each.
    [[nodiscard]] std::vector<std::string> ffmpegMetadataArguments() const;

    bool operator==(const YouTubeAudioArtifactMetadata&) const = default;
};

// The converter's failures; each carries its text as payload, which is also
// its description.
class YouTubeAudioPlaybackConverterError final : public Error {
public:
    enum class Kind { ffmpegUnavailable, conversionFailed, sourceMissing };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {ffmpegUnavailable, "ffmpegUnavailable"},
            {conversionFailed, "conversionFailed"},
            {sourceMissing, "sourceMissing"},
        });
    }

    static constexpr std::string_view ffmpegUnavailableMessage = "FFmpeg is unavailable for this runtime.";

    static YouTubeAudioPlaybackConverterError ffmpegUnavailable() {
        return {Kind::ffmpegUnavailable, std::string(ffmpegUnavailableMessage)};
    }
    static YouTubeAudioPlaybackConverterError conversionFailed(std::string reason) {
        return {Kind::conversionFailed, std::move(reason)};
    }
    // Carries the input path.
    static YouTubeAudioPlaybackConverterError sourceMissing(std::string inputPath) {
        return {Kind::sourceMissing, std::move(inputPath)};
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& message() const { return message_; }

    [[nodiscard]] std::string description() const override { return message_; }
    [[nodiscard]] std::string typeName() const override { return "YouTubeAudioPlaybackConverterError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    YouTubeAudioPlaybackConverterError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

class YouTubeAudioPlaybackConverting {
public:
    virtual ~YouTubeAudioPlaybackConverting() = default;
    // The path of a playable file: the input path itself when no conversion
    // is needed, else the converted M4A file. A stop request ends the call
    // with `CancellationError`.
    virtual std::string convertToPlayableM4AIfNeeded(const std::string& inputPath,
                                                     const std::optional<YouTubeAudioArtifactMetadata>& metadata,
                                                     std::stop_token stopToken) = 0;
};

class YouTubeAudioPlaybackConverter final : public YouTubeAudioPlaybackConverting {
public:
    // The longest run of FFmpeg.
    static constexpr std::chrono::seconds conversionTimeLimit{600};
    // The longest wait for the cover image without any bytes arriving.
    static constexpr std::chrono::seconds coverFetchIdleLimit{15};
    // How many characters of FFmpeg's error output a message keeps.
    static constexpr std::ptrdiff_t errorTailLimit = 384;
    static constexpr std::string_view emptyOutputMessage = "FFmpeg produced an empty output file";
    static constexpr std::string_view commitFailedPrefix = "Failed to commit transcoded audio: ";
    static constexpr std::string_view timedOutMessage = "FFmpeg playback conversion timed out";

    // "webm", "weba", "opus", "ogg", "mkv".
    static const std::set<std::string, std::less<>>& unplayableExtensions();
    // Whether the path's lower-cased extension is one of them.
    [[nodiscard]] static bool needsConversion(const std::string& path);

    // "-hide_banner -loglevel error -nostdin -i <input>", then with a cover "-i <cover> -map 0:a:0 -map
    // 1:v:0" or without "-vn", then "-c:a aac -b:a 192k", with a cover "-c:v
    // mjpeg -disposition:v attached_pic", the tags, "-movflags +faststart -y
    // <output>".
    [[nodiscard]] static std::vector<std::string> ffmpegArguments(
        const std::string& inputPath, const std::string& outputPath,
        const std::optional<YouTubeAudioArtifactMetadata>& metadata, const std::optional<std::string>& thumbnailPath);
    // "<folder>/<base>.tmp-<UUID>.<extension>" for the output "<folder>/<base>.<extension>".
    [[nodiscard]] static std::filesystem::path temporaryOutputURL(const std::filesystem::path& output, const UUID& uuid);
    // The cover file's extension for an image link: the extension of the
    // link's path when it is 1 to 10 ASCII letters or digits, else "jpg".
    [[nodiscard]] static std::string thumbnailExtension(std::string_view remoteURL);

    // Throws `sourceMissing` when neither the input nor its M4A sibling
    // exists, `ffmpegUnavailable` when no FFmpeg is located,
    // `conversionFailed` with the tail of FFmpeg's error output (after one
    // retry without the cover when a cover was used), with the empty-output
    // text, the commit text or the time-out text; launch and file-system
    // errors pass through unchanged.
    std::string convertToPlayableM4AIfNeeded(const std::string& inputPath,
                                             const std::optional<YouTubeAudioArtifactMetadata>& metadata,
                                             std::stop_token stopToken) override;
};

}  // namespace tolvane
