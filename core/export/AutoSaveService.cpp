#include "core/export/AutoSaveService.hpp"

#include "core/export/FolderReference.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/Observability.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/DateFormatting.hpp"
#include "platform/text/Text.hpp"

#include <unistd.h>

#include <array>

namespace tolvane {

namespace {

const platform::Logger& autoSaveServiceLogger() {
    static const platform::Logger instance("com.tolvane.core", "AutoSaveService");
    return instance;
}

// One formatter for the process: the creation time in the current time zone.
const platform::DateFormatter& fileDateFormatter() {
    static const platform::DateFormatter formatter = platform::DateFormatter::withPattern(
        "yyyy-MM-dd-HHmmss", "en_US_POSIX", platform::currentTimeZoneIdentifier());
    return formatter;
}

// Room kept in every name for the longest counter suffix, " (99999)".
constexpr std::size_t counterSuffixReserve = 8;

std::optional<platform::PreferenceData> bookmarkData(AutoSaveScope scope, const platform::PreferencesDomain& defaults) {
    return defaults.dataValue(folderBookmarkKey(scope));
}

// Whatever the export writes goes to a hidden file in the folder first, so
// that the visible name appears only complete and never replaces anything.
std::filesystem::path stagingPath(const std::filesystem::path& folder) {
    std::string name = ".autosave-" + UUID().uuidString() + ".tmp";
    return folder / name;
}

void writeExport(const ExportServiceProtocol& exporter, const Transcription& transcription, AutoSaveFormat format,
                 const TranscriptExportOptions& options, const std::filesystem::path& url) {
    switch (format) {
        case AutoSaveFormat::txt: exporter.exportToTxt(transcription, url, options); return;
        case AutoSaveFormat::md: exporter.exportToMarkdown(transcription, url, options); return;
        case AutoSaveFormat::srt: exporter.exportToSRT(transcription, url); return;
        case AutoSaveFormat::vtt: exporter.exportToVTT(transcription, url); return;
        case AutoSaveFormat::dapt: exporter.exportToDAPT(transcription, url); return;
        case AutoSaveFormat::json: exporter.exportToJSON(transcription, url); return;
    }
}

void report(const ObservabilityOperationContext& context, AutoSaveScope scope, AutoSaveFormat format,
            ObservabilityOutcome outcome, std::optional<std::string> errorType) {
    Telemetry::send(telemetry_cases::AutoSaveOperation{
        .operationID = context.operationID,
        .operationContext = context,
        .scope = scope,
        .format = format,
        .outcome = outcome,
        .durationSeconds = Date().timeIntervalSince(context.startedAt),
        .errorType = std::move(errorType),
    });
}

}  // namespace

AutoSaveService::AutoSaveService(platform::PreferencesDomain defaults,
                                 std::shared_ptr<const ExportServiceProtocol> exportService)
    : defaults_(std::move(defaults)), exportService_(std::move(exportService)) {
    if (!exportService_) exportService_ = std::make_shared<ExportService>();
    migrateLegacyMeetingSettingsIfNeeded(defaults_);
}

void AutoSaveService::migrateLegacyMeetingSettingsIfNeeded(platform::PreferencesDomain defaults) {
    using Key = std::string_view (*)(AutoSaveScope);
    constexpr std::array<Key, 3> keys{enabledKey, formatKey, folderBookmarkKey};
    for (const Key key : keys) {
        const auto meetingKey = key(AutoSaveScope::meeting);
        if (defaults.object(meetingKey)) continue;
        if (const auto value = defaults.object(key(AutoSaveScope::transcription))) defaults.set(meetingKey, *value);
    }
}

AutoSaveFormat AutoSaveService::format(AutoSaveScope scope, const platform::PreferencesDomain& defaults) {
    const auto raw = defaults.stringValue(formatKey(scope));
    if (!raw) return AutoSaveFormat::md;
    return fromRaw<AutoSaveFormat>(*raw).value_or(AutoSaveFormat::md);
}

TranscriptExportOptions AutoSaveService::transcriptExportOptions(AutoSaveScope scope,
                                                                 const platform::PreferencesDomain& defaults) {
    if (scope == AutoSaveScope::transcription) return TranscriptExportOptions::defaults();
    // Only a stored Boolean false turns a part off.
    const auto on = [&](std::string_view key) { return defaults.boolValue(key).value_or(true); };
    return {on(meetingIncludeTimestampsKey), on(meetingIncludeSpeakerLabelsKey), on(meetingIncludeMetadataKey)};
}

std::filesystem::path AutoSaveService::buildFileURL(const Transcription& transcription, AutoSaveFormat format,
                                                    const std::filesystem::path& folder, int attempt) {
    const std::string prefix = fileDateFormatter().format(transcription.createdAt.millisecondsSince1970()) + "-";
    const std::string extension = "." + std::string(fileExtension(format));
    const std::size_t fixedBytes = prefix.size() + extension.size() + counterSuffixReserve;
    const std::string stem = platform::utf8PrefixWithinBytes(
        TranscriptSegmenter::sanitizedExportStem(transcription.fileName),
        maximumFileNameBytes > fixedBytes ? maximumFileNameBytes - fixedBytes : 0);
    const std::string counter = attempt <= 1 ? "" : " (" + std::to_string(attempt - 1) + ")";
    return folder / (prefix + stem + counter + extension);
}

AutoSaveResult AutoSaveService::saveIfEnabled(const Transcription& transcription, AutoSaveScope scope) const {
    if (!defaults_.lenientBool(enabledKey(scope))) return AutoSaveResult::disabled;
    const AutoSaveFormat saveFormat = format(scope, defaults_);
    const TranscriptExportOptions options = transcriptExportOptions(scope, defaults_);
    const auto context = Observability::childOperationContext(Date());

    const auto folder = resolveFolder(scope);
    if (!folder) {
        autoSaveServiceLogger().error("Auto-save enabled but no valid folder configured for " + std::string(rawValue(scope)) + ".");
        report(context, scope, saveFormat, ObservabilityOutcome::unavailable, "folder_unavailable");
        return AutoSaveResult::folderUnavailable;
    }

    try {
        platform::createDirectories(*folder);
        const auto staging = stagingPath(*folder);
        try {
            writeExport(*exportService_, transcription, saveFormat, options, staging);
            (void)platform::moveItemWithoutOverwrite(
                staging, [&](int attempt) { return buildFileURL(transcription, saveFormat, *folder, attempt); });
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(staging, ignored);
            throw;
        }
    } catch (const std::exception& error) {
        const std::string errorType = TelemetryErrorClassifier::classify(error);
        autoSaveServiceLogger().error("auto_save_failed", {{"scope", rawValue(scope)},
                                            {"format", rawValue(saveFormat)},
                                            {"outcome", "failure"},
                                            {"error_type", errorType}});
        report(context, scope, saveFormat, ObservabilityOutcome::failure, errorType);
        return AutoSaveResult::failed;
    }
    autoSaveServiceLogger().info("auto_save_completed",
                  {{"scope", rawValue(scope)}, {"format", rawValue(saveFormat)}, {"outcome", "success"}});
    report(context, scope, saveFormat, ObservabilityOutcome::success, std::nullopt);
    return AutoSaveResult::saved;
}

// ---------------------------------------------------------------- folders

std::optional<std::filesystem::path> AutoSaveService::resolveFolder(AutoSaveScope scope) const {
    return resolveFolder(scope, defaults_);
}

std::optional<std::filesystem::path> AutoSaveService::resolveFolder(AutoSaveScope scope,
                                                                    platform::PreferencesDomain defaults) {
    const auto data = bookmarkData(scope, defaults);
    if (!data) return std::nullopt;
    const auto reference = FolderReference::fromData(*data);
    if (!reference) return std::nullopt;
    const auto resolution = reference->resolve();
    if (!resolution) return std::nullopt;
    if (resolution->isStale) {
        if (const auto fresh = FolderReference::make(resolution->folder)) {
            try {
                defaults.set(folderBookmarkKey(scope), platform::PreferenceValue(fresh->data()));
            } catch (const std::exception&) {
                // The old reference stays; the folder still resolves.
            }
        }
    }
    return resolution->folder;
}

std::optional<std::filesystem::path> AutoSaveService::resolveFolder(const platform::PreferenceData& bookmark) {
    const auto reference = FolderReference::fromData(bookmark);
    if (!reference) return std::nullopt;
    const auto resolution = reference->resolve();
    if (!resolution) return std::nullopt;
    return resolution->folder;
}

bool AutoSaveService::isFolderUsable(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

std::optional<std::string> AutoSaveService::storeFolder(const std::filesystem::path& folder, AutoSaveScope scope,
                                                        platform::PreferencesDomain defaults) {
    const auto reference = FolderReference::make(folder);
    if (!reference) return std::nullopt;
    defaults.set(folderBookmarkKey(scope), platform::PreferenceValue(reference->data()));
    return reference->path.string();
}

void AutoSaveService::clearFolder(AutoSaveScope scope, platform::PreferencesDomain defaults) {
    defaults.remove(folderBookmarkKey(scope));
}

std::filesystem::path AutoSaveService::defaultFolder(AutoSaveScope scope) {
    const std::filesystem::path documents = std::filesystem::path(AppPaths::current().homeDirectory()) / "Documents";
    return documents / "Tolvane" / (scope == AutoSaveScope::meeting ? "Meetings" : "Transcriptions");
}

std::optional<std::filesystem::path> AutoSaveService::ensureFolderConfigured(
    AutoSaveScope scope, platform::PreferencesDomain defaults) {
    if (bookmarkData(scope, defaults)) return resolveFolder(scope, defaults);
    return resetFolderToDefault(scope, defaults);
}

std::optional<std::filesystem::path> AutoSaveService::resetFolderToDefault(
    AutoSaveScope scope, platform::PreferencesDomain defaults) {
    const auto folder = defaultFolder(scope);
    platform::createDirectories(folder);
    const auto stored = storeFolder(folder, scope, defaults);
    if (!stored) return std::nullopt;
    return std::filesystem::path(*stored);
}

}  // namespace tolvane
