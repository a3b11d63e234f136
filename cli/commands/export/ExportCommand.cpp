#include "cli/commands/export/ExportCommand.hpp"

#include "base/UTF8.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/services/CLIRecordLookup.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "cli/services/CLITranscriptStatusError.hpp"
#include "core/export/ExportService.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

constexpr std::string_view formatTXT = "txt";
constexpr std::string_view formatMarkdown = "markdown";
constexpr std::string_view formatSRT = "srt";
constexpr std::string_view formatVTT = "vtt";
constexpr std::string_view formatDAPT = "dapt";
constexpr std::string_view formatJSON = "json";

}  // namespace

CommandConfiguration ExportCommand::configuration() const {
    return {
        .commandName = "export",
        .abstract = "Export a transcription to a file.",
        .discussion = "Supported formats: txt, markdown, srt, vtt, dapt, json.",
    };
}

void ExportCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID (or prefix) of the transcription to export."});
    arguments.option("-f,--format", format_,
                     {.help = "Output format: txt, markdown, srt, vtt, dapt, json.",
                      .defaultDescription = std::string(formatTXT),
                      .allowedValues = {std::string(formatTXT), std::string(formatMarkdown), std::string(formatSRT),
                                        std::string(formatVTT), std::string(formatDAPT), std::string(formatJSON)}});
    arguments.option("-o,--output", output_,
                     {.help = "Output file path (defaults to current directory with auto-generated name)."});
    arguments.flag("--stdout", stdout_, {.help = "Print to stdout instead of writing a file."});
    arguments.option("--database", database_,
                     {.help = "Path to SQLite database file (defaults to the app database)."});
}

std::string_view ExportCommand::fileExtension(std::string_view format) {
    if (format == formatMarkdown) return "md";
    if (format == formatDAPT) return "dapt.xml";
    return format;  // txt, srt, vtt and json name their own extension
}

std::string ExportCommand::projectedJSON(const SpeakerAttributionProjection& projection) {
    nlohmann::json object = projection.effectiveTranscription().toJSON(cliJSONEncoder());
    object["speakerCorrectionsApplied"] = projection.correctionsApplied;
    object["speakerCorrectionRevision"] = projection.correctionRevision();
    return cliJSONEncoder().encode(object);
}

std::string ExportCommand::formatContent(const SpeakerAttributionProjection& projection) const {
    const ExportService exporter;
    const Transcription transcription = projection.effectiveTranscription();
    if (format_ == formatMarkdown) return ExportService::formatMarkdown(transcription, TranscriptExportOptions::defaults());
    if (format_ == formatSRT) return exporter.formatSRT(transcription);
    if (format_ == formatVTT) return exporter.formatVTT(transcription);
    if (format_ == formatDAPT) return exporter.formatDAPT(transcription);
    if (format_ == formatJSON) return projectedJSON(projection);
    return ExportService::formatPlainText(transcription, TranscriptExportOptions::defaults());
}

std::filesystem::path ExportCommand::resolveOutputURL(const Transcription& transcription) const {
    if (output_) return platform::standardizedPath(expandingTildeInPath(*output_));
    // The whole name, and the temporary name the file is written under first,
    // must fit in one file-name component.
    std::string extension = ".";
    extension += fileExtension(format_);
    const std::size_t stemBytes =
        platform::maximumFileNameBytes - platform::replacementTemporaryNameBytes - extension.size();
    const std::string name =
        platform::utf8PrefixWithinBytes(TranscriptSegmenter::sanitizedExportStem(transcription.fileName), stemBytes) +
        extension;
    return platform::standardizedPath(std::filesystem::current_path() / name);
}

void ExportCommand::writeExport(const SpeakerAttributionProjection& projection, const std::filesystem::path& url) const {
    if (format_ == formatDAPT) {
        ExportService().exportToDAPT(projection.effectiveTranscription(), url);
        return;
    }
    platform::replaceItem(url, formatContent(projection));
}

void ExportCommand::run() {
    try {
        AppPaths::ensureDirectories();
        DatabaseManager manager(resolvedDatabasePath(database_));
        TranscriptionRepository repository(manager.dbQueue());
        const Transcription transcription = findTranscription(id_, repository);
        // Only a completed transcription has a transcript to export.
        if (transcription.status != Transcription::TranscriptionStatus::completed) {
            throw CLITranscriptStatusError::of(transcription);
        }
        const SpeakerAttributionProjection projection =
            resolveSpeakerAttributionProjection(transcription, *manager.dbQueue());
        if (stdout_) {
            printOut(formatContent(projection));
            return;
        }
        const auto url = resolveOutputURL(transcription);
        platform::createDirectories(url.parent_path());
        writeExport(projection, url);
        printOut("Exported to " + terminalSafeText(url.string()));
    } catch (const ExitCode&) {
        throw;
    } catch (const CleanExit&) {
        throw;
    } catch (...) {
        rethrowWithOptionalJSONEnvelope(std::current_exception(), stdout_ && format_ == formatJSON);
    }
}

}  // namespace tolvane
