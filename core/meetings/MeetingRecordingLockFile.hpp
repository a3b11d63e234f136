#pragma once
// "recording.lock": the ownership record of a meeting session folder. While
// it exists the session is unfinished; it names the owning process, the
// state (recording, or awaiting transcription), the pinned speech engine and
// the user's choices. JSON on disk: pretty, sorted keys, ISO-8601 dates with
// whole seconds, upper-case UUIDs.

#include "core/calendar/MeetingCalendarSnapshot.hpp"
#include "core/meetings/MeetingStartContext.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"
#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tolvane {

enum class MeetingRecordingLockState { recording, awaitingTranscription };
constexpr auto enumTable(MeetingRecordingLockState) {
    using enum MeetingRecordingLockState;
    return enumRawValues<MeetingRecordingLockState>(
        {{recording, "recording"}, {awaitingTranscription, "awaitingTranscription"}});
}

struct MeetingRecordingLockFile {
    static constexpr std::int64_t currentSchemaVersion = 2;
    static constexpr std::string_view fileName = "recording.lock";

    std::int64_t schemaVersion = currentSchemaVersion;
    UUID sessionId;
    Date startedAt;
    pid_t pid = 0;
    std::string displayName;
    MeetingRecordingLockState state = MeetingRecordingLockState::recording;
    std::optional<UUID> finalizationLeaseId;
    SpeechEngineSelection speechEngine;
    bool speechEngineWasCaptured = false;
    std::optional<MeetingStartContext> startContext;
    std::optional<MeetingCalendarSnapshot> calendarEventSnapshot;
    std::optional<std::string> notes;
    std::optional<UUID> meetingTypeId;
    std::optional<Date> audioRetentionStartedAt;
    std::optional<std::string> titleOverride;
    std::optional<std::filesystem::path> folderURL;

    bool operator==(const MeetingRecordingLockFile&) const = default;

    // Trims the title of white space and line breaks; blank becomes absent.
    void normalizeTitleOverride();

    [[nodiscard]] MeetingRecordingLockFile withFolderURL(const std::filesystem::path& url) const;
    [[nodiscard]] MeetingRecordingLockFile withState(MeetingRecordingLockState newState) const;
    [[nodiscard]] MeetingRecordingLockFile withNotes(const std::optional<std::string>& newNotes) const;
    [[nodiscard]] MeetingRecordingLockFile withMeetingTypeId(const std::optional<UUID>& id) const;
    [[nodiscard]] MeetingRecordingLockFile withFinalizationOwner(pid_t ownerPid, const UUID& leaseID) const;

    // The file's JSON text.
    [[nodiscard]] std::string encoded() const;
    // Decodes a file's bytes; none when they do not decode (any schema version accepted).
    [[nodiscard]] static std::optional<MeetingRecordingLockFile> decode(std::string_view bytes);
};

// The two values taken from a lock file that does not decode.
struct MeetingRecordingLockFileHeader {
    std::optional<std::int64_t> schemaVersion;
    std::optional<pid_t> pid;
    bool operator==(const MeetingRecordingLockFileHeader&) const = default;

    // None when the bytes are not a JSON object.
    [[nodiscard]] static std::optional<MeetingRecordingLockFileHeader> parse(std::string_view bytes);
};

}  // namespace tolvane
