#pragma once
// The single access path to table `transcriptions`.
//
// `TranscriptionRepositoryProtocol` is what services and commands hold; a
// host may supply its own implementation, which then inherits the defaults
// below for the operations it leaves out. `TranscriptionRepository` answers
// every operation with one read or one write transaction on the shared
// database queue and keeps no cache.
//
// Saves update the row and insert it only when no row has the id; they never
// replace a row, because rows of other tables (labels, segments, cards,
// corrections) reference it and would be deleted with it. Status transitions
// and guarded transcript edits compare and write inside one write
// transaction. After a deletion detached share publications, the share-stop
// notifier runs once, after the commit.

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionLibrary.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvane {

class Database;
class DatabaseQueue;
class SegmentRepositoryProtocol;
class SpeakerAttributionReading;

// Detaches a transcription's share publications and queues one terminal
// delete operation for each, inside the caller's write transaction; answers
// the remote share ids of the detached publications.
class ShareTerminalOperationQueuing {
public:
    virtual ~ShareTerminalOperationQueuing() = default;
    [[nodiscard]] virtual std::vector<std::string> detachAndEnqueueTerminalOperations(const UUID& transcriptionId,
                                                                                      Database& db) = 0;
};

// Rebuilds a transcription's searchable segments inside the caller's write
// transaction after its text changed.
class TranscriptSegmentRebuilding {
public:
    virtual ~TranscriptSegmentRebuilding() = default;
    virtual void rebuildSegments(const Transcription& transcription, Database& db) = 0;
};

class TranscriptionRepositoryProtocol {
public:
    virtual ~TranscriptionRepositoryProtocol() = default;

    virtual void save(const Transcription& transcription) = 0;
    // Default: throws TranscriptEditError::unsupported.
    [[nodiscard]] virtual TranscriptEditSnapshot transcriptEditSnapshot(const Transcription& transcription);
    // Default: throws TranscriptEditError::unsupported.
    virtual Transcription updateTranscriptText(const std::optional<std::string>& text,
                                               const TranscriptEditSnapshot& expected);
    // Default: `save` of the same record.
    virtual void savePreservingMeetingClassification(const Transcription& transcription);
    virtual Transcription savePreservingUserMetadata(const Transcription& transcription,
                                                     const std::string& originalFileName) = 0;
    // `savePreservingUserMetadata` that also deletes the transcription's
    // searchable lines through `segments` in the same write, so that a failed
    // save keeps them. Default: `segments.deleteSegments`, then the save, in
    // two writes.
    virtual Transcription savePreservingUserMetadataRemovingSegments(const Transcription& transcription,
                                                                     const std::string& originalFileName,
                                                                     SegmentRepositoryProtocol& segments);
    [[nodiscard]] virtual std::optional<Transcription> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<Transcription> fetchAll(std::optional<std::int64_t> limit) = 0;
    // Default: in-memory filtering, sorting and paging of `fetchAll`.
    [[nodiscard]] virtual TranscriptionLibraryPage fetchLibraryPage(const TranscriptionLibraryQuery& query);
    // Default: `fetch` without an effective transcript text.
    [[nodiscard]] virtual std::optional<TranscriptionLibraryItem> fetchLibraryItem(const UUID& id);
    // Defaults below: in-memory filters of `fetchAll` without a limit.
    [[nodiscard]] virtual std::vector<Transcription> fetchByFilePath(
        const std::string& filePath, std::optional<Transcription::SourceType> sourceType);
    [[nodiscard]] virtual std::vector<Transcription> fetchMeetings(Transcription::TranscriptionStatus status);
    [[nodiscard]] virtual std::vector<Transcription> fetchMeetingAudioRetentionCandidates(const Date& createdAtOrBefore);
    // Default: absent.
    [[nodiscard]] virtual std::optional<Transcription> fetchCompletedByVideoID(const std::string& videoID);
    // Default: the number of rows of `fetchAll` without a limit.
    [[nodiscard]] virtual std::int64_t count();
    // Default: empty.
    [[nodiscard]] virtual std::vector<Transcription> search(const std::string& query, std::optional<std::int64_t> limit);
    // Default: empty.
    virtual std::vector<std::string> prepareForDeletion(const UUID& id);
    virtual bool remove(const UUID& id) = 0;  // the interface's `delete(id:)`
    virtual void deleteAll() = 0;
    virtual void updateStatus(const UUID& id, Transcription::TranscriptionStatus status,
                              const std::optional<std::string>& errorMessage) = 0;
    // Defaults from here on: nothing written (absent, false or empty where a
    // result is due), except `updateUserNotes`: fetch, set, save.
    virtual std::optional<Transcription> updateFileName(const UUID& id, const std::string& fileName);
    virtual void updateTitleOverride(const UUID& id, const std::optional<std::string>& titleOverride);
    virtual void updateMeetingType(const UUID& id, const std::optional<UUID>& meetingTypeId);
    virtual void updateChatMessages(const UUID& id, const std::optional<std::vector<ChatMessage>>& chatMessages);
    virtual void updateSpeakers(const UUID& id, const std::optional<std::vector<SpeakerInfo>>& speakers);
    virtual bool updateUserNotes(const UUID& id, const std::optional<std::string>& userNotes);
    virtual void updateFilePath(const UUID& id, const std::optional<std::string>& filePath);
    virtual void updateMeetingArtifactFolderPath(const UUID& id, const std::optional<std::string>& folderPath);
    virtual void clearStoredAudioPathsForURLTranscriptions();
    virtual std::vector<UUID> clearStoredAudioPathsForMeetingTranscriptions(const std::string& rootPath);
    virtual void updateFavorite(const UUID& id, bool isFavorite);
    [[nodiscard]] virtual std::vector<Transcription> fetchFavorites();
};

class TranscriptionRepository final : public TranscriptionRepositoryProtocol {
public:
    struct Collaborators {
        // Null: library texts ignore corrections (the attribution read
        // service of the open library is the real one).
        std::shared_ptr<SpeakerAttributionReading> speakerAttribution;
        // Null: the built-in detachment of share publications.
        std::shared_ptr<ShareTerminalOperationQueuing> shareOperations;
        // Null: the segment store derives and replaces them.
        std::shared_ptr<TranscriptSegmentRebuilding> segmentRebuilder;
    };

    // The default notifier posts "tolvane.shareStopQueued" on the distributed
    // notification centre, except for a database held in memory.
    explicit TranscriptionRepository(std::shared_ptr<DatabaseQueue> dbQueue, Collaborators collaborators = {});
    TranscriptionRepository(std::shared_ptr<DatabaseQueue> dbQueue, std::function<void()> notifyShareStopQueued,
                            Collaborators collaborators = {});

    // ---- saves and lookups
    void save(const Transcription& transcription) override;
    void savePreservingMeetingClassification(const Transcription& transcription) override;
    // Throws TranscriptionCompletionError::recordingDeleted when the row is gone.
    Transcription savePreservingUserMetadata(const Transcription& transcription,
                                             const std::string& originalFileName) override;
    // One write when `segments` is a `SegmentRepository` on this queue;
    // otherwise the protocol's two writes.
    Transcription savePreservingUserMetadataRemovingSegments(const Transcription& transcription,
                                                             const std::string& originalFileName,
                                                             SegmentRepositoryProtocol& segments) override;
    [[nodiscard]] std::optional<Transcription> fetch(const UUID& id) override;
    [[nodiscard]] std::vector<Transcription> fetchAll(std::optional<std::int64_t> limit) override;
    [[nodiscard]] std::vector<Transcription> fetchBySourceType(Transcription::SourceType sourceType,
                                                               std::optional<std::int64_t> limit);
    [[nodiscard]] std::vector<Transcription> fetchByFilePath(
        const std::string& filePath, std::optional<Transcription::SourceType> sourceType) override;
    [[nodiscard]] std::vector<Transcription> fetchMeetings(Transcription::TranscriptionStatus status) override;
    [[nodiscard]] std::vector<Transcription> fetchMeetingAudioRetentionCandidates(
        const Date& createdAtOrBefore) override;
    [[nodiscard]] std::optional<Transcription> fetchCompletedByVideoID(const std::string& videoID) override;
    [[nodiscard]] std::int64_t count() override;
    [[nodiscard]] std::vector<Transcription> fetchFavorites() override;
    // Ids starting with the prefix (dashes ignored, either case), stored as
    // 16 bytes or as text; blank: empty without a statement.
    [[nodiscard]] std::vector<Transcription> fetchByIDPrefix(const std::string& prefix);
    [[nodiscard]] std::vector<Transcription> fetchBySourceTypeWithIDPrefix(Transcription::SourceType sourceType,
                                                                           const std::string& prefix);
    // File name equal ignoring ASCII case, after trimming the given name.
    [[nodiscard]] std::vector<Transcription> fetchByFileName(const std::string& fileName);
    [[nodiscard]] std::vector<Transcription> fetchBySourceTypeWithFileName(Transcription::SourceType sourceType,
                                                                           const std::string& fileName);

    // What deleting a row needs, read column by column so that a row whose
    // other columns do not decode can still be found and removed. A column
    // that does not read is absent; `sourceType` is absent for an unknown
    // value (a missing one reads as in `Transcription::fromRow`).
    struct RowSummary {
        UUID id;
        std::optional<std::string> fileName{};
        std::optional<Transcription::SourceType> sourceType{};
        std::optional<std::string> filePath{};
        std::optional<std::string> meetingArtifactFolderPath{};
        std::optional<NestedRecordJSON> splitProvenance{};

        // A record carrying only these fields, for the deletion coordinator.
        [[nodiscard]] Transcription deletionRecord() const;
    };
    // The rows whose id is or starts with `prefix` (as `fetchByIDPrefix`);
    // rows whose id itself does not read are left out.
    [[nodiscard]] std::vector<RowSummary> fetchRowSummariesByIDPrefix(const std::string& prefix);

    // ---- updates, status transitions and deletion
    void updateStatus(const UUID& id, Transcription::TranscriptionStatus status,
                      const std::optional<std::string>& errorMessage) override;
    // Writes only when the stored status is `from`; true when written.
    bool transitionStatus(const UUID& id, Transcription::TranscriptionStatus from,
                          Transcription::TranscriptionStatus to, const std::optional<std::string>& errorMessage);
    std::optional<Transcription> updateFileName(const UUID& id, const std::string& fileName) override;
    void updateTitleOverride(const UUID& id, const std::optional<std::string>& titleOverride) override;
    void updateMeetingType(const UUID& id, const std::optional<UUID>& meetingTypeId) override;
    void updateChatMessages(const UUID& id, const std::optional<std::vector<ChatMessage>>& chatMessages) override;
    void updateSpeakers(const UUID& id, const std::optional<std::vector<SpeakerInfo>>& speakers) override;
    bool updateUserNotes(const UUID& id, const std::optional<std::string>& userNotes) override;
    void updateFilePath(const UUID& id, const std::optional<std::string>& filePath) override;
    void updateMeetingArtifactFolderPath(const UUID& id, const std::optional<std::string>& folderPath) override;
    void updateFavorite(const UUID& id, bool isFavorite) override;
    void clearStoredAudioPathsForURLTranscriptions() override;
    std::vector<UUID> clearStoredAudioPathsForMeetingTranscriptions(const std::string& rootPath) override;
    std::vector<std::string> prepareForDeletion(const UUID& id) override;
    bool remove(const UUID& id) override;
    void deleteAll() override;

    // ---- guarded transcript edits
    [[nodiscard]] TranscriptEditSnapshot transcriptEditSnapshot(const Transcription& transcription) override;
    Transcription updateTranscriptText(const std::optional<std::string>& text,
                                       const TranscriptEditSnapshot& expected) override;

    // ---- library
    [[nodiscard]] TranscriptionLibraryPage fetchLibraryPage(const TranscriptionLibraryQuery& query) override;
    [[nodiscard]] std::optional<TranscriptionLibraryItem> fetchLibraryItem(const UUID& id) override;
    [[nodiscard]] std::vector<Transcription> search(const std::string& query,
                                                    std::optional<std::int64_t> limit) override;

    // The SQL twin of `Transcription::effectiveDisplayTitle`; `tableAlias`
    // prefixes every column ("t" gives "t.fileName").
    [[nodiscard]] static std::string effectiveDisplayTitleExpression(std::optional<std::string_view> tableAlias);
    [[nodiscard]] static const std::string& libraryDisplayTitleExpression();
    [[nodiscard]] static std::string librarySelection(TranscriptionLibraryPayload payload, Database& db);
    [[nodiscard]] static std::string libraryOrderClause(TranscriptionLibrarySortOrder sortOrder);
    // Transcriptions whose current correction branch holds a text edit that no
    // later reset undid.
    [[nodiscard]] static std::unordered_set<UUID> activeTextCorrectionTranscriptionIDs(Database& db);

    // The merge rule of `savePreservingUserMetadata`.
    [[nodiscard]] static Transcription preservingUserMetadata(const Transcription& incoming,
                                                              const Transcription& stored,
                                                              const std::string& originalFileName);

    [[nodiscard]] const std::shared_ptr<DatabaseQueue>& dbQueue() const { return dbQueue_; }

private:
    [[nodiscard]] std::vector<Transcription> fetchWhere(const std::string& condition,
                                                        const std::vector<DatabaseValue>& arguments,
                                                        const std::string& tail);
    [[nodiscard]] std::vector<Transcription> idPrefixLookup(std::optional<Transcription::SourceType> sourceType,
                                                            const std::string& prefix);
    [[nodiscard]] std::vector<Transcription> fileNameLookup(std::optional<Transcription::SourceType> sourceType,
                                                            const std::string& fileName);
    // Fetch-modify-update in one write transaction; `modify` answers whether
    // to write. Nothing happens without a row.
    std::optional<Transcription> modifyRow(const UUID& id, const std::function<bool(Transcription&)>& modify);
    std::vector<std::string> detachShares(const UUID& id, Database& db);
    [[nodiscard]] std::unordered_map<UUID, std::string> effectiveLibraryTranscriptTexts(
        const std::vector<Transcription>& transcriptions, TranscriptionLibraryPayload payload, Database& db);
    [[nodiscard]] std::optional<std::string> effectiveTranscriptText(const Transcription& row, Database& db);
    [[nodiscard]] TranscriptionLibraryPage fetchUnicodeSearchLibraryPage(
        Database& db, const std::vector<std::string>& whereClauses, const std::vector<DatabaseValue>& arguments,
        const std::string& normalizedQuery, TranscriptionLibrarySortOrder sortOrder, std::int64_t limit,
        std::int64_t offset, TranscriptionLibraryPayload payload);

    std::shared_ptr<DatabaseQueue> dbQueue_;
    std::function<void()> notifyShareStopQueued_;
    Collaborators collaborators_;
};

}  // namespace tolvane
