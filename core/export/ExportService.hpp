#pragma once
// One saved transcription as the text of an export format, or written to a
// file: plain text, Markdown, SRT and WebVTT subtitles, DAPT (rendered by
// DAPTDocumentRenderer), JSON, PDF and Word documents, and the clipboard text.
//
// Which text is exported, in this order of authority:
//   - a whole-text edit (`isTranscriptEdited` with a clean transcript that is
//     not blank): that trimmed text, over every timing;
//   - the stored lines when the text is aligned to them (`segment`);
//   - the word timings (paragraphs for plain text and Markdown, cues for the
//     subtitles);
//   - the clean transcript, else the raw one, else "".
// A speaker id prints as the label of its first `speakers` entry, else as the
// id; with no speakers no format prints any speaker text.
//
// The format functions depend only on the record (and, for the Markdown and
// rich-text date line, on the current locale and time zone) and never fail.
// The writers replace the file atomically (a temporary file in the target's
// folder, renamed) and throw the file system's error unchanged. Stateless:
// any number of callers may share one instance.

#include "core/export/RichTranscript.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"
#include "core/transcription/TranscriptCueBuilder.hpp"
#include "core/transcription/Transcription.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

// What plain text and Markdown include; every other format ignores it.
struct TranscriptExportOptions {
    bool includeTimestamps = true;
    bool includeSpeakerLabels = true;
    // The header block: file name and duration (Markdown: also source, date and language).
    bool includeMetadata = true;

    bool operator==(const TranscriptExportOptions&) const = default;

    // All three on.
    [[nodiscard]] static TranscriptExportOptions defaults() { return {}; }
    // Timestamps and labels kept only where the caller can offer them.
    [[nodiscard]] TranscriptExportOptions resolved(bool canIncludeTimestamps, bool canIncludeSpeakerLabels) const {
        return {includeTimestamps && canIncludeTimestamps, includeSpeakerLabels && canIncludeSpeakerLabels,
                includeMetadata};
    }
};

// The seam through which callers reach the exports, so that a caller can be
// handed another implementation.
class ExportServiceProtocol {
public:
    virtual ~ExportServiceProtocol() = default;

    virtual void exportToTxt(const Transcription& transcription, const std::filesystem::path& url,
                             const TranscriptExportOptions& options) const = 0;
    virtual void exportToSRT(const Transcription& transcription, const std::filesystem::path& url) const = 0;
    virtual void exportToVTT(const Transcription& transcription, const std::filesystem::path& url) const = 0;
    virtual void exportToDAPT(const Transcription& transcription, const std::filesystem::path& url) const = 0;
    virtual void exportToMarkdown(const Transcription& transcription, const std::filesystem::path& url,
                                  const TranscriptExportOptions& options) const = 0;
    virtual void exportToJSON(const Transcription& transcription, const std::filesystem::path& url) const = 0;
    virtual void exportToPDF(const Transcription& transcription, const std::filesystem::path& url) const = 0;
    virtual void exportToDocx(const Transcription& transcription, const std::filesystem::path& url) const = 0;

    [[nodiscard]] virtual std::string formatSRT(const Transcription& transcription) const = 0;
    [[nodiscard]] virtual std::string formatVTT(const Transcription& transcription) const = 0;
    [[nodiscard]] virtual std::string formatDAPT(const Transcription& transcription) const = 0;
    [[nodiscard]] virtual std::string formatSRT(std::span<const WordTimestamp> words,
                                                const std::optional<std::vector<SpeakerInfo>>& speakers) const = 0;
    [[nodiscard]] virtual std::string formatVTT(std::span<const WordTimestamp> words,
                                                const std::optional<std::vector<SpeakerInfo>>& speakers) const = 0;
    [[nodiscard]] virtual std::string formatMarkdown(const Transcription& transcription) const = 0;
    [[nodiscard]] virtual std::string formatForClipboard(const Transcription& transcription) const = 0;

    // With the default options.
    void exportToTxt(const Transcription& transcription, const std::filesystem::path& url) const {
        exportToTxt(transcription, url, TranscriptExportOptions::defaults());
    }
    void exportToMarkdown(const Transcription& transcription, const std::filesystem::path& url) const {
        exportToMarkdown(transcription, url, TranscriptExportOptions::defaults());
    }

    // The same on the transcription as the user corrected it.
    [[nodiscard]] std::string formatSRT(const SpeakerAttributionProjection& projection) const {
        return formatSRT(projection.effectiveTranscription());
    }
    [[nodiscard]] std::string formatVTT(const SpeakerAttributionProjection& projection) const {
        return formatVTT(projection.effectiveTranscription());
    }
    [[nodiscard]] std::string formatDAPT(const SpeakerAttributionProjection& projection) const {
        return formatDAPT(projection.effectiveTranscription());
    }
    [[nodiscard]] std::string formatMarkdown(const SpeakerAttributionProjection& projection) const {
        return formatMarkdown(projection.effectiveTranscription());
    }
    [[nodiscard]] std::string formatForClipboard(const SpeakerAttributionProjection& projection) const {
        return formatForClipboard(projection.effectiveTranscription());
    }
};

class ExportService final : public ExportServiceProtocol {
public:
    void exportToTxt(const Transcription& transcription, const std::filesystem::path& url,
                     const TranscriptExportOptions& options) const override;
    void exportToSRT(const Transcription& transcription, const std::filesystem::path& url) const override;
    void exportToVTT(const Transcription& transcription, const std::filesystem::path& url) const override;
    void exportToDAPT(const Transcription& transcription, const std::filesystem::path& url) const override;
    void exportToMarkdown(const Transcription& transcription, const std::filesystem::path& url,
                          const TranscriptExportOptions& options) const override;
    // The record's own JSON form, pretty, sorted keys, ISO-8601 dates.
    void exportToJSON(const Transcription& transcription, const std::filesystem::path& url) const override;
    // US Letter pages (see TranscriptPDFWriter.hpp).
    void exportToPDF(const Transcription& transcription, const std::filesystem::path& url) const override;
    // An Office Open XML document (see TranscriptDocxWriter.hpp).
    void exportToDocx(const Transcription& transcription, const std::filesystem::path& url) const override;

    [[nodiscard]] std::string formatSRT(const Transcription& transcription) const override;
    [[nodiscard]] std::string formatVTT(const Transcription& transcription) const override;
    [[nodiscard]] std::string formatDAPT(const Transcription& transcription) const override;
    [[nodiscard]] std::string formatSRT(std::span<const WordTimestamp> words,
                                        const std::optional<std::vector<SpeakerInfo>>& speakers) const override;
    [[nodiscard]] std::string formatVTT(std::span<const WordTimestamp> words,
                                        const std::optional<std::vector<SpeakerInfo>>& speakers) const override;
    [[nodiscard]] std::string formatMarkdown(const Transcription& transcription) const override;
    // The clean transcript, else the raw one, else "".
    [[nodiscard]] std::string formatForClipboard(const Transcription& transcription) const override;

    using ExportServiceProtocol::exportToMarkdown;
    using ExportServiceProtocol::exportToTxt;
    using ExportServiceProtocol::formatDAPT;
    using ExportServiceProtocol::formatForClipboard;
    using ExportServiceProtocol::formatMarkdown;
    using ExportServiceProtocol::formatSRT;
    using ExportServiceProtocol::formatVTT;

    // Lines joined with "\n", no newline at the end.
    [[nodiscard]] static std::string formatPlainText(const Transcription& transcription,
                                                     const TranscriptExportOptions& options);
    // Every block followed by an empty line.
    [[nodiscard]] static std::string formatMarkdown(const Transcription& transcription,
                                                    const TranscriptExportOptions& options);
    [[nodiscard]] static std::string formatPlainText(const SpeakerAttributionProjection& projection,
                                                     const TranscriptExportOptions& options) {
        return formatPlainText(projection.effectiveTranscription(), options);
    }
    [[nodiscard]] static std::string formatMarkdown(const SpeakerAttributionProjection& projection,
                                                    const TranscriptExportOptions& options) {
        return formatMarkdown(projection.effectiveTranscription(), options);
    }

    [[nodiscard]] static std::vector<TranscriptCue> buildSubtitleCues(const Transcription& transcription) {
        return TranscriptCueBuilder::build(transcription);
    }
    [[nodiscard]] static std::vector<TranscriptCue> buildSubtitleCues(std::span<const WordTimestamp> words) {
        return TranscriptCueBuilder::build(words);
    }

    // "hh:mm:ss,mmm" and "hh:mm:ss.mmm"; a negative time is written as zero,
    // hours of 100 or more take more digits.
    [[nodiscard]] static std::string srtTimestamp(std::int64_t ms);
    [[nodiscard]] static std::string vttTimestamp(std::int64_t ms);

    // The styled text of the PDF and Word documents.
    [[nodiscard]] static RichTranscript buildRichTranscript(const Transcription& transcription);
};

// The short clock of headers and text timestamps: "m:ss" below an hour,
// "h:mm:ss" from an hour on, milliseconds dropped. A negative time reads as 0:00.
[[nodiscard]] std::string formattedDuration(std::int64_t ms);

}  // namespace tolvane
