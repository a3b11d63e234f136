#include "core/transcription/TranscriptionRepository.hpp"
#include "core/sharing/SharePublicationRepository.hpp"

#include "core/foundation/AppNotifications.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/LikePattern.hpp"
#include "core/database/Row.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/TranscriptionProgress.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tolvane {

namespace {

using Status = Transcription::TranscriptionStatus;
using SourceType = Transcription::SourceType;

std::vector<Transcription> decodeAll(const std::vector<Row>& rows) {
    std::vector<Transcription> result;
    result.reserve(rows.size());
    for (const auto& row : rows) result.push_back(Transcription::fromRow(row));
    return result;
}

std::optional<Transcription> fetchRow(Database& db, const UUID& id) {
    const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return Transcription::fromRow(*row);
}

// Update, else insert; never a replacing insert (rows elsewhere reference it).
void saveRow(Database& db, const Transcription& transcription) {
    if (!transcription.update(db)) transcription.insert(db);
}

// The condition on ids that are or start with `prefix` (dashes ignored,
// either case, stored as 16 bytes or as text) and its arguments; none for a
// blank prefix.
std::optional<std::pair<std::string, std::vector<DatabaseValue>>> idPrefixFilter(const std::string& prefix) {
    const std::string trimmed = platform::trimmed(prefix);
    if (trimmed.empty()) return std::nullopt;
    std::string compact = platform::lowercased(trimmed);
    std::erase(compact, '-');
    const std::string pattern = escapedLikePattern(compact) + "%";
    return std::pair{std::string("(lower(hex(id)) LIKE ? ESCAPE '\\'\n    OR replace(lower(id), '-', '') LIKE ? "
                                 "ESCAPE '\\')"),
                     std::vector<DatabaseValue>{pattern, pattern}};
}

// The absolute path with "." and ".." resolved lexically (symbolic links are
// not followed), without a trailing separator.
std::string standardizedPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The folder holding the audio file; none for a blank path.
std::optional<std::string> artifactFolder(const std::optional<std::string>& audioPath) {
    if (!audioPath) return std::nullopt;
    const std::string trimmed = platform::trimmed(*audioPath);
    if (trimmed.empty()) return std::nullopt;
    return standardizedPath(std::filesystem::path(trimmed).parent_path().string());
}

bool isInMemoryPath(const std::filesystem::path& path) {
    const std::string text = path.string();
    return text == ":memory:" || text.empty() || text.find("mode=memory") != std::string::npos;
}

// The sharing store's own detachment: publications lose their content, pending
// operations their payload, and each gets its terminal delete queued.
class BuiltInShareTerminalOperations final : public ShareTerminalOperationQueuing {
public:
    std::vector<std::string> detachAndEnqueueTerminalOperations(const UUID& transcriptionId, Database& db) override {
        std::vector<std::string> remoteIDs;
        if (!db.tableExists("share_publications")) return remoteIDs;
        for (const auto& publication : SharePublicationRepository::detachAndEnqueueTerminalOperations(transcriptionId, db)) {
            remoteIDs.push_back(publication.remoteShareId);
        }
        return remoteIDs;
    }
};

}  // namespace

// ---------------------------------------------------------------- interface defaults

TranscriptEditSnapshot TranscriptionRepositoryProtocol::transcriptEditSnapshot(const Transcription&) {
    throw TranscriptEditError::unsupported();
}

Transcription TranscriptionRepositoryProtocol::updateTranscriptText(const std::optional<std::string>&,
                                                                    const TranscriptEditSnapshot&) {
    throw TranscriptEditError::unsupported();
}

Transcription TranscriptionRepositoryProtocol::savePreservingUserMetadataRemovingSegments(
    const Transcription& transcription, const std::string& originalFileName, SegmentRepositoryProtocol& segments) {
    segments.deleteSegments(transcription.id);
    return savePreservingUserMetadata(transcription, originalFileName);
}

void TranscriptionRepositoryProtocol::savePreservingMeetingClassification(const Transcription& transcription) {
    save(transcription);
}

std::optional<TranscriptionLibraryItem> TranscriptionRepositoryProtocol::fetchLibraryItem(const UUID& id) {
    auto transcription = fetch(id);
    if (!transcription) return std::nullopt;
    return TranscriptionLibraryItem{std::move(*transcription), std::nullopt};
}

std::vector<Transcription> TranscriptionRepositoryProtocol::fetchByFilePath(const std::string& filePath,
                                                                            std::optional<SourceType> sourceType) {
    std::vector<Transcription> result;
    for (auto& row : fetchAll(std::nullopt)) {
        if (!row.filePath || !platform::canonicallyEquivalent(*row.filePath, filePath)) continue;
        if (sourceType && row.sourceType != *sourceType) continue;
        result.push_back(std::move(row));
    }
    return result;
}

std::vector<Transcription> TranscriptionRepositoryProtocol::fetchMeetings(Status status) {
    std::vector<Transcription> result;
    for (auto& row : fetchAll(std::nullopt)) {
        if (row.sourceType == SourceType::meeting && row.status == status) result.push_back(std::move(row));
    }
    return result;
}

std::vector<Transcription> TranscriptionRepositoryProtocol::fetchMeetingAudioRetentionCandidates(
    const Date& createdAtOrBefore) {
    std::vector<Transcription> result;
    for (auto& row : fetchAll(std::nullopt)) {
        if (row.sourceType != SourceType::meeting || !row.filePath || row.filePath->empty() ||
            row.status != Status::completed) {
            continue;
        }
        if (row.audioRetentionStartedAt.value_or(row.createdAt) <= createdAtOrBefore) result.push_back(std::move(row));
    }
    return result;
}

std::optional<Transcription> TranscriptionRepositoryProtocol::fetchCompletedByVideoID(const std::string&) {
    return std::nullopt;
}

std::int64_t TranscriptionRepositoryProtocol::count() {
    return static_cast<std::int64_t>(fetchAll(std::nullopt).size());
}

std::vector<Transcription> TranscriptionRepositoryProtocol::search(const std::string&, std::optional<std::int64_t>) {
    return {};
}

std::vector<std::string> TranscriptionRepositoryProtocol::prepareForDeletion(const UUID&) { return {}; }

std::optional<Transcription> TranscriptionRepositoryProtocol::updateFileName(const UUID&, const std::string&) {
    return std::nullopt;
}
void TranscriptionRepositoryProtocol::updateTitleOverride(const UUID&, const std::optional<std::string>&) {}
void TranscriptionRepositoryProtocol::updateMeetingType(const UUID&, const std::optional<UUID>&) {}
void TranscriptionRepositoryProtocol::updateChatMessages(const UUID&, const std::optional<std::vector<ChatMessage>>&) {}
void TranscriptionRepositoryProtocol::updateSpeakers(const UUID&, const std::optional<std::vector<SpeakerInfo>>&) {}

bool TranscriptionRepositoryProtocol::updateUserNotes(const UUID& id, const std::optional<std::string>& userNotes) {
    auto row = fetch(id);
    if (!row) return false;
    row->userNotes = userNotes;
    row->updatedAt = Date::now();
    save(*row);
    return true;
}

void TranscriptionRepositoryProtocol::updateFilePath(const UUID&, const std::optional<std::string>&) {}
void TranscriptionRepositoryProtocol::updateMeetingArtifactFolderPath(const UUID&, const std::optional<std::string>&) {}
void TranscriptionRepositoryProtocol::clearStoredAudioPathsForURLTranscriptions() {}
std::vector<UUID> TranscriptionRepositoryProtocol::clearStoredAudioPathsForMeetingTranscriptions(const std::string&) {
    return {};
}
void TranscriptionRepositoryProtocol::updateFavorite(const UUID&, bool) {}
std::vector<Transcription> TranscriptionRepositoryProtocol::fetchFavorites() { return {}; }

// ---------------------------------------------------------------- construction

TranscriptionRepository::TranscriptionRepository(std::shared_ptr<DatabaseQueue> dbQueue, Collaborators collaborators)
    : TranscriptionRepository(dbQueue, std::function<void()>(), std::move(collaborators)) {
    if (isInMemoryPath(dbQueue_->path())) {
        notifyShareStopQueued_ = [] {};
    } else {
        notifyShareStopQueued_ = [] {
            DistributedNotificationCenter::post(AppNotifications::tolvaneShareStopQueued, true);
        };
    }
}

TranscriptionRepository::TranscriptionRepository(std::shared_ptr<DatabaseQueue> dbQueue,
                                                 std::function<void()> notifyShareStopQueued,
                                                 Collaborators collaborators)
    : dbQueue_(std::move(dbQueue)),
      notifyShareStopQueued_(std::move(notifyShareStopQueued)),
      collaborators_(std::move(collaborators)) {
    if (!collaborators_.shareOperations) {
        collaborators_.shareOperations = std::make_shared<BuiltInShareTerminalOperations>();
    }
    if (!notifyShareStopQueued_) notifyShareStopQueued_ = [] {};
}

// ---------------------------------------------------------------- saves

void TranscriptionRepository::save(const Transcription& transcription) {
    dbQueue_->write([&](Database& db) { saveRow(db, transcription); });
}

void TranscriptionRepository::savePreservingMeetingClassification(const Transcription& transcription) {
    (void)savePreservingUserMetadata(transcription, transcription.fileName);
}

Transcription TranscriptionRepository::savePreservingUserMetadata(const Transcription& transcription,
                                                                  const std::string& originalFileName) {
    return dbQueue_->write([&](Database& db) {
        const auto stored = fetchRow(db, transcription.id);
        if (!stored) throw TranscriptionCompletionError::recordingDeleted();
        Transcription merged = preservingUserMetadata(transcription, *stored, originalFileName);
        saveRow(db, merged);
        return merged;
    });
}

Transcription TranscriptionRepository::savePreservingUserMetadataRemovingSegments(
    const Transcription& transcription, const std::string& originalFileName, SegmentRepositoryProtocol& segments) {
    auto* store = dynamic_cast<SegmentRepository*>(&segments);
    if (store == nullptr || store->dbQueue() != dbQueue_) {
        return TranscriptionRepositoryProtocol::savePreservingUserMetadataRemovingSegments(transcription,
                                                                                           originalFileName, segments);
    }
    return dbQueue_->write([&](Database& db) {
        const auto stored = fetchRow(db, transcription.id);
        if (!stored) throw TranscriptionCompletionError::recordingDeleted();
        SegmentRepository::replaceSegments({}, transcription.id, db);
        Transcription merged = preservingUserMetadata(transcription, *stored, originalFileName);
        saveRow(db, merged);
        return merged;
    });
}

Transcription TranscriptionRepository::preservingUserMetadata(const Transcription& incoming,
                                                              const Transcription& stored,
                                                              const std::string& originalFileName) {
    Transcription result = incoming;
    result.updatedAt = std::max(stored.updatedAt, incoming.updatedAt);
    result.userNotes = stored.userNotes;
    result.meetingTypeId = stored.meetingTypeId;
    result.isFavorite = stored.isFavorite;
    result.titleOverride = stored.titleOverride;
    result.audioRetentionStartedAt = stored.audioRetentionStartedAt;
    result.chatMessages = stored.chatMessages;
    result.meetingArtifactFolderPath = stored.meetingArtifactFolderPath;
    result.filePath = stored.filePath;
    const bool storedIsMeeting = stored.sourceType == SourceType::meeting;
    const bool storedNameWins = !platform::canonicallyEquivalent(stored.fileName, originalFileName) ||
                                (storedIsMeeting && stored.normalizedTitleOverride().has_value());
    if (storedNameWins) {
        result.fileName = stored.fileName;
        if (storedIsMeeting) result.derivedTitle = stored.derivedTitle;
    }
    return result;
}

// ---------------------------------------------------------------- lookups

std::vector<Transcription> TranscriptionRepository::fetchWhere(const std::string& condition,
                                                               const std::vector<DatabaseValue>& arguments,
                                                               const std::string& tail) {
    std::string sql = "SELECT * FROM transcriptions";
    if (!condition.empty()) sql += " WHERE " + condition;
    sql += tail;
    return dbQueue_->read([&](Database& db) { return decodeAll(db.fetchAll(sql, arguments)); });
}

std::optional<Transcription> TranscriptionRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return fetchRow(db, id); });
}

std::vector<Transcription> TranscriptionRepository::fetchAll(std::optional<std::int64_t> limit) {
    if (!limit) return fetchWhere("", {}, " ORDER BY createdAt DESC");
    return fetchWhere("", {*limit}, " ORDER BY createdAt DESC LIMIT ?");
}

std::vector<Transcription> TranscriptionRepository::fetchBySourceType(SourceType sourceType,
                                                                      std::optional<std::int64_t> limit) {
    if (!limit) return fetchWhere("sourceType = ?", {rawValue(sourceType)}, " ORDER BY createdAt DESC");
    return fetchWhere("sourceType = ?", {rawValue(sourceType), *limit}, " ORDER BY createdAt DESC LIMIT ?");
}

std::vector<Transcription> TranscriptionRepository::fetchByFilePath(const std::string& filePath,
                                                                    std::optional<SourceType> sourceType) {
    if (!sourceType) return fetchWhere("filePath = ?", {filePath}, " ORDER BY createdAt DESC");
    return fetchWhere("filePath = ? AND sourceType = ?", {filePath, rawValue(*sourceType)}, " ORDER BY createdAt DESC");
}

std::vector<Transcription> TranscriptionRepository::fetchMeetings(Status status) {
    return fetchWhere("sourceType = ? AND status = ?", {rawValue(SourceType::meeting), rawValue(status)},
                      " ORDER BY createdAt DESC");
}

std::vector<Transcription> TranscriptionRepository::fetchMeetingAudioRetentionCandidates(const Date& createdAtOrBefore) {
    return fetchWhere(
        "sourceType = ? AND filePath IS NOT NULL AND filePath != '' AND status = ? AND "
        "COALESCE(audioRetentionStartedAt, createdAt) <= ?",
        {rawValue(SourceType::meeting), rawValue(Status::completed), createdAtOrBefore},
        " ORDER BY COALESCE(audioRetentionStartedAt, createdAt) ASC");
}

std::optional<Transcription> TranscriptionRepository::fetchCompletedByVideoID(const std::string& videoID) {
    const std::string trimmed = platform::trimmed(videoID, platform::TrimSet::whitespaces);
    if (trimmed.empty()) return std::nullopt;
    auto rows = fetchWhere("sourceURL IS NOT NULL AND status = ? AND sourceURL LIKE ? ESCAPE '\\'",
                           {rawValue(Status::completed), containsLikePattern(trimmed)},
                           " ORDER BY createdAt DESC LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::int64_t TranscriptionRepository::count() {
    return dbQueue_->read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM transcriptions").value_or(0); });
}

std::vector<Transcription> TranscriptionRepository::fetchFavorites() {
    return fetchWhere("isFavorite = 1", {}, " ORDER BY createdAt DESC");
}

std::vector<Transcription> TranscriptionRepository::idPrefixLookup(std::optional<SourceType> sourceType,
                                                                   const std::string& prefix) {
    auto filter = idPrefixFilter(prefix);
    if (!filter) return {};
    auto& [condition, arguments] = *filter;
    if (sourceType) {
        condition = "sourceType = ? AND " + condition;
        arguments.insert(arguments.begin(), DatabaseValue(rawValue(*sourceType)));
    }
    return fetchWhere(condition, arguments, " ORDER BY createdAt DESC");
}

std::vector<TranscriptionRepository::RowSummary> TranscriptionRepository::fetchRowSummariesByIDPrefix(
    const std::string& prefix) {
    const auto filter = idPrefixFilter(prefix);
    if (!filter) return {};
    const auto rows = dbQueue_->read([&](Database& db) {
        return db.fetchAll(
            "SELECT id, fileName, sourceType, sourceURL, filePath, meetingArtifactFolderPath, splitProvenance "
            "FROM transcriptions WHERE " + filter->first + " ORDER BY createdAt DESC",
            filter->second);
    });
    std::vector<RowSummary> summaries;
    for (const auto& row : rows) {
        const auto id = row.valueIfPresent("id").asUUID();
        if (!id) continue;
        RowSummary summary{.id = *id};
        summary.fileName = row.valueIfPresent("fileName").asText();
        if (const auto raw = row.valueIfPresent("sourceType"); raw.isNull()) {
            summary.sourceType = row.valueIfPresent("sourceURL").isNull() ? SourceType::file : SourceType::youtube;
        } else if (const auto text = raw.asText()) {
            summary.sourceType = fromRaw<TranscriptionSourceType>(*text);
        }
        summary.filePath = row.valueIfPresent("filePath").asText();
        summary.meetingArtifactFolderPath = row.valueIfPresent("meetingArtifactFolderPath").asText();
        if (const auto text = row.valueIfPresent("splitProvenance").asText()) {
            summary.splitProvenance = NestedRecordJSON::fromText(*text);
        }
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

Transcription TranscriptionRepository::RowSummary::deletionRecord() const {
    Transcription record;
    record.id = id;
    record.fileName = fileName.value_or(std::string());
    record.sourceType = sourceType.value_or(SourceType::file);
    record.filePath = filePath;
    record.meetingArtifactFolderPath = meetingArtifactFolderPath;
    record.splitProvenance = splitProvenance;
    return record;
}

std::vector<Transcription> TranscriptionRepository::fetchByIDPrefix(const std::string& prefix) {
    return idPrefixLookup(std::nullopt, prefix);
}

std::vector<Transcription> TranscriptionRepository::fetchBySourceTypeWithIDPrefix(SourceType sourceType,
                                                                                  const std::string& prefix) {
    return idPrefixLookup(sourceType, prefix);
}

std::vector<Transcription> TranscriptionRepository::fileNameLookup(std::optional<SourceType> sourceType,
                                                                   const std::string& fileName) {
    const std::string trimmed = platform::trimmed(fileName);
    if (trimmed.empty()) return {};
    if (!sourceType) return fetchWhere("lower(fileName) = lower(?)", {trimmed}, " ORDER BY createdAt DESC");
    return fetchWhere("sourceType = ? AND lower(fileName) = lower(?)", {rawValue(*sourceType), trimmed},
                      " ORDER BY createdAt DESC");
}

std::vector<Transcription> TranscriptionRepository::fetchByFileName(const std::string& fileName) {
    return fileNameLookup(std::nullopt, fileName);
}

std::vector<Transcription> TranscriptionRepository::fetchBySourceTypeWithFileName(SourceType sourceType,
                                                                                  const std::string& fileName) {
    return fileNameLookup(sourceType, fileName);
}

// ---------------------------------------------------------------- updates

std::optional<Transcription> TranscriptionRepository::modifyRow(const UUID& id,
                                                                const std::function<bool(Transcription&)>& modify) {
    return dbQueue_->write([&](Database& db) -> std::optional<Transcription> {
        auto row = fetchRow(db, id);
        if (!row) return std::nullopt;
        if (!modify(*row)) return row;
        row->updatedAt = Date::now();
        (void)row->update(db);
        return row;
    });
}

void TranscriptionRepository::updateStatus(const UUID& id, Status status, const std::optional<std::string>& errorMessage) {
    modifyRow(id, [&](Transcription& row) {
        row.status = status;
        row.errorMessage = errorMessage;
        return true;
    });
}

bool TranscriptionRepository::transitionStatus(const UUID& id, Status from, Status to,
                                               const std::optional<std::string>& errorMessage) {
    bool written = false;
    modifyRow(id, [&](Transcription& row) {
        if (row.status != from) return false;
        row.status = to;
        row.errorMessage = errorMessage;
        written = true;
        return true;
    });
    return written;
}

std::optional<Transcription> TranscriptionRepository::updateFileName(const UUID& id, const std::string& fileName) {
    return modifyRow(id, [&](Transcription& row) {
        row.fileName = fileName;
        if (row.sourceType == SourceType::meeting) row.setTitleOverride(fileName);
        row.derivedTitle = fileName;
        return true;
    });
}

void TranscriptionRepository::updateTitleOverride(const UUID& id, const std::optional<std::string>& titleOverride) {
    const auto normalized = Transcription::normalizedTitleOverride(titleOverride);
    modifyRow(id, [&](Transcription& row) {
        if (row.sourceType != SourceType::file) return false;
        if (row.normalizedTitleOverride() == normalized) return false;
        row.titleOverride = normalized;
        return true;
    });
}

void TranscriptionRepository::updateMeetingType(const UUID& id, const std::optional<UUID>& meetingTypeId) {
    modifyRow(id, [&](Transcription& row) {
        if (row.sourceType != SourceType::meeting || row.meetingTypeId == meetingTypeId) return false;
        row.meetingTypeId = meetingTypeId;
        return true;
    });
}

void TranscriptionRepository::updateMeetingArtifactFolderPath(const UUID& id,
                                                              const std::optional<std::string>& folderPath) {
    std::optional<std::string> folder;
    if (folderPath) {
        const std::string trimmed = platform::trimmed(*folderPath);
        if (!trimmed.empty()) folder = standardizedPath(trimmed);
    }
    modifyRow(id, [&](Transcription& row) {
        if (row.sourceType != SourceType::meeting) return false;
        row.meetingArtifactFolderPath = folder;
        return true;
    });
}

void TranscriptionRepository::updateFilePath(const UUID& id, const std::optional<std::string>& filePath) {
    modifyRow(id, [&](Transcription& row) {
        row.filePath = filePath;
        if (row.sourceType == SourceType::meeting && !row.meetingArtifactFolderPath && filePath) {
            if (auto folder = artifactFolder(filePath)) row.meetingArtifactFolderPath = std::move(folder);
        }
        return true;
    });
}

void TranscriptionRepository::updateChatMessages(const UUID& id,
                                                 const std::optional<std::vector<ChatMessage>>& chatMessages) {
    modifyRow(id, [&](Transcription& row) {
        row.chatMessages = chatMessages;
        return true;
    });
}

void TranscriptionRepository::updateSpeakers(const UUID& id, const std::optional<std::vector<SpeakerInfo>>& speakers) {
    modifyRow(id, [&](Transcription& row) {
        row.speakers = speakers;
        row.transcriptSegments = TranscriptSegmentRecord::updatingSpeakerLabels(row.transcriptSegments, speakers);
        return true;
    });
}

bool TranscriptionRepository::updateUserNotes(const UUID& id, const std::optional<std::string>& userNotes) {
    return modifyRow(id,
                     [&](Transcription& row) {
                         row.userNotes = userNotes;
                         return true;
                     })
        .has_value();
}

void TranscriptionRepository::updateFavorite(const UUID& id, bool isFavorite) {
    dbQueue_->write([&](Database& db) {
        db.execute("UPDATE transcriptions SET isFavorite = ?, updatedAt = ? WHERE id = ?", {isFavorite, Date::now(), id});
    });
}

void TranscriptionRepository::clearStoredAudioPathsForURLTranscriptions() {
    dbQueue_->write(
        [](Database& db) { db.execute("UPDATE transcriptions SET filePath = NULL WHERE sourceURL IS NOT NULL"); });
}

std::vector<UUID> TranscriptionRepository::clearStoredAudioPathsForMeetingTranscriptions(const std::string& rootPath) {
    const Date now;
    std::string rootPrefix = standardizedPath(rootPath);
    if (rootPrefix != "/") rootPrefix += "/";
    return dbQueue_->write([&](Database& db) {
        std::vector<UUID> cleared;
        auto rows = decodeAll(db.fetchAll("SELECT * FROM transcriptions WHERE sourceType = ?", {rawValue(SourceType::meeting)}));
        for (auto& row : rows) {
            if (!row.filePath) continue;
            if (!standardizedPath(*row.filePath).starts_with(rootPrefix)) continue;
            if (!row.meetingArtifactFolderPath) row.meetingArtifactFolderPath = artifactFolder(row.filePath);
            row.filePath.reset();
            row.updatedAt = now;
            (void)row.update(db);
            cleared.push_back(row.id);
        }
        return cleared;
    });
}

// ---------------------------------------------------------------- deletion

std::vector<std::string> TranscriptionRepository::detachShares(const UUID& id, Database& db) {
    return collaborators_.shareOperations->detachAndEnqueueTerminalOperations(id, db);
}

std::vector<std::string> TranscriptionRepository::prepareForDeletion(const UUID& id) {
    auto remoteIDs = dbQueue_->write([&](Database& db) { return detachShares(id, db); });
    if (!remoteIDs.empty()) notifyShareStopQueued_();
    return remoteIDs;
}

bool TranscriptionRepository::remove(const UUID& id) {
    bool detached = false;
    const bool deleted = dbQueue_->write([&](Database& db) {
        detached = !detachShares(id, db).empty();
        db.execute("DELETE FROM transcriptions WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
    if (detached) notifyShareStopQueued_();
    return deleted;
}

void TranscriptionRepository::deleteAll() {
    bool detached = false;
    dbQueue_->write([&](Database& db) {
        std::vector<UUID> ids;
        db.forEach("SELECT id FROM transcriptions", {}, [&](const Row& row) { ids.push_back(row.uuid("id")); });
        for (const auto& id : ids) {
            if (!detachShares(id, db).empty()) detached = true;
        }
        db.execute("DELETE FROM transcriptions");
    });
    if (detached) notifyShareStopQueued_();
}

}  // namespace tolvane
