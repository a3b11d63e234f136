#include "core/export/ExportService.hpp"

#include "core/export/DAPTDocumentRenderer.hpp"
#include "core/export/TranscriptDocxWriter.hpp"
#include "core/export/TranscriptPDFWriter.hpp"
#include "core/transcription/TranscriptParagraphBuilder.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/DateFormatting.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>

namespace tolvane {

namespace {

constexpr std::string_view unassignedSpeakerName = "Unassigned";

// ---------------------------------------------------------------- text sources

// A whole-text edit wins over every timing.
std::optional<std::string> editedTranscriptText(const Transcription& transcription) {
    if (!transcription.isTranscriptEdited || !transcription.cleanTranscript) return std::nullopt;
    std::string text = platform::trimmed(*transcription.cleanTranscript);
    if (text.empty()) return std::nullopt;
    return text;
}

// The stored lines when the text is aligned to them.
std::optional<std::vector<TranscriptSegmentRecord>> segmentTimedRecords(const Transcription& transcription) {
    if (transcription.transcriptTextAlignment() != TranscriptTextAlignment::segment) return std::nullopt;
    return transcription.transcriptSegments.value_or(std::vector<TranscriptSegmentRecord>{});
}

std::string fallbackText(const Transcription& transcription) {
    if (transcription.cleanTranscript) return *transcription.cleanTranscript;
    if (transcription.rawTranscript) return *transcription.rawTranscript;
    return "";
}

bool hasSpeakers(const Transcription& transcription) {
    return transcription.speakers && !transcription.speakers->empty();
}

std::string speakerName(const std::string& speakerId, const std::optional<std::vector<SpeakerInfo>>& speakers) {
    if (speakers) {
        for (const auto& speaker : *speakers) {
            if (speaker.id == speakerId) return speaker.label;
        }
    }
    return speakerId;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// One timed block of the plain-text and Markdown bodies: a stored line or a paragraph.
struct TimedBlock {
    std::int64_t startMs = 0;
    std::string text;
    std::optional<std::string> speakerId;
};

std::vector<TimedBlock> blocksOf(const std::vector<TranscriptSegmentRecord>& records) {
    std::vector<TimedBlock> blocks;
    blocks.reserve(records.size());
    for (const auto& record : records) blocks.push_back({record.startMs, record.text, record.speakerId});
    return blocks;
}

std::vector<TimedBlock> blocksOf(const std::vector<TranscriptParagraph>& paragraphs) {
    std::vector<TimedBlock> blocks;
    blocks.reserve(paragraphs.size());
    for (const auto& paragraph : paragraphs) blocks.push_back({paragraph.startMs, paragraph.text, paragraph.speakerId});
    return blocks;
}

// The name to print before block `index`, or none: a run of blocks of one
// speaker (or of blocks without one) carries one name.
std::optional<std::string> speakerLineName(const std::vector<TimedBlock>& blocks, std::size_t index,
                                           const Transcription& transcription) {
    const auto& block = blocks[index];
    const bool continuesRun = index > 0 && blocks[index - 1].speakerId == block.speakerId;
    if (continuesRun) return std::nullopt;
    if (!block.speakerId) return std::string(unassignedSpeakerName);
    return speakerName(*block.speakerId, transcription.speakers);
}

// "\s+" made one space, then trimmed: the whole text as one subtitle line.
std::string singleCueSubtitleText(std::string_view text) {
    static const platform::Regex whitespaceRun("\\s+");
    return platform::trimmed(whitespaceRun.replaceAll(text, " "));
}

std::string clockText(std::int64_t ms, char separator) {
    const std::int64_t value = std::max<std::int64_t>(ms, 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 "%c%03" PRId64,
                  value / 3'600'000, value / 60'000 % 60, value / 1000 % 60, separator, value % 1000);
    return buffer;
}

std::string formatSRTCues(const std::vector<TranscriptCue>& cues, const std::optional<std::vector<SpeakerInfo>>& speakers) {
    const bool named = speakers && !speakers->empty();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const auto& cue = cues[i];
        lines.push_back(std::to_string(i + 1));
        lines.push_back(ExportService::srtTimestamp(cue.startMs) + " --> " + ExportService::srtTimestamp(cue.endMs));
        lines.push_back(cue.speakerId && named ? speakerName(*cue.speakerId, speakers) + ": " + cue.text : cue.text);
        lines.emplace_back();
    }
    return joinLines(lines);
}

std::string formatVTTCues(const std::vector<TranscriptCue>& cues, const std::optional<std::vector<SpeakerInfo>>& speakers) {
    const bool named = speakers && !speakers->empty();
    std::vector<std::string> lines{"WEBVTT", ""};
    for (const auto& cue : cues) {
        lines.push_back(ExportService::vttTimestamp(cue.startMs) + " --> " + ExportService::vttTimestamp(cue.endMs));
        lines.push_back(cue.speakerId && named ? "<v " + speakerName(*cue.speakerId, speakers) + ">" + cue.text + "</v>"
                                               : cue.text);
        lines.emplace_back();
    }
    return joinLines(lines);
}

// The untimed text of an SRT or WebVTT document: the edited text, else none
// when there are cues, else the fallback text.
std::string untimedCueText(const Transcription& transcription) {
    if (auto edited = editedTranscriptText(transcription)) return *edited;
    return fallbackText(transcription);
}

std::string markdownDate(const Date& date) {
    const auto formatter =
        platform::DateFormatter::withStyles(platform::DateStyle::mediumStyle, platform::DateStyle::shortStyle);
    return formatter.format(date.millisecondsSince1970());
}

}  // namespace

std::string formattedDuration(std::int64_t ms) {
    const std::int64_t value = std::max<std::int64_t>(ms, 0);
    const std::int64_t totalSeconds = value / 1000;
    char buffer[64];
    if (value < 3'600'000) {
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02" PRId64, totalSeconds / 60, totalSeconds % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02" PRId64 ":%02" PRId64, totalSeconds / 3600,
                      totalSeconds / 60 % 60, totalSeconds % 60);
    }
    return buffer;
}

std::string ExportService::srtTimestamp(std::int64_t ms) { return clockText(ms, ','); }

std::string ExportService::vttTimestamp(std::int64_t ms) { return clockText(ms, '.'); }

// ---------------------------------------------------------------- plain text

std::string ExportService::formatPlainText(const Transcription& transcription, const TranscriptExportOptions& options) {
    std::vector<std::string> lines;
    if (options.includeMetadata) {
        lines.push_back(transcription.fileName);
        if (transcription.durationMs) lines.push_back("Duration: " + formattedDuration(*transcription.durationMs));
        lines.emplace_back();
    }
    if (auto edited = editedTranscriptText(transcription)) {
        lines.push_back(std::move(*edited));
        return joinLines(lines);
    }

    const bool labels = options.includeSpeakerLabels && hasSpeakers(transcription);
    const auto appendBlocks = [&](const std::vector<TimedBlock>& blocks) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
            if (labels) {
                if (auto name = speakerLineName(blocks, i, transcription)) lines.push_back(*name + ":");
            }
            lines.push_back(options.includeTimestamps
                                ? "[" + formattedDuration(blocks[i].startMs) + "] " + blocks[i].text
                                : blocks[i].text);
        }
    };

    if (const auto records = segmentTimedRecords(transcription)) {
        if (!options.includeTimestamps && !options.includeSpeakerLabels) {
            lines.push_back(fallbackText(transcription));
        } else {
            appendBlocks(blocksOf(*records));
        }
    } else if (transcription.wordTimestamps && !transcription.wordTimestamps->empty()) {
        const auto paragraphs = TranscriptParagraphBuilder::build(*transcription.wordTimestamps);
        if (options.includeTimestamps || options.includeSpeakerLabels) {
            appendBlocks(blocksOf(paragraphs));
        } else if (transcription.cleanTranscript && !transcription.cleanTranscript->empty()) {
            lines.push_back(*transcription.cleanTranscript);
        } else {
            for (const auto& paragraph : paragraphs) {
                if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
                lines.push_back(paragraph.text);
            }
        }
    } else if (auto text = fallbackText(transcription); !text.empty()) {
        lines.push_back(std::move(text));
    }
    return joinLines(lines);
}

// ---------------------------------------------------------------- Markdown

std::string ExportService::formatMarkdown(const Transcription& transcription, const TranscriptExportOptions& options) {
    std::vector<std::string> lines;
    if (options.includeMetadata) {
        lines.push_back("# " + transcription.fileName);
        lines.emplace_back();
        if (transcription.durationMs) lines.push_back("**Duration:** " + formattedDuration(*transcription.durationMs));
        if (transcription.sourceURL) {
            lines.push_back("**Source:** [" + *transcription.sourceURL + "](" + *transcription.sourceURL + ")");
        }
        lines.push_back("**Transcribed:** " + markdownDate(transcription.createdAt));
        if (transcription.language) lines.push_back("**Language:** " + *transcription.language);
        lines.emplace_back();
        lines.emplace_back("---");
        lines.emplace_back();
    }
    const auto block = [&](std::string text) {
        lines.push_back(std::move(text));
        lines.emplace_back();
    };
    if (auto edited = editedTranscriptText(transcription)) {
        block(std::move(*edited));
        return joinLines(lines);
    }

    const bool labels = options.includeSpeakerLabels && hasSpeakers(transcription);
    const auto appendBlocks = [&](const std::vector<TimedBlock>& blocks) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (labels) {
                if (auto name = speakerLineName(blocks, i, transcription)) block("**" + *name + "**");
            }
            block(options.includeTimestamps ? "**[" + formattedDuration(blocks[i].startMs) + "]** " + blocks[i].text
                                            : blocks[i].text);
        }
    };

    if (const auto records = segmentTimedRecords(transcription)) {
        if (!options.includeTimestamps && !options.includeSpeakerLabels) {
            block(fallbackText(transcription));
        } else {
            appendBlocks(blocksOf(*records));
        }
    } else if (transcription.wordTimestamps && !transcription.wordTimestamps->empty()) {
        const auto paragraphs = TranscriptParagraphBuilder::build(*transcription.wordTimestamps);
        if (options.includeTimestamps || options.includeSpeakerLabels) {
            appendBlocks(blocksOf(paragraphs));
        } else if (transcription.cleanTranscript && !transcription.cleanTranscript->empty()) {
            block(*transcription.cleanTranscript);
        } else {
            for (const auto& paragraph : paragraphs) block(paragraph.text);
        }
    } else if (auto text = fallbackText(transcription); !text.empty()) {
        block(std::move(text));
    }
    return joinLines(lines);
}

std::string ExportService::formatMarkdown(const Transcription& transcription) const {
    return formatMarkdown(transcription, TranscriptExportOptions::defaults());
}

// ---------------------------------------------------------------- subtitles

std::string ExportService::formatSRT(const Transcription& transcription) const {
    if (!editedTranscriptText(transcription)) {
        const auto cues = TranscriptCueBuilder::build(transcription);
        if (!cues.empty()) return formatSRTCues(cues, transcription.speakers);
    }
    return "1\n" + srtTimestamp(0) + " --> " + srtTimestamp(transcription.durationMs.value_or(0)) + "\n" +
           singleCueSubtitleText(untimedCueText(transcription)) + "\n";
}

std::string ExportService::formatVTT(const Transcription& transcription) const {
    if (!editedTranscriptText(transcription)) {
        const auto cues = TranscriptCueBuilder::build(transcription);
        if (!cues.empty()) return formatVTTCues(cues, transcription.speakers);
    }
    return "WEBVTT\n\n" + vttTimestamp(0) + " --> " + vttTimestamp(transcription.durationMs.value_or(0)) + "\n" +
           singleCueSubtitleText(untimedCueText(transcription)) + "\n";
}

std::string ExportService::formatSRT(std::span<const WordTimestamp> words,
                                     const std::optional<std::vector<SpeakerInfo>>& speakers) const {
    return formatSRTCues(TranscriptCueBuilder::build(words), speakers);
}

std::string ExportService::formatVTT(std::span<const WordTimestamp> words,
                                     const std::optional<std::vector<SpeakerInfo>>& speakers) const {
    return formatVTTCues(TranscriptCueBuilder::build(words), speakers);
}

std::string ExportService::formatDAPT(const Transcription& transcription) const {
    return DAPTDocumentRenderer::render(transcription);
}

std::string ExportService::formatForClipboard(const Transcription& transcription) const {
    return fallbackText(transcription);
}

// ---------------------------------------------------------------- writers

void ExportService::exportToTxt(const Transcription& transcription, const std::filesystem::path& url,
                                const TranscriptExportOptions& options) const {
    platform::replaceItem(url, formatPlainText(transcription, options));
}

void ExportService::exportToSRT(const Transcription& transcription, const std::filesystem::path& url) const {
    platform::replaceItem(url, formatSRT(transcription));
}

void ExportService::exportToVTT(const Transcription& transcription, const std::filesystem::path& url) const {
    platform::replaceItem(url, formatVTT(transcription));
}

void ExportService::exportToDAPT(const Transcription& transcription, const std::filesystem::path& url) const {
    platform::replaceItem(url, formatDAPT(transcription));
}

void ExportService::exportToMarkdown(const Transcription& transcription, const std::filesystem::path& url,
                                     const TranscriptExportOptions& options) const {
    platform::replaceItem(url, formatMarkdown(transcription, options));
}

void ExportService::exportToJSON(const Transcription& transcription, const std::filesystem::path& url) const {
    const JSONEncoder encoder({.pretty = true, .sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    platform::replaceItem(url, encoder.encode(transcription.toJSON(encoder)));
}

void ExportService::exportToPDF(const Transcription& transcription, const std::filesystem::path& url) const {
    TranscriptPDFWriter::write(buildRichTranscript(transcription), url);
}

void ExportService::exportToDocx(const Transcription& transcription, const std::filesystem::path& url) const {
    TranscriptDocxWriter::write(buildRichTranscript(transcription), url);
}

// ---------------------------------------------------------------- rich transcript

RichTranscript ExportService::buildRichTranscript(const Transcription& transcription) {
    RichTranscript runs;
    runs.push_back({transcription.fileName + "\n\n", RichTextFont::title, RichTextColor::primary});

    std::vector<std::string> header;
    if (transcription.durationMs) header.push_back("Duration: " + formattedDuration(*transcription.durationMs));
    if (transcription.sourceURL) header.push_back("Source: " + *transcription.sourceURL);
    header.push_back("Transcribed: " + markdownDate(transcription.createdAt));
    runs.push_back({joinLines(header) + "\n\n", RichTextFont::heading, RichTextColor::secondary});
    runs.push_back({std::string(58, '-') + "\n\n", std::nullopt, RichTextColor::tertiary});

    if (auto edited = editedTranscriptText(transcription)) {
        runs.push_back({std::move(*edited), RichTextFont::body, RichTextColor::primary});
        return runs;
    }
    const auto cues = TranscriptCueBuilder::build(transcription);
    if (cues.empty()) {
        runs.push_back({fallbackText(transcription), RichTextFont::body, RichTextColor::primary});
        return runs;
    }
    const bool named = hasSpeakers(transcription);
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const auto& cue = cues[i];
        if (cue.speakerId && named && (i == 0 || cues[i - 1].speakerId != cue.speakerId)) {
            runs.push_back({speakerName(*cue.speakerId, transcription.speakers) + "\n", RichTextFont::heading,
                            RichTextColor::primary});
        }
        runs.push_back({"[" + formattedDuration(cue.startMs) + "] ", RichTextFont::timestamp, RichTextColor::secondary});
        runs.push_back({cue.text + "\n\n", RichTextFont::body, RichTextColor::primary});
    }
    return runs;
}

RichTextFontStyle richTextFontStyle(std::optional<RichTextFont> font) {
    if (!font) return {"DejaVu Sans", 12, false, false};
    switch (*font) {
        case RichTextFont::title: return {"DejaVu Sans", 24, true, false};
        case RichTextFont::heading: return {"DejaVu Sans", 14, true, false};
        case RichTextFont::body: return {"DejaVu Sans", 12, false, false};
        case RichTextFont::timestamp: return {"DejaVu Sans Mono", 11, false, true};
    }
    return {"DejaVu Sans", 12, false, false};
}

RichTextRGB richTextRGB(RichTextColor color) {
    switch (color) {
        case RichTextColor::primary: return {0x1D, 0x1D, 0x1F};
        case RichTextColor::secondary: return {0x6E, 0x6E, 0x73};
        case RichTextColor::tertiary: return {0xA1, 0xA1, 0xA6};
    }
    return {0, 0, 0};
}

}  // namespace tolvane
