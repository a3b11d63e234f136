#pragma once
// Writers that store one Whisper result as a file in a folder: the whole
// record as JSON, or its cues as SubRip or WebVTT subtitles.
//
// The target is `outputDir` with one component appended: the base name plus
// ".json", ".srt" or ".vtt" (a base name with a slash reaches into a
// subfolder). A missing folder is not created. SubRip and WebVTT files are
// replaced atomically; the JSON file is written in place. Errors come back as
// failure outcomes, never as exceptions; success holds the file's absolute
// "file://" URL.
//
//   WriteSRT writer(outputFolder);
//   const auto written = writer.write(*result, "meeting");
//   if (!written.isSuccess()) log(tolvane::describeError(written.error()));
//
// Cues: a segment with a non-empty word list gives one cue per word, any
// other segment one cue of its own; texts are written as stored.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "whisper/Outcome.hpp"
#include "whisper/TranscriptionResult.hpp"

namespace lyrebox {

using ResultWriteOptions = std::map<std::string, std::any>;

class ResultWriting {
public:
    virtual ~ResultWriting() = default;

    [[nodiscard]] virtual const std::string& outputDir() const = 0;
    // `options` is accepted and ignored by the writers of this package.
    [[nodiscard]] virtual Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                                                     const std::optional<ResultWriteOptions>& options = std::nullopt) = 0;

    // "HH:MM:SS<marker>mmm" when `alwaysIncludeHours` or the hours are above
    // 0 (the hour field widens past two digits), else "MM:SS<marker>mmm";
    // computed in 32-bit float, milliseconds truncated. A time that is not
    // finite, is negative, or whose hours do not fit an int is written as the
    // zero time.
    [[nodiscard]] virtual std::string formatTime(float seconds, bool alwaysIncludeHours,
                                                 std::string_view decimalMarker) const;

    // One SubRip cue: "<index>\n<start> --> <end>\n<text>\n\n", hours always
    // shown and "," before the milliseconds.
    [[nodiscard]] std::string formatSegment(std::int64_t index, float start, float end, std::string_view text) const;
    // One WebVTT cue: "<start> --> <end>\n<text>\n\n", hours shown only when
    // above 0 and "." before the milliseconds.
    [[nodiscard]] std::string formatTiming(float start, float end, std::string_view text) const;
};

// The whole record, pretty-printed with keys in field order.
class WriteJSON : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
    [[nodiscard]] Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                                             const std::optional<ResultWriteOptions>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

// Numbered cues, the number running across all segments.
class WriteSRT : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
    [[nodiscard]] Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                                             const std::optional<ResultWriteOptions>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

// The "WEBVTT" header, an empty line, then unnumbered cues.
class WriteVTT : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
    [[nodiscard]] Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                                             const std::optional<ResultWriteOptions>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

}  // namespace lyrebox
