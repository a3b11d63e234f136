#pragma once
// Lists the audio tracks of a media file by letting FFmpeg open it and
// describe its input streams without decoding anything, and reading the
// audio stream lines out of FFmpeg's diagnostics.

#include "core/media/AudioTrackDescriptor.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class AudioTrackProbing {
public:
    virtual ~AudioTrackProbing() = default;
    // The file's audio tracks in listing order, possibly none.
    virtual std::vector<AudioTrackDescriptor> tracks(const std::filesystem::path& file, std::stop_token stopToken) = 0;
};

class FFmpegAudioTrackProbe final : public AudioTrackProbing {
public:
    // What one probe run gave: FFmpeg's standard error and its exit status
    // (the signal number when a signal ended it).
    struct ProbeResult {
        std::string output;
        int terminationStatus = 0;
        bool operator==(const ProbeResult&) const = default;
    };
    using RunProbe = std::function<ProbeResult(const std::filesystem::path& file, std::stop_token stopToken)>;

    // The longest run of one probe.
    static constexpr std::chrono::seconds probeTimeLimit{30};
    static constexpr std::string_view timedOutMessage = "Audio-track discovery timed out";

    // Runs FFmpeg (`runFFmpegProbe`).
    FFmpegAudioTrackProbe();
    explicit FFmpegAudioTrackProbe(RunProbe runProbe);

    // Throws `AudioProcessorError::conversionFailed` with the tail of FFmpeg's
    // output when it exits with a non-zero status, or with the
    // FFmpeg-unavailable text when there is no FFmpeg; `CancellationError`
    // on a stop request (the child is stopped first).
    std::vector<AudioTrackDescriptor> tracks(const std::filesystem::path& file, std::stop_token stopToken) override;

    // Runs "ffmpeg -hide_banner -nostdin -i <file> -c copy -t 0 -f null -"
    // with the located FFmpeg, once more with the one on the widened search
    // path when the output names a dynamic-loader failure. The diagnostics go
    // through a log file in the scratch folder that is always removed.
    static ProbeResult runFFmpegProbe(const std::filesystem::path& file, std::stop_token stopToken);

    // The audio streams of input 0 in FFmpeg's stream listing, which ends at
    // a line "Stream mapping:" or one beginning "Output #".
    [[nodiscard]] static std::vector<AudioTrackDescriptor> parseTracks(std::string_view output);

private:
    RunProbe runProbe_;
};

}  // namespace tolvane
