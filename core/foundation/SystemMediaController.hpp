#pragma once
// Pauses whatever another application is playing while the user dictates, and
// resumes it afterwards only when the same session is still the one playing.
//
// On Linux the now-playing state and the play/pause commands go through MPRIS
// with the `playerctl` program (an argument vector, never a shell), one short
// child process per reading, killed when it overruns its time limit. Without a
// session bus or a player the reading is unavailable. The controller keeps no
// state between a pause and a resume: the token carries the paused session.
//
// Every decision is written to the system log and as one line to the audio
// capture diagnostics log, tagged with the current capture correlation.

#include "base/UUID.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvane {

struct MediaPauseToken {
    UUID id;
    std::optional<std::int32_t> processIdentifier;  // only when above 0
    std::optional<std::string> bundleIdentifier;    // only when not empty
    bool operator==(const MediaPauseToken&) const = default;
};

struct SystemMediaSnapshot {
    bool isPlaying = false;
    std::optional<std::int32_t> processIdentifier;
    std::optional<std::string> bundleIdentifier;

    // Whether this reading shows the session a token paused.
    [[nodiscard]] bool matches(const MediaPauseToken& token) const;
    bool operator==(const SystemMediaSnapshot&) const = default;
};

class SystemMediaControlling {
public:
    virtual ~SystemMediaControlling() = default;
    // The token of the paused session, or none when nothing was paused.
    virtual std::optional<MediaPauseToken> pauseIfPlaying(std::stop_token stop = {}) = 0;
    virtual void resume(const MediaPauseToken& token, std::stop_token stop = {}) = 0;
};

// Command numbers.
inline constexpr std::int32_t mediaCommandPlay = 0;
inline constexpr std::int32_t mediaCommandPause = 1;

// Reads the now-playing state through the helper program.
namespace NowPlayingSnapshotReader {
// The helper's JSON object: keys "available", "playing", "status",
// "playbackRate", "processIdentifier", "bundleIdentifier", all optional. None
// for text that is not such an object or reports "available" false.
[[nodiscard]] std::optional<SystemMediaSnapshot> decode(std::string_view bytes);
// Runs the helper with a time limit; none for every failure (cannot start,
// time-out, cancellation, non-zero exit, undecodable output).
[[nodiscard]] std::optional<SystemMediaSnapshot> snapshot(std::chrono::duration<double> timeout,
                                                          std::stop_token stop = {});
}  // namespace NowPlayingSnapshotReader

// Sends play and pause to the current player. The helper is looked up once;
// when it is missing every command answers false.
class MediaCommandSender {
public:
    explicit MediaCommandSender(std::optional<std::filesystem::path> helper = std::nullopt);
    bool send(std::int32_t command);

private:
    std::mutex symbolsLock_;
    std::optional<std::filesystem::path> explicitHelper_;
    std::optional<std::filesystem::path> cachedHelper_;
    bool didLoadSymbols_ = false;
};

class SystemMediaController final : public SystemMediaControlling {
public:
    using SnapshotProvider = std::function<std::optional<SystemMediaSnapshot>(std::stop_token)>;
    using CommandSender = std::function<bool(std::int32_t)>;
    // Receives each diagnostics text: the audio capture diagnostics log's
    // appender, which its builder passes (that log sits above this area).
    using DiagnosticsWriter = std::function<void(std::string_view)>;

    // The real helper with the given snapshot time limit.
    SystemMediaController(std::chrono::duration<double> timeout, DiagnosticsWriter diagnosticsWriter);
    SystemMediaController(SnapshotProvider snapshotProvider, CommandSender commandSender,
                          DiagnosticsWriter diagnosticsWriter);

    std::optional<MediaPauseToken> pauseIfPlaying(std::stop_token stop = {}) override;
    void resume(const MediaPauseToken& token, std::stop_token stop = {}) override;

private:
    SnapshotProvider snapshotProvider_;
    CommandSender commandSender_;
    DiagnosticsWriter diagnosticsWriter_;
};


}  // namespace tolvane
