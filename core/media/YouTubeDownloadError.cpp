#include "core/media/YouTubeDownloadError.hpp"

namespace tolvane {

std::string YouTubeDownloadError::description() const {
    switch (kind_) {
    case Kind::downloadFailed: return "Download failed: " + message_;
    case Kind::invalidURL: return "Not a valid media URL";
    case Kind::videoNotFound: return "Video not found, private, or unavailable";
    case Kind::blockedByYouTube:
        return "YouTube blocked this download. Try again later, or drop a local audio or video file instead.";
    case Kind::ytDlpNotFound: return "yt-dlp not found. Run the app once to install dependencies.";
    case Kind::timedOut: return "Download timed out \u2014 the connection may have stalled";
    }
    return {};
}

}  // namespace tolvane
