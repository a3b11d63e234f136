#include "whisper/ResultWriting.hpp"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/UniqueFd.hpp"
#include "platform/net/URL.hpp"

namespace lyrebox {

namespace {

// One timed text of a subtitle file.
struct SubtitleCue {
    float start = 0;
    float end = 0;
    std::string text;
};

// Word cues for segments with words, segment cues for the others.
std::vector<SubtitleCue> subtitleCuesOf(const std::vector<TranscriptionSegment>& segments) {
    std::vector<SubtitleCue> cues;
    for (const TranscriptionSegment& segment : segments) {
        if (segment.words && !segment.words->empty()) {
            for (const WordTiming& word : *segment.words) cues.push_back({word.start, word.end, word.word});
        } else {
            cues.push_back({segment.start, segment.end, segment.text});
        }
    }
    return cues;
}

std::filesystem::path resultWriterTarget(const std::string& outputDir, const std::string& file,
                                         std::string_view extension) {
    return std::filesystem::path(outputDir) / (file + std::string(extension));
}

std::string resultWriterFileURL(const std::filesystem::path& target) {
    return "file://" + platform::percentEncodedPath(std::filesystem::absolute(target).lexically_normal().string());
}

// Runs `write` and turns what it throws into the failure outcome.
Outcome<std::string> resultWriterOutcome(const std::filesystem::path& target, const std::function<void()>& write) {
    try {
        write();
        return Outcome<std::string>::success(resultWriterFileURL(target));
    } catch (...) {
        return Outcome<std::string>::failure(std::current_exception());
    }
}

}  // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, std::string_view decimalMarker) const {
    const float hours = seconds / 3600.0F;
    // Below the limit, not at it: INT_MAX rounds up to 2^31 as a float.
    const bool representable = std::isfinite(seconds) && seconds >= 0 && hours < static_cast<float>(INT_MAX);
    const float time = representable ? seconds : 0.0F;
    const int wholeHours = static_cast<int>(time / 3600.0F);
    const int minutes = static_cast<int>(std::fmod(time, 3600.0F) / 60.0F);
    const int secs = static_cast<int>(std::fmod(time, 60.0F));
    const int milliseconds = static_cast<int>((time - std::floor(time)) * 1000.0F);
    char head[48];
    if (alwaysIncludeHours || wholeHours > 0) {
        std::snprintf(head, sizeof head, "%02d:%02d:%02d", wholeHours, minutes, secs);
    } else {
        std::snprintf(head, sizeof head, "%02d:%02d", minutes, secs);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "%03d", milliseconds);
    return std::string(head) + std::string(decimalMarker) + tail;
}

std::string ResultWriting::formatSegment(std::int64_t index, float start, float end, std::string_view text) const {
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
           std::string(text) + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, std::string_view text) const {
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + std::string(text) + "\n\n";
}

Outcome<std::string> WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                                      const std::optional<ResultWriteOptions>& /*options*/) {
    const std::filesystem::path target = resultWriterTarget(outputDir_, file, ".json");
    return resultWriterOutcome(target, [&] {
        const std::string text =
            tolvane::JSONEncoder({.pretty = true, .sortedKeys = false}).encode(result.toJSON());
        const platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) throw platform::FileError("open", target, errno);
        platform::writeAll(fd.get(), text, target);
    });
}

Outcome<std::string> WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                                     const std::optional<ResultWriteOptions>& /*options*/) {
    const std::filesystem::path target = resultWriterTarget(outputDir_, file, ".srt");
    return resultWriterOutcome(target, [&] {
        std::string text;
        std::int64_t counter = 1;
        for (const SubtitleCue& cue : subtitleCuesOf(result.segments())) {
            text += formatSegment(counter, cue.start, cue.end, cue.text);
            ++counter;
        }
        platform::replaceItem(target, text);
    });
}

Outcome<std::string> WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                                     const std::optional<ResultWriteOptions>& /*options*/) {
    const std::filesystem::path target = resultWriterTarget(outputDir_, file, ".vtt");
    return resultWriterOutcome(target, [&] {
        std::string text = "WEBVTT\n\n";
        for (const SubtitleCue& cue : subtitleCuesOf(result.segments())) {
            text += formatTiming(cue.start, cue.end, cue.text);
        }
        platform::replaceItem(target, text);
    });
}

}  // namespace lyrebox
