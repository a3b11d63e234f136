#pragma once
// Turns a media file, or one embedded audio track of it, into a speech-ready
// WAV file (16 kHz, mono, 32-bit float) in the per-user scratch folder, and
// mixes a meeting's recorded sources into one AAC file, by running FFmpeg.
//
//     AudioFileConverter converter;
//     std::filesystem::path wav = converter.convert(input, std::nullopt, stopToken);
//     ...                                   // the caller removes `wav` when done
//
// Every path handed to FFmpeg is absolute, so no file name can be read as an
// option. FFmpeg runs without its banner and reports errors only, so the end
// of its error output, which a failure's message carries, is the reason it
// gave ("Invalid data found when processing input", "moov atom not found",
// "Permission denied"). FFmpeg's standard error goes to a log file beside the output; the
// log is always removed, and the output is removed on every failure,
// time-out or cancellation (also when the cancellation arrives after FFmpeg
// has finished). A run that FFmpeg fails because the dynamic loader could
// not start it is tried once more with the "ffmpeg" on the widened search
// path. Calls may run concurrently: every run uses fresh UUID names.

#include "core/capture/MeetingSourceAlignment.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The seam through which media files become speech-ready WAV files and
// meeting sources are mixed. Failures are `AudioProcessorError`s; a stop
// request ends a call with `CancellationError`.
class AudioFileConverting {
public:
    virtual ~AudioFileConverting() = default;

    // A new WAV file made from the whole file; the caller owns it.
    virtual std::filesystem::path convert(const std::filesystem::path& file, std::stop_token stopToken) = 0;
    // The same for one audio track (0-based among the file's audio streams).
    // Without a track this is `convert(file, stopToken)`; a converter that
    // cannot pick a track fails with `conversionFailed`.
    virtual std::filesystem::path convert(const std::filesystem::path& file,
                                          std::optional<std::int64_t> audioTrackOrdinal, std::stop_token stopToken);
    // How far a conversion is, from 0 to 1; called on the converting thread.
    using ConversionProgress = std::function<void(double fraction)>;
    // The same, reporting how far the conversion is where the converter can
    // tell; the default reports nothing.
    virtual std::filesystem::path convert(const std::filesystem::path& file,
                                          std::optional<std::int64_t> audioTrackOrdinal,
                                          const ConversionProgress& onProgress, std::stop_token stopToken);
    // Mixes the inputs into an AAC file at `output`, replacing what is there.
    // With two inputs the first is the microphone, the second the computer's
    // audio, placed at their start offsets in `sourceAlignment`.
    virtual void mixToM4A(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                          const std::optional<MeetingSourceAlignment>& sourceAlignment,
                          std::stop_token stopToken) = 0;

    static constexpr std::string_view trackSelectionUnsupportedMessage =
        "This audio converter cannot select an embedded audio track.";
};

class AudioFileConverter final : public AudioFileConverting {
public:
    // The longest run of one FFmpeg conversion or mix.
    static constexpr std::chrono::seconds conversionTimeLimit{600};
    // How much of FFmpeg's error output a message keeps.
    static constexpr std::ptrdiff_t errorTailLimit = 480;

    static constexpr std::string_view ffmpegUnavailableMessage =
        "FFmpeg is unavailable for this runtime. Reinstall Tolvane, or for `scripts/run` set "
        "`TOLVANE_FFMPEG_PATH` or ensure `ffmpeg` is in PATH.";
    static constexpr std::string_view negativeTrackMessage = "Audio-track number must be positive.";
    static constexpr std::string_view noMixInputsMessage = "No audio files to mix";
    static constexpr std::string_view timedOutMessage = "FFmpeg conversion timed out";
    static constexpr std::string_view unknownErrorMessage = "Unknown error";

    // Lower-case extensions without the dot.
    static const std::set<std::string, std::less<>>& supportedAudioExtensions();
    static const std::set<std::string, std::less<>>& supportedVideoExtensions();
    static const std::set<std::string, std::less<>>& supportedExtensions();
    // Whether the lower-cased extension (without the dot) is supported.
    [[nodiscard]] static bool isSupported(std::string_view extension);
    // The file's extension, lower-cased and without the dot; empty when none.
    [[nodiscard]] static std::string lowercasedExtension(const std::filesystem::path& file);

    // Error output shortened for a message: trimmed of white space and line
    // breaks; "..." and the last `limit` characters when longer; "Unknown
    // error" when nothing is left or `limit` is below 1.
    [[nodiscard]] static std::string tailForError(std::string_view text, std::ptrdiff_t limit);

    // "-hide_banner -loglevel error -nostdin -i <input> [-map 0:a:<track>] -ar 16000 -ac 1 -f wav -acodec
    // pcm_f32le -y <output>".
    [[nodiscard]] static std::vector<std::string> ffmpegArguments(const std::string& inputPath,
                                                                  const std::string& outputPath,
                                                                  std::optional<std::int64_t> audioTrackOrdinal);
    // "-hide_banner -loglevel error -nostdin", the inputs, the mix, "-y <output>".
    // One input is re-encoded alone; two are placed on separate stereo
    // channels at their start offsets; three or more are summed.
    [[nodiscard]] static std::vector<std::string> ffmpegMixArguments(
        const std::vector<std::string>& inputPaths, const std::string& outputPath,
        const std::optional<MeetingSourceAlignment>& sourceAlignment);
    // The filter that puts the microphone on the left and the computer's
    // audio on the right, each delayed by its offset, summed without
    // normalisation.
    [[nodiscard]] static std::string dualSourceMixFilter(std::int64_t microphoneDelayMs, std::int64_t systemDelayMs);

    // The scratch folder of the converted files, created private when missing.
    static std::filesystem::path ensureTempDir();

    std::filesystem::path convert(const std::filesystem::path& file, std::stop_token stopToken) override;
    std::filesystem::path convert(const std::filesystem::path& file, std::optional<std::int64_t> audioTrackOrdinal,
                                  std::stop_token stopToken) override;
    // Reports progress for a file of at least `progressMinimumDuration`
    // whose playing time is known: FFmpeg writes its position with
    // "-progress pipe:1" about twice a second, and each whole percent it
    // passes is reported once (the last report is 1 once FFmpeg ends).
    std::filesystem::path convert(const std::filesystem::path& file, std::optional<std::int64_t> audioTrackOrdinal,
                                  const ConversionProgress& onProgress, std::stop_token stopToken) override;

    // Shorter files convert in a moment and report no progress.
    static constexpr std::chrono::seconds progressMinimumDuration{60};

    // Follows FFmpeg's "-progress" output line by line ("out_time_us=<µs>",
    // "progress=continue|end") against the input's playing time, reporting
    // each new whole percent.
    class ProgressReader {
    public:
        ProgressReader(double durationSeconds, ConversionProgress onProgress);
        void line(std::string_view text);

    private:
        double durationSeconds_;
        ConversionProgress onProgress_;
        int lastPercent_ = 0;
    };
    void mixToM4A(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                  const std::optional<MeetingSourceAlignment>& sourceAlignment, std::stop_token stopToken) override;
};

}  // namespace tolvane
