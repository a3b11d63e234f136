#include "cli/commands/history/HistoryDeleteCommands.hpp"

#include "base/UTF8.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/services/CLIRecordLookup.hpp"
#include "core/app/AppStack.hpp"
#include "core/dictation/DictationRepository.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/meetings/MeetingRecordingLockFileStore.hpp"
#include "core/sharing/ShareCredentialStore.hpp"
#include "core/transcription/TranscriptionAssetCleanup.hpp"
#include "core/transcription/TranscriptionDeletionCoordinator.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view jsonHelp = "Emit JSON instead of human-readable output.";
constexpr std::size_t dictationTitleLength = 60;

void printDeleteResult(std::string_view kind, const UUID& id) {
    printJSON({{"ok", true}, {"kind", std::string(kind)}, {"id", id.uuidString()}});
}

// The one row that an id or id prefix names when the lookup failed because a
// row's saved data does not decode; rethrows that failure when the reference
// is no id or prefix or does not name exactly one row.
TranscriptionRepository::RowSummary unreadableTranscription(const std::string& reference,
                                                             TranscriptionRepository& repository) {
    const std::string trimmed = platform::trimmed(reference);
    const std::string lowered = platform::lowercased(trimmed);
    if (!UUID::fromString(trimmed) && !looksLikeUUIDPrefix(lowered)) throw;
    auto rows = repository.fetchRowSummariesByIDPrefix(lowered);
    if (rows.size() > 1) {
        throw CLILookupError::ambiguous("Multiple transcriptions match '" + trimmed + "'. Be more specific.");
    }
    if (rows.empty()) throw;
    return std::move(rows.front());
}

// Files of a row whose source type does not read cannot be told apart from
// the user's own: they stay, and the user is told which they are.
void warnAboutFilesLeftInPlace(const TranscriptionRepository::RowSummary& row) {
    std::vector<std::string> paths;
    for (const auto& path : {row.filePath, row.meetingArtifactFolderPath}) {
        if (path && !platform::trimmed(*path).empty()) paths.push_back(*path);
    }
    if (paths.empty()) return;
    std::string line = "Warning: the saved data of transcription " + row.id.uuidString() +
                       " could not be read, so its files were left in place:";
    for (const auto& path : paths) line += " \"" + path + "\"";
    printErr(line);
}

}  // namespace

// ---------------------------------------------------------------- delete-dictation

CommandConfiguration HistoryDeleteDictationSubcommand::configuration() const {
    return {.commandName = "delete-dictation", .abstract = "Delete a dictation by ID."};
}

void HistoryDeleteDictationSubcommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID (or prefix) of the dictation to delete."});
    defineSharedOptions(arguments);
}

void HistoryDeleteDictationSubcommand::runBody() {
    DictationRepository& repository = *app().dictationRepository();
    const auto dictation = findDictation(id_, repository);
    if (dictation.audioPath) TranscriptionAssetCleanup::removeOwnedDictationAudio(*dictation.audioPath);
    if (!repository.remove(dictation.id)) throw CLILookupError::notFound("No dictation matching '" + id_ + "'");
    if (json()) {
        printDeleteResult("dictation", dictation.id);
    } else {
        printOut("Deleted dictation: \"" + platform::graphemePrefix(dictation.rawTranscript, dictationTitleLength) +
                  "\"");
    }
}

// ---------------------------------------------------------------- delete-transcription

CommandConfiguration HistoryDeleteTranscriptionSubcommand::configuration() const {
    return {.commandName = "delete-transcription", .abstract = "Delete a transcription by ID."};
}

void HistoryDeleteTranscriptionSubcommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID (or prefix) of the transcription to delete."});
    defineSharedOptions(arguments);
}

void HistoryDeleteTranscriptionSubcommand::runBody() {
    TranscriptionRepository& repository = *app().transcriptionRepository();
    Transcription transcription;
    TranscriptionDeletionCoordinator::AssetRemoval removeAssets;  // empty: the owned assets by the usual rules
    try {
        transcription = findTranscription(id_, repository);
    } catch (const TranscriptionDecodingError&) {
        // One damaged row must not leave the user without a way to remove it.
        const auto row = unreadableTranscription(id_, repository);
        transcription = row.deletionRecord();
        if (!row.fileName) transcription.fileName = row.id.uuidString();
        if (!row.sourceType) removeAssets = [row](const Transcription&) { warnAboutFilesLeftInPlace(row); };
    }
    ShareCredentialStore credentials;
    if (!TranscriptionDeletionCoordinator::remove(transcription, repository, credentials, removeAssets)) {
        throw CLILookupError::notFound("No transcription matching '" + id_ + "'");
    }
    if (json()) {
        printDeleteResult("transcription", transcription.id);
    } else {
        printOut("Deleted transcription: \"" + terminalSafeText(transcription.fileName) + "\"");
    }
}

// ---------------------------------------------------------------- delete-meeting-audio

CommandConfiguration HistoryDeleteMeetingAudioSubcommand::configuration() const {
    return {.commandName = "delete-meeting-audio",
            .abstract = "Delete stored audio for a meeting transcript while keeping the transcript.",
            .discussion =
                "This permanently removes audio needed for re-transcription and speaker detection/backfill."};
}

void HistoryDeleteMeetingAudioSubcommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID, UUID prefix, or file name of the meeting transcription."});
    defineSharedOptions(arguments);
}

void HistoryDeleteMeetingAudioSubcommand::runBody() {
    TranscriptionRepository& repository = *app().transcriptionRepository();
    const auto transcription = findTranscription(id_, repository);
    if (transcription.sourceType != Transcription::SourceType::meeting) {
        throw ValidationError("Transcription '" + id_ + "' is not a meeting recording.");
    }
    const auto result = TranscriptionAssetCleanup::detachOwnedMeetingAudio(transcription, repository);
    if (result.hadAudioPath && !result.removedOwnedAudio) {
        throw ValidationError(std::string(TranscriptionAssetCleanup::unmanagedMeetingAudioMessage));
    }
    if (json()) {
        printJSON({{"ok", true},
                   {"id", transcription.id.uuidString()},
                   {"removedOwnedAudio", result.removedOwnedAudio},
                   {"hadAudioPath", result.hadAudioPath}});
    } else if (result.removedOwnedAudio) {
        printOut("Detached managed meeting audio for: \"" + terminalSafeText(transcription.fileName) +
                  "\". Audio was permanently removed; re-transcription and speaker detection/backfill are no longer "
                  "possible for this recording.");
    } else {
        printOut("No meeting audio attached for: \"" + terminalSafeText(transcription.fileName) + "\"");
    }
}

// ---------------------------------------------------------------- clear-meeting-audio

CommandConfiguration HistoryClearMeetingAudioSubcommand::configuration() const {
    return {.commandName = "clear-meeting-audio",
            .abstract = "Delete all stored meeting audio while keeping saved meeting transcripts."};
}

void HistoryClearMeetingAudioSubcommand::defineArguments(ArgumentSet& arguments) {
    defineSharedOptions(arguments, SharedOptionOrder::databaseFirst);
    arguments.option("--meeting-recordings-directory", meetingRecordingsDirectory_, {.hidden = true});
}

void HistoryClearMeetingAudioSubcommand::runBody() {
    TranscriptionRepository& repository = *app().transcriptionRepository();
    if (meetingRecordingsDirectory_) {
        throw ValidationError("--meeting-recordings-directory is only available in debug/test builds.");
    }
    const std::string root = AppPaths::meetingRecordingsDir();
    MeetingRecordingLockFileStore lockFiles(std::make_shared<LiveProcessChecker>(), ::getpid());
    if (!lockFiles.discoverAnySessions(root).empty()) {
        throw ValidationError(
            "A meeting recording is in progress or awaiting transcription/recovery. Finish or discard it before "
            "clearing meeting audio.");
    }
    platform::createDirectories(root);
    const auto ids = TranscriptionAssetCleanup::clearManagedMeetingAudio(root, repository);
    if (json()) {
        nlohmann::json idTexts = nlohmann::json::array();
        for (const auto& id : ids) idTexts.push_back(id.uuidString());
        printJSON({{"ok", true}, {"deletedCount", ids.size()}, {"ids", idTexts}});
    } else {
        printOut("Deleted all stored meeting audio. Saved meeting transcripts remain.");
    }
}

}  // namespace tolvane
