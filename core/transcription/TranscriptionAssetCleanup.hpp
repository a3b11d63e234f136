#pragma once
// Removes what the application itself created on disk for a transcription,
// and only that: downloaded media inside the downloads folder, the session
// folder of a meeting recording, a meeting's audio files when the user drops
// them but keeps the transcript ("detach"), and in bulk the managed meeting
// audio under a recordings folder. Every meeting-folder change holds the
// meeting media lease of its recordings folder, and a folder that holds
// "recording.lock" is never changed.
//
// Whole-folder removal is stricter than audio removal: a folder is removed
// whole only when it carries the meeting metadata file or the meeting
// manifest, or is the meeting's recorded artifact folder directly inside a
// recordings folder; never a recordings folder itself, the home folder, the
// application folder or a folder that contains one of them.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/transcription/Transcription.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TranscriptionRepositoryProtocol;
class ShareCredentialStoring;

class TranscriptionAssetCleanupError final : public Error {
public:
    enum class Case { removalFailed, meetingAudioFinalizationInProgress };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {removalFailed, "removalFailed"},
            {meetingAudioFinalizationInProgress, "meetingAudioFinalizationInProgress"},
        });
    }

    static TranscriptionAssetCleanupError removalFailed(std::string path, std::string reason) {
        return TranscriptionAssetCleanupError(Case::removalFailed, std::move(path), std::move(reason));
    }
    static TranscriptionAssetCleanupError meetingAudioFinalizationInProgress() {
        return TranscriptionAssetCleanupError(Case::meetingAudioFinalizationInProgress, {}, {});
    }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "TranscriptionAssetCleanupError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    [[nodiscard]] bool isEqual(const Error& other) const override;
    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& reason() const { return reason_; }

private:
    TranscriptionAssetCleanupError(Case errorCase, std::string path, std::string reason)
        : case_(errorCase), path_(std::move(path)), reason_(std::move(reason)) {}
    Case case_;
    std::string path_;
    std::string reason_;
};

struct MeetingAudioDetachResult {
    bool removedOwnedAudio = false;
    bool hadAudioPath = false;
    [[nodiscard]] bool detached() const { return removedOwnedAudio || !hadAudioPath; }
    bool operator==(const MeetingAudioDetachResult&) const = default;
};

namespace TranscriptionAssetCleanup {

inline constexpr std::string_view unmanagedMeetingAudioMessage =
    "Meeting audio is not stored in Tolvane's managed recordings folder.";
inline constexpr std::string_view meetingAudioFinalizationInProgressMessage =
    "Meeting audio can be removed after transcription finishes or stops.";
inline constexpr std::string_view recordingLockFileName = "recording.lock";
inline constexpr std::string_view recordingMetadataFileName = "meeting-recording-metadata.json";
inline constexpr std::string_view manifestFileName = "manifest.json";
inline constexpr std::string_view manifestSchema = "com.tolvane.meeting-session";

[[nodiscard]] const std::vector<std::string>& standardMeetingAudioFileNames();
[[nodiscard]] bool isStandardMeetingAudioFileName(std::string_view name);
// Its extension, lower-cased, is one of aac, caf, flac, m4a, mp3, wav.
[[nodiscard]] bool isManagedMeetingAudioFileName(std::string_view nameOrPath);

// The meeting's session folder: the trimmed artifact folder path, else the
// folder of the trimmed audio path; none for other rows or when both are blank.
[[nodiscard]] std::optional<std::filesystem::path> sessionFolderURL(const Transcription& transcription);
// A meeting still processing, or whose session folder holds "recording.lock".
[[nodiscard]] bool isFinalizationInProgress(const Transcription& transcription);
// The recordings folder holding the meeting's session folder (as the row
// names it, or where it really is); none for a folder outside both.
[[nodiscard]] std::optional<std::filesystem::path> meetingMutationRootURL(const Transcription& transcription);

// Removes a dictation's audio file only when it lies inside the dictations
// folder (never the folder itself); a missing file is no error.
void removeOwnedDictationAudio(const std::string& audioPath);

// Lease-taking operations.
void removeOwnedAssets(const Transcription& transcription);
bool removeOwnedMeetingAudio(const Transcription& transcription);
MeetingAudioDetachResult detachOwnedMeetingAudio(const Transcription& transcription,
                                                 TranscriptionRepositoryProtocol& repository);
// Removes the managed audio files of every folder directly under `root`,
// then forgets the stored audio paths below `root` whose files are gone.
// Returns the ids of the rows whose paths were cleared.
std::vector<UUID> clearManagedMeetingAudio(const std::string& root, TranscriptionRepositoryProtocol& repository);
void removeManagedMeetingAudioFiles(const std::string& root);
bool deleteTranscription(const Transcription& transcription, TranscriptionRepositoryProtocol& repository);

// The forms that run inside a lease the caller holds.
void removeOwnedAssetsUnlocked(const Transcription& transcription);
bool removeOwnedMeetingAudioUnlocked(const Transcription& transcription);
MeetingAudioDetachResult detachOwnedMeetingAudioUnlocked(const Transcription& transcription,
                                                         TranscriptionRepositoryProtocol& repository);
void removeManagedMeetingAudioFilesUnlocked(const std::string& root);
// Known for audio removal: inside a recordings folder, or carrying the
// metadata file or a manifest of the meeting-session schema.
[[nodiscard]] bool isKnownMeetingFolder(const std::filesystem::path& folder);
void removeDownloadedMediaFile(const std::filesystem::path& file);

}  // namespace TranscriptionAssetCleanup

}  // namespace tolvane
