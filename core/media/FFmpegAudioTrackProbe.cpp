#include "core/media/FFmpegAudioTrackProbe.hpp"

#include "base/UTF8.hpp"
#include "base/UUID.hpp"
#include "core/capture/AudioProcessorError.hpp"
#include "core/media/AudioFileConverter.hpp"
#include "core/media/BinaryBootstrap.hpp"
#include "core/media/ChildProcessWaiter.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

#include <charconv>
#include <limits>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStreamPattern = R"(^\s*Stream #0:(\d+)(?:\[[^]]+\])?(?:\(([^)]+)\))?: Audio:.*$)";

FFmpegAudioTrackProbe::ProbeResult runOnce(const std::string& ffmpegPath, const std::string& inputPath,
                                           std::stop_token stopToken) {
    const fs::path log = AudioFileConverter::ensureTempDir() / ("tolvane-audio-tracks-" + UUID().uuidString() + ".log");
    struct RemoveLog {
        const fs::path& path;
        ~RemoveLog() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removeLog{log};

    platform::ProcessConfiguration configuration;
    configuration.executable = ffmpegPath;
    configuration.arguments = {"-hide_banner", "-nostdin", "-i", inputPath, "-c", "copy", "-t", "0", "-f", "null", "-"};
    configuration.standardOutput = platform::ProcessOutput::null();
    configuration.standardError = platform::ProcessOutput::file(log);
    platform::ChildProcess child(configuration);
    ChildProcessWaiter::waitForExit(
        child, FFmpegAudioTrackProbe::probeTimeLimit,
        AudioProcessorError::conversionFailed(std::string(FFmpegAudioTrackProbe::timedOutMessage)),
        std::move(stopToken));

    FFmpegAudioTrackProbe::ProbeResult result;
    try {
        result.output = platform::readFile(log);
    } catch (const std::exception&) {
        result.output.clear();
    }
    if (!isValidUTF8(result.output)) result.output.clear();
    result.terminationStatus = child.exitStatus().value_or(child.terminatingSignal().value_or(-1));
    return result;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\n\r\v\f", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

FFmpegAudioTrackProbe::FFmpegAudioTrackProbe() : runProbe_(&FFmpegAudioTrackProbe::runFFmpegProbe) {}

FFmpegAudioTrackProbe::FFmpegAudioTrackProbe(RunProbe runProbe) : runProbe_(std::move(runProbe)) {}

std::vector<AudioTrackDescriptor> FFmpegAudioTrackProbe::tracks(const fs::path& file, std::stop_token stopToken) {
    const ProbeResult result = runProbe_(file, std::move(stopToken));
    if (result.terminationStatus != 0) {
        throw AudioProcessorError::conversionFailed(
            AudioFileConverter::tailForError(result.output, AudioFileConverter::errorTailLimit));
    }
    return parseTracks(result.output);
}

FFmpegAudioTrackProbe::ProbeResult FFmpegAudioTrackProbe::runFFmpegProbe(const fs::path& file,
                                                                         std::stop_token stopToken) {
    std::string ffmpegPath;
    try {
        ffmpegPath = BinaryBootstrap::requireRuntimeFFmpegPath();
    } catch (const std::exception&) {
        throw AudioProcessorError::conversionFailed(std::string(AudioFileConverter::ffmpegUnavailableMessage));
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    const std::string inputPath = (ec ? file : absolute).string();

    ProbeResult first = runOnce(ffmpegPath, inputPath, stopToken);
    if (BinaryBootstrap::isDynamicLoaderFailure(first.output)) {
        if (auto retryPath = BinaryBootstrap::dynamicLoaderRetryPath(ffmpegPath)) {
            return runOnce(*retryPath, inputPath, stopToken);
        }
    }
    return first;
}

std::vector<AudioTrackDescriptor> FFmpegAudioTrackProbe::parseTracks(std::string_view output) {
    std::optional<platform::Regex> streamLine;
    try {
        streamLine.emplace(kStreamPattern);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<AudioTrackDescriptor> tracks;
    for (std::string_view line : nonEmptyLines(output)) {
        const std::string trimmed = platform::trimmed(line, platform::TrimSet::whitespaces);
        if (trimmed == "Stream mapping:" || trimmed.starts_with("Output #")) break;
        auto match = streamLine->firstMatch(line);
        if (!match) continue;
        const std::string& number = (*match)[1].text;
        std::int64_t streamIndex = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), streamIndex);
        if (number.empty() || error != std::errc() || end != number.data() + number.size()) continue;
        AudioTrackDescriptor track;
        track.ordinal = static_cast<std::int64_t>(tracks.size());
        track.streamIndex = streamIndex;
        if ((*match)[2].matched) track.languageCode = (*match)[2].text;
        track.isDefault = platform::asciiLowercased(line).find("(default)") != std::string::npos;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

}  // namespace tolvane
