#pragma once
// The two auto-save scopes and the six auto-save formats, with the preference
// keys and file names that belong to them. Kept here, below telemetry, so that
// the auto-save event and the auto-save service (core/export) share one type.

#include "base/EnumTable.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tolvane {

// Which settings a save follows: those of file and link transcriptions, or
// those of meetings.
enum class AutoSaveScope { transcription, meeting };
constexpr auto enumTable(AutoSaveScope) {
    using enum AutoSaveScope;
    return enumRawValues<AutoSaveScope>({{transcription, "transcription"}, {meeting, "meeting"}});
}

// The Boolean that turns saving on ("autoSaveTranscripts", "autoSaveMeetings").
[[nodiscard]] std::string_view enabledKey(AutoSaveScope scope);
// The format's raw value ("autoSaveFormat", "meetingAutoSaveFormat").
[[nodiscard]] std::string_view formatKey(AutoSaveScope scope);
// The folder reference ("autoSaveFolderBookmark", "meetingAutoSaveFolderBookmark").
[[nodiscard]] std::string_view folderBookmarkKey(AutoSaveScope scope);

enum class AutoSaveFormat { txt, md, srt, vtt, dapt, json };
constexpr auto enumTable(AutoSaveFormat) {
    using enum AutoSaveFormat;
    return enumRawValues<AutoSaveFormat>(
        {{txt, "txt"}, {md, "md"}, {srt, "srt"}, {vtt, "vtt"}, {dapt, "dapt"}, {json, "json"}});
}

// "txt", "md", "srt", "vtt", "dapt.xml", "json".
[[nodiscard]] std::string_view fileExtension(AutoSaveFormat format);
// "Plain Text (.txt)", "Markdown (.md)", ...
[[nodiscard]] std::string_view displayName(AutoSaveFormat format);

}  // namespace tolvane
