#pragma once
// The failures of a media-link download. Each description is a complete
// user-facing sentence; `downloadFailed` carries one short line (yt-dlp's
// error output reduced and scrubbed, or a fixed text).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>
#include <string_view>

namespace tolvane {

class YouTubeDownloadError final : public Error {
public:
    enum class Kind { downloadFailed, invalidURL, videoNotFound, blockedByYouTube, ytDlpNotFound, timedOut };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {downloadFailed, "downloadFailed"},
            {invalidURL, "invalidURL"},
            {videoNotFound, "videoNotFound"},
            {blockedByYouTube, "blockedByYouTube"},
            {ytDlpNotFound, "ytDlpNotFound"},
            {timedOut, "timedOut"},
        });
    }

    static YouTubeDownloadError downloadFailed(std::string message) {
        return {Kind::downloadFailed, std::move(message)};
    }
    static YouTubeDownloadError invalidURL() { return {Kind::invalidURL, {}}; }
    static YouTubeDownloadError videoNotFound() { return {Kind::videoNotFound, {}}; }
    static YouTubeDownloadError blockedByYouTube() { return {Kind::blockedByYouTube, {}}; }
    static YouTubeDownloadError ytDlpNotFound() { return {Kind::ytDlpNotFound, {}}; }
    static YouTubeDownloadError timedOut() { return {Kind::timedOut, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The payload of `downloadFailed`; empty for the other cases.
    [[nodiscard]] const std::string& message() const { return message_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "YouTubeDownloadError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    YouTubeDownloadError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace tolvane
