#include "speech/hub/DownloadError.hpp"

#include <cmath>
#include <string_view>

namespace sonarith {

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    DownloadError e(Case::rateLimited);
    e.statusCode_ = statusCode;
    e.text_ = std::move(message);
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path, std::shared_ptr<const tolvane::Error> underlying) {
    DownloadError e(Case::downloadFailed);
    e.path_ = std::move(path);
    e.underlying_ = std::move(underlying);
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Case::modelNotFound);
    e.path_ = std::move(path);
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError e(Case::htmlErrorResponse);
    e.path_ = std::move(path);
    e.text_ = std::move(snippet);
    return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Case::invalidArtifact);
    e.path_ = std::move(path);
    e.text_ = std::move(reason);
    return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError e(Case::stalled);
    e.path_ = std::move(path);
    e.window_ = window;
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Case::networkDisabled);
    e.text_ = std::move(operation);
    return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    DownloadError e(Case::modelMissing);
    e.path_ = std::move(repo);
    e.missing_ = std::move(missing);
    return e;
}

DownloadError DownloadError::invalidResponse() { return DownloadError(Case::invalidResponse); }

DownloadError DownloadError::redownloadFailed(std::string repo, std::string loadError,
                                              std::shared_ptr<const tolvane::Error> downloadError) {
    DownloadError e(Case::redownloadFailed);
    e.path_ = std::move(repo);
    e.text_ = std::move(loadError);
    e.underlying_ = std::move(downloadError);
    return e;
}

namespace {

// `text` ending as a sentence: a full stop added unless it ends with one.
std::string asDownloadErrorSentence(std::string text) {
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
    return text;
}

}  // namespace

std::string DownloadError::description() const {
    switch (case_) {
        case Case::rateLimited:
            return "Hugging Face rate limit encountered: " + text_;
        case Case::downloadFailed:
            return "Failed to download " + path_ + ": " + (underlying_ ? underlying_->description() : std::string());
        case Case::modelNotFound:
            return "Model file not found: " + path_;
        case Case::htmlErrorResponse:
            return "HuggingFace returned HTML instead of JSON for " + path_ + " (rate limit or server issue): " + text_;
        case Case::invalidArtifact:
            return "Downloaded artifact for " + path_ + " is invalid (" + text_ + "); refusing to cache it.";
        case Case::stalled: {
            // The window in whole seconds, fraction dropped.
            const double whole = std::trunc(window_);
            const long long seconds = std::isfinite(whole) ? static_cast<long long>(whole) : 0;
            return "Download of " + path_ + " stalled (no meaningful progress for " + std::to_string(seconds) +
                   "s); cancelled for retry.";
        }
        case Case::networkDisabled:
            return "Sonarith offline mode: " + text_ + " blocked";
        case Case::modelMissing: {
            std::string joined;
            for (std::size_t i = 0; i < missing_.size(); ++i) {
                if (i > 0) {
                    joined += ", ";
                }
                joined += missing_[i];
            }
            return "Sonarith offline mode: required models missing for " + path_ + ": " + joined;
        }
        case Case::invalidResponse:
            return "Received an invalid response from Hugging Face.";
        case Case::redownloadFailed:
            return "The " + path_ + " models could not be loaded, and a fresh copy could not be downloaded; the " +
                   "existing files were kept. Loading: " + asDownloadErrorSentence(text_) + " Downloading: " +
                   asDownloadErrorSentence(underlying_ ? underlying_->description() : std::string());
    }
    return {};
}

}  // namespace sonarith
