#include "core/media/AudioFileConverter.hpp"

#include "base/UUID.hpp"
#include "base/UTF8.hpp"
#include "core/capture/AudioProcessorError.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/media/BinaryBootstrap.hpp"
#include "core/media/ChildProcessWaiter.hpp"
#include "platform/audio/MediaMetadataReader.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <unistd.h>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Removes a file when the scope ends, unless kept; failures are ignored.
class RemoveOnExit {
public:
    explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        if (keep_) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    void keep() { keep_ = true; }

private:
    fs::path path_;
    bool keep_ = false;
};

std::string absolutePathText(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).string();
}

std::string locateFFmpeg() {
    try {
        return BinaryBootstrap::requireRuntimeFFmpegPath();
    } catch (const std::exception&) {
        throw AudioProcessorError::conversionFailed(std::string(AudioFileConverter::ffmpegUnavailableMessage));
    }
}

// The FFmpeg error output kept in a log, as the message of a failed run.
std::string logTail(const fs::path& log) {
    std::string text;
    try {
        text = platform::readFile(log);
    } catch (const std::exception&) {
        return std::string(AudioFileConverter::unknownErrorMessage);
    }
    if (!isValidUTF8(text)) return std::string(AudioFileConverter::unknownErrorMessage);
    return AudioFileConverter::tailForError(text, AudioFileConverter::errorTailLimit);
}

// Runs FFmpeg with standard error going to a fresh log in `tempDir` and
// judges its end: a non-zero status fails with the tail of the log.
// `onOutputLine`, when set, receives FFmpeg's standard output line by line.
void runConversionFFmpeg(const std::string& ffmpegPath, std::vector<std::string> arguments, const fs::path& tempDir,
               std::string_view logPrefix, std::stop_token stopToken,
               platform::ProcessOutput::Callback onOutputLine = {}) {
    const fs::path log = tempDir / (std::string(logPrefix) + UUID().uuidString() + ".log");
    RemoveOnExit removeLog(log);
    platform::ProcessConfiguration configuration;
    configuration.executable = ffmpegPath;
    configuration.arguments = std::move(arguments);
    configuration.standardOutput =
        onOutputLine ? platform::ProcessOutput::lines(std::move(onOutputLine)) : platform::ProcessOutput::null();
    configuration.standardError = platform::ProcessOutput::file(log);
    // Out of the terminal's process group: an interrupt reaches this process,
    // which stops FFmpeg through the stop token, never FFmpeg alone.
    configuration.ownProcessGroup = true;
    platform::ChildProcess child(configuration);
    ChildProcessWaiter::waitForExit(child, AudioFileConverter::conversionTimeLimit,
                                    AudioProcessorError::conversionFailed(std::string(AudioFileConverter::timedOutMessage)),
                                    std::move(stopToken));
    if (child.exitStatus() != 0) throw AudioProcessorError::conversionFailed(logTail(log));
}

// Runs `attempt` with `ffmpegPath`; when FFmpeg failed because the dynamic
// loader could not start it, runs it once more with the "ffmpeg" on the
// widened search path, whose outcome is final.
template <typename Attempt>
auto withDynamicLoaderRetry(const std::string& ffmpegPath, Attempt attempt) {
    std::optional<std::string> retryPath;
    try {
        return attempt(ffmpegPath);
    } catch (const AudioProcessorError& error) {
        if (error.kind() != AudioProcessorError::Kind::conversionFailed ||
            !BinaryBootstrap::isDynamicLoaderFailure(error.message())) {
            throw;
        }
        retryPath = BinaryBootstrap::dynamicLoaderRetryPath(ffmpegPath);
        if (!retryPath) throw;
    }
    return attempt(*retryPath);
}

// The playing time of a file long enough to report conversion progress.
std::optional<double> progressDurationOf(const fs::path& file) {
    const auto info = platform::MediaMetadataReader::read(file);
    if (!info || !info->durationSeconds || !std::isfinite(*info->durationSeconds)) return std::nullopt;
    if (*info->durationSeconds < double(AudioFileConverter::progressMinimumDuration.count())) return std::nullopt;
    return info->durationSeconds;
}

std::int64_t delayOf(const std::optional<MeetingSourceAlignment::Track>& track) {
    return track ? std::max<std::int64_t>(0, track->startOffsetMs) : 0;
}

}  // namespace

fs::path AudioFileConverting::convert(const fs::path& file, std::optional<std::int64_t> audioTrackOrdinal,
                                      std::stop_token stopToken) {
    if (!audioTrackOrdinal) return convert(file, std::move(stopToken));
    throw AudioProcessorError::conversionFailed(std::string(trackSelectionUnsupportedMessage));
}

const std::set<std::string, std::less<>>& AudioFileConverter::supportedAudioExtensions() {
    static const std::set<std::string, std::less<>> extensions = {"mp3", "wav", "m4a", "flac", "ogg", "opus"};
    return extensions;
}

const std::set<std::string, std::less<>>& AudioFileConverter::supportedVideoExtensions() {
    static const std::set<std::string, std::less<>> extensions = {"mp4", "mov", "mkv", "webm", "avi"};
    return extensions;
}

const std::set<std::string, std::less<>>& AudioFileConverter::supportedExtensions() {
    static const std::set<std::string, std::less<>> extensions = [] {
        std::set<std::string, std::less<>> all = supportedAudioExtensions();
        all.insert(supportedVideoExtensions().begin(), supportedVideoExtensions().end());
        return all;
    }();
    return extensions;
}

bool AudioFileConverter::isSupported(std::string_view extension) {
    return supportedExtensions().contains(platform::lowercased(extension));
}

std::string AudioFileConverter::lowercasedExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return platform::lowercased(extension);
}

std::string AudioFileConverter::tailForError(std::string_view text, std::ptrdiff_t limit) {
    if (limit < 1) return std::string(unknownErrorMessage);
    std::string trimmed = platform::trimmed(text);
    if (trimmed.empty()) return std::string(unknownErrorMessage);
    const std::vector<std::size_t> boundaries = platform::graphemeBoundaries(trimmed);
    const std::size_t characters = boundaries.size() - 1;
    if (characters <= static_cast<std::size_t>(limit)) return trimmed;
    return "..." + trimmed.substr(boundaries[characters - static_cast<std::size_t>(limit)]);
}

std::vector<std::string> AudioFileConverter::ffmpegArguments(const std::string& inputPath,
                                                             const std::string& outputPath,
                                                             std::optional<std::int64_t> audioTrackOrdinal) {
    std::vector<std::string> arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", inputPath};
    if (audioTrackOrdinal) {
        arguments.push_back("-map");
        arguments.push_back("0:a:" + std::to_string(*audioTrackOrdinal));
    }
    arguments.insert(arguments.end(),
                     {"-ar", "16000", "-ac", "1", "-f", "wav", "-acodec", "pcm_f32le", "-y", outputPath});
    return arguments;
}

std::vector<std::string> AudioFileConverter::ffmpegMixArguments(
    const std::vector<std::string>& inputPaths, const std::string& outputPath,
    const std::optional<MeetingSourceAlignment>& sourceAlignment) {
    std::vector<std::string> arguments = {"-hide_banner", "-loglevel", "error", "-nostdin"};
    for (const std::string& input : inputPaths) {
        arguments.push_back("-i");
        arguments.push_back(input);
    }
    const std::size_t count = inputPaths.size();
    if (count <= 1) {
        arguments.insert(arguments.end(),
                         {"-map", "0:a:0", "-vn", "-ar", "16000", "-ac", "1", "-c:a", "aac", "-b:a", "64k"});
    } else if (count == 2) {
        const std::int64_t microphoneDelay = sourceAlignment ? delayOf(sourceAlignment->microphone) : 0;
        const std::int64_t systemDelay = sourceAlignment ? delayOf(sourceAlignment->system) : 0;
        arguments.insert(arguments.end(), {"-filter_complex", dualSourceMixFilter(microphoneDelay, systemDelay), "-map",
                                           "[a]", "-ar", "48000", "-ac", "2", "-c:a", "aac", "-b:a", "128k"});
    } else {
        std::string filter;
        for (std::size_t i = 0; i < count; ++i) filter.append("[").append(std::to_string(i)).append(":a]");
        filter += "amix=inputs=" + std::to_string(count) + ":duration=longest:normalize=1";
        arguments.insert(arguments.end(),
                         {"-filter_complex", filter, "-ar", "16000", "-ac", "1", "-c:a", "aac", "-b:a", "64k"});
    }
    arguments.push_back("-y");
    arguments.push_back(outputPath);
    return arguments;
}

std::string AudioFileConverter::dualSourceMixFilter(std::int64_t microphoneDelayMs, std::int64_t systemDelayMs) {
    const std::string m = std::to_string(microphoneDelayMs);
    const std::string s = std::to_string(systemDelayMs);
    return "[0:a]pan=stereo|c0=c0|c1=0*c0,adelay=" + m + "|" + m + "[a0];" +  //
           "[1:a]pan=stereo|c0=0*c0|c1=c0,adelay=" + s + "|" + s + "[a1];" +  //
           "[a0][a1]amix=inputs=2:duration=longest:normalize=0[a]";
}

fs::path AudioFileConverter::ensureTempDir() {
    const fs::path folder(AppPaths::tempDir());
    platform::ensurePrivateDirectory(folder, ::getuid());
    return folder;
}

fs::path AudioFileConverter::convert(const fs::path& file, std::stop_token stopToken) {
    return convert(file, std::nullopt, std::move(stopToken));
}

fs::path AudioFileConverting::convert(const fs::path& file, std::optional<std::int64_t> audioTrackOrdinal,
                                      const ConversionProgress& /*onProgress*/, std::stop_token stopToken) {
    return convert(file, audioTrackOrdinal, std::move(stopToken));
}

AudioFileConverter::ProgressReader::ProgressReader(double durationSeconds, ConversionProgress onProgress)
    : durationSeconds_(durationSeconds), onProgress_(std::move(onProgress)) {}

void AudioFileConverter::ProgressReader::line(std::string_view text) {
    int percent = lastPercent_;
    if (text == "progress=end") {
        percent = 100;
    } else if (text.starts_with("out_time_us=")) {
        const std::string_view value = text.substr(12);
        std::int64_t microseconds = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), microseconds);
        if (error != std::errc() || end != value.data() + value.size() || !(durationSeconds_ > 0)) return;
        const double fraction = double(microseconds) / 1e6 / durationSeconds_;
        percent = int(std::clamp(std::floor(fraction * 100), 0.0, 100.0));
    }
    if (percent <= lastPercent_) return;
    lastPercent_ = percent;
    if (onProgress_) onProgress_(percent / 100.0);
}

fs::path AudioFileConverter::convert(const fs::path& file, std::optional<std::int64_t> audioTrackOrdinal,
                                     std::stop_token stopToken) {
    return convert(file, audioTrackOrdinal, ConversionProgress{}, std::move(stopToken));
}

fs::path AudioFileConverter::convert(const fs::path& file, std::optional<std::int64_t> audioTrackOrdinal,
                                     const ConversionProgress& onProgress, std::stop_token stopToken) {
    const std::string extension = lowercasedExtension(file);
    if (!supportedExtensions().contains(extension)) throw AudioProcessorError::unsupportedFormat(extension);
    const fs::path tempDir = ensureTempDir();
    const std::string ffmpegPath = locateFFmpeg();
    const std::string inputPath = absolutePathText(file);
    const std::optional<double> progressDuration =
        onProgress && !(audioTrackOrdinal && *audioTrackOrdinal < 0) ? progressDurationOf(file) : std::nullopt;

    return withDynamicLoaderRetry(ffmpegPath, [&](const std::string& ffmpeg) {
        if (audioTrackOrdinal && *audioTrackOrdinal < 0) {
            throw AudioProcessorError::conversionFailed(std::string(negativeTrackMessage));
        }
        const fs::path output = tempDir / (UUID().uuidString() + ".wav");
        RemoveOnExit removeOutput(output);
        std::vector<std::string> arguments = ffmpegArguments(inputPath, output.string(), audioTrackOrdinal);
        std::optional<ProgressReader> progress;
        if (progressDuration) {
            progress.emplace(*progressDuration, onProgress);
            // Global options, before the input.
            arguments.insert(arguments.begin() + 4, {"-progress", "pipe:1"});
        }
        platform::ProcessOutput::Callback onOutputLine;
        if (progress) onOutputLine = [&progress](std::string_view line) { progress->line(line); };
        runConversionFFmpeg(ffmpeg, std::move(arguments), tempDir, "ffmpeg-stderr-", stopToken,
                            std::move(onOutputLine));
        removeOutput.keep();
        return output;
    });
}

void AudioFileConverter::mixToM4A(const std::vector<fs::path>& inputs, const fs::path& output,
                                  const std::optional<MeetingSourceAlignment>& sourceAlignment,
                                  std::stop_token stopToken) {
    if (inputs.empty()) throw AudioProcessorError::conversionFailed(std::string(noMixInputsMessage));
    const std::string ffmpegPath = locateFFmpeg();
    std::vector<std::string> inputPaths;
    inputPaths.reserve(inputs.size());
    for (const fs::path& input : inputs) inputPaths.push_back(absolutePathText(input));
    const std::string outputPath = absolutePathText(output);

    withDynamicLoaderRetry(ffmpegPath, [&](const std::string& ffmpeg) {
        RemoveOnExit removeOutput(outputPath);
        const std::vector<std::string> arguments = ffmpegMixArguments(inputPaths, outputPath, sourceAlignment);
        const fs::path tempDir = ensureTempDir();
        runConversionFFmpeg(ffmpeg, arguments, tempDir, "ffmpeg-mix-stderr-", stopToken);
        removeOutput.keep();
        return true;
    });
}

}  // namespace tolvane
