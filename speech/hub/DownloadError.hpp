#pragma once
// Every failure of listing, fetching, downloading, verifying and offline
// mode of the model hub, each with one complete English sentence.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sonarith {

class DownloadError final : public tolvane::Error {
public:
    enum class Case {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
        redownloadFailed,
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {rateLimited, "rateLimited"},
            {downloadFailed, "downloadFailed"},
            {modelNotFound, "modelNotFound"},
            {htmlErrorResponse, "htmlErrorResponse"},
            {invalidArtifact, "invalidArtifact"},
            {stalled, "stalled"},
            {networkDisabled, "networkDisabled"},
            {modelMissing, "modelMissing"},
            {invalidResponse, "invalidResponse"},
            {redownloadFailed, "redownloadFailed"},
        });
    }

    // The hub answered 429 or 503.
    static DownloadError rateLimited(int statusCode, std::string message);
    // A transfer failed; `underlying` is usually an "HTTP" domain error with the status.
    static DownloadError downloadFailed(std::string path, std::shared_ptr<const tolvane::Error> underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();
    // A model set failed to load (`loadError`, its description) and the fresh
    // copy meant to replace it could not be downloaded (`downloadError`); the
    // set on disk was kept.
    static DownloadError redownloadFailed(std::string repo, std::string loadError,
                                          std::shared_ptr<const tolvane::Error> downloadError);

    [[nodiscard]] Case kind() const { return case_; }
    [[nodiscard]] int statusCode() const { return statusCode_; }
    // The message of `rateLimited`.
    [[nodiscard]] const std::string& message() const { return text_; }
    // The path of `downloadFailed`, `modelNotFound`, `htmlErrorResponse`,
    // `invalidArtifact` and `stalled`.
    [[nodiscard]] const std::string& path() const { return path_; }
    // The load failure of `redownloadFailed`; its download failure is `underlying`.
    [[nodiscard]] const std::string& loadError() const { return text_; }
    [[nodiscard]] const std::shared_ptr<const tolvane::Error>& underlying() const { return underlying_; }
    [[nodiscard]] const std::string& snippet() const { return text_; }
    [[nodiscard]] const std::string& reason() const { return text_; }
    [[nodiscard]] double window() const { return window_; }
    [[nodiscard]] const std::string& operation() const { return text_; }
    // The folder name of `modelMissing` and `redownloadFailed`.
    [[nodiscard]] const std::string& repo() const { return path_; }
    [[nodiscard]] const std::vector<std::string>& missing() const { return missing_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DownloadError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    explicit DownloadError(Case c) : case_(c) {}

    Case case_;
    int statusCode_ = 0;
    std::string path_;
    std::string text_;
    double window_ = 0;
    std::vector<std::string> missing_;
    std::shared_ptr<const tolvane::Error> underlying_;
};

}  // namespace sonarith
