#pragma once
// A direct media link a player can stream, for a video page link: yt-dlp is
// asked for the best single file holding both video and audio ("-f b
// --get-url"). Answers are kept in one process-wide cache for two hours per
// video, keyed by the video identifier (so a short link and a watch link of
// one video share an entry) or, for other links, by the whole link; a fresh
// entry is served without starting yt-dlp.
//
//     VideoStreamService service;
//     platform::URL stream = service.streamURL("https://youtu.be/AbC_dEf-123", stopToken);
//
// Only an installed yt-dlp is used (the managed copy, the distribution's, or
// one in "/opt/homebrew/bin" or "/usr/local/bin"); nothing is installed or
// updated here. Instances hold no mutable state and may be used from any
// thread; each cache read, store and removal is atomic, and the lock is never
// held while yt-dlp runs, so two concurrent misses for one video both run it.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/URL.hpp"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvane {

class VideoStreamError final : public Error {
public:
    enum class Kind { extractionFailed, ytDlpNotFound, invalidStreamURL };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {extractionFailed, "extractionFailed"},
            {ytDlpNotFound, "ytDlpNotFound"},
            {invalidStreamURL, "invalidStreamURL"},
        });
    }

    static VideoStreamError extractionFailed(std::string reason) { return {Kind::extractionFailed, std::move(reason)}; }
    static VideoStreamError ytDlpNotFound() { return {Kind::ytDlpNotFound, {}}; }
    static VideoStreamError invalidStreamURL() { return {Kind::invalidStreamURL, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The payload of `extractionFailed`.
    [[nodiscard]] const std::string& reason() const { return reason_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "VideoStreamError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    VideoStreamError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_;
    std::string reason_;
};

class VideoStreamService final {
public:
    using Seconds = std::chrono::duration<double>;

    static constexpr std::chrono::seconds timeToLive{7200};
    // How many characters of yt-dlp's redacted error output a reason keeps.
    static constexpr std::size_t errorTextLimit = 512;

    struct Options {
        // The wall clock that dates cache entries.
        std::function<Date()> now;
        // The longest yt-dlp run.
        Seconds timeLimit{30};
    };

    VideoStreamService();
    explicit VideoStreamService(Options options);

    // The stream link: from the cache while its entry is fresh, else from a
    // new yt-dlp run whose answer is then cached. Throws `VideoStreamError`,
    // `CancellationError` (the run is stopped first) or a launch error. A
    // failure stores nothing and leaves a stale entry in place.
    [[nodiscard]] platform::URL streamURL(std::string_view link, std::stop_token stopToken = {});
    // Removes the link's cache entry, if any.
    void invalidateCache(std::string_view link);

private:
    [[nodiscard]] platform::URL extractStreamURL(const std::string& link, std::stop_token stopToken);
    [[nodiscard]] static std::string resolveYtDlpPath();

    Options options_;
    platform::Logger logger_;
};

}  // namespace tolvane
