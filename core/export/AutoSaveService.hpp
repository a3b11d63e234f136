#pragma once
// Writes a transcription, without asking, into the folder and format the user
// chose for its scope (file and link transcriptions, or meetings). One file
// per call, named "<yyyy-MM-dd-HHmmss>-<stem>.<extension>" from the
// recording's creation time (current time zone) and its file name; an
// existing file is never overwritten: the file is published with a
// no-replace rename and takes " (1)", " (2)", ... on a clash. The stem is cut
// at a character boundary so the name fits 255 bytes.
//
// Settings live in the preferences given at construction and are read afresh
// on every save:
//   enabled  "autoSaveTranscripts" / "autoSaveMeetings"        absent: off
//   format   "autoSaveFormat" / "meetingAutoSaveFormat"        absent or unknown: md
//   folder   "autoSaveFolderBookmark" / "meetingAutoSaveFolderBookmark"
//            (a FolderReference as data)                       absent: unavailable
//   meeting only: "meetingAutoSaveIncludeTimestamps", "...IncludeSpeakerLabels",
//            "...IncludeMetadata"                              true unless a Boolean false
//
// A save never throws: each outcome but `disabled` logs one line (category
// "AutoSaveService") and sends the `auto_save_operation` telemetry event.

#include "core/export/ExportService.hpp"
#include "core/foundation/AutoSaveSettings.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class AutoSaveResult { disabled, saved, folderUnavailable, failed };

class AutoSaveService {
public:
    static constexpr std::string_view meetingIncludeTimestampsKey = "meetingAutoSaveIncludeTimestamps";
    static constexpr std::string_view meetingIncludeSpeakerLabelsKey = "meetingAutoSaveIncludeSpeakerLabels";
    static constexpr std::string_view meetingIncludeMetadataKey = "meetingAutoSaveIncludeMetadata";
    // The longest file name most Linux file systems take, in bytes.
    static constexpr std::size_t maximumFileNameBytes = 255;

    // Runs the legacy migration on `defaults` first; a new ExportService when none is given.
    explicit AutoSaveService(platform::PreferencesDomain defaults,
                             std::shared_ptr<const ExportServiceProtocol> exportService = nullptr);

    // Synchronous; blocks for the file write; never throws.
    AutoSaveResult saveIfEnabled(const Transcription& transcription, AutoSaveScope scope) const;

    // Copies "autoSaveTranscripts", "autoSaveFormat" and "autoSaveFolderBookmark"
    // to their meeting keys where the meeting key has no value. Idempotent.
    static void migrateLegacyMeetingSettingsIfNeeded(platform::PreferencesDomain defaults);

    // The configured folder, or none. A stale reference is refreshed in place
    // (the old one kept when that fails).
    [[nodiscard]] std::optional<std::filesystem::path> resolveFolder(AutoSaveScope scope) const;
    [[nodiscard]] static std::optional<std::filesystem::path> resolveFolder(AutoSaveScope scope,
                                                                          platform::PreferencesDomain defaults);
    // Staleness is not handled here.
    [[nodiscard]] static std::optional<std::filesystem::path> resolveFolder(const platform::PreferenceData& bookmark);
    // Something exists at the path, it is a folder and it is writable.
    [[nodiscard]] static bool isFolderUsable(const std::filesystem::path& folder);
    // Stores a reference to `folder` and answers its path; stores nothing and
    // answers none when the folder does not exist.
    static std::optional<std::string> storeFolder(const std::filesystem::path& folder, AutoSaveScope scope,
                                                  platform::PreferencesDomain defaults);
    static void clearFolder(AutoSaveScope scope, platform::PreferencesDomain defaults);
    // "~/Documents/Tolvane/Transcriptions" or ".../Meetings".
    [[nodiscard]] static std::filesystem::path defaultFolder(AutoSaveScope scope);
    // With a stored reference: its resolution (possibly none), which is left
    // in place. Otherwise the default folder, created (its error thrown) and stored.
    static std::optional<std::filesystem::path> ensureFolderConfigured(AutoSaveScope scope,
                                                                       platform::PreferencesDomain defaults);
    // The default folder, created (its error thrown) and stored in place of any other.
    static std::optional<std::filesystem::path> resetFolderToDefault(AutoSaveScope scope,
                                                                     platform::PreferencesDomain defaults);

    // The scope's format; Markdown when absent or unknown.
    [[nodiscard]] static AutoSaveFormat format(AutoSaveScope scope, const platform::PreferencesDomain& defaults);
    // All on for transcriptions; the three meeting keys for meetings.
    [[nodiscard]] static TranscriptExportOptions transcriptExportOptions(AutoSaveScope scope,
                                                                         const platform::PreferencesDomain& defaults);
    // The `attempt`-th name for the transcription in `folder`: 1 is
    // "<date>-<stem>.<ext>", 2 is "<date>-<stem> (1).<ext>", and so on.
    [[nodiscard]] static std::filesystem::path buildFileURL(const Transcription& transcription, AutoSaveFormat format,
                                                            const std::filesystem::path& folder, int attempt = 1);

private:
    platform::PreferencesDomain defaults_;
    std::shared_ptr<const ExportServiceProtocol> exportService_;
};

}  // namespace tolvane
