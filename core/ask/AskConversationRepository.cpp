#include "core/ask/AskConversationRepository.hpp"

#include "core/ask/AskSourceService.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tolvane {

std::string AskConversationRepositoryError::description() const {
    switch (kind_) {
    case Kind::missing: return "This conversation was deleted.";
    case Kind::conflict: return "This conversation changed elsewhere. Reload it before continuing.";
    case Kind::runInProgress: return "An answer is already running in this conversation. Stop it or wait for it to finish.";
    case Kind::runLeaseLost: return "This answer lost ownership of the conversation. Reload before asking again.";
    case Kind::invalidConversation: return "This conversation contains invalid source or message references.";
    case Kind::tooLarge: return "This conversation is full. Start a new conversation to continue.";
    }
    return {};
}

namespace {

using RepositoryKind = AskConversationRepositoryError::Kind;

struct AskConversationRow {
    UUID id;
    DatabaseBlob payload;
    std::int64_t revision = 0;
    Date createdAt;
    Date updatedAt;
    std::optional<UUID> runToken;
    std::optional<Date> runLeaseUntil;

    static AskConversationRow fromRow(const Row& row) {
        return {row.uuid("id"),          row.blob("payload"),          row.integer("revision"),
                row.date("createdAt"),   row.date("updatedAt"),        row.optionalUUID("runToken"),
                row.optionalDate("runLeaseUntil")};
    }

    // Every column by the primary key.
    void update(Database& db) const {
        db.execute("UPDATE ask_conversations SET payload = ?, revision = ?, createdAt = ?, updatedAt = ?, "
                   "runToken = ?, runLeaseUntil = ? WHERE id = ?",
                   {payload, revision, createdAt, updatedAt, runToken, runLeaseUntil, id});
    }

    // Whether the lease of another run is still running at `now` (an absent
    // end counts as the most distant past).
    [[nodiscard]] bool leaseHeld(const Date& now) const { return runToken && runLeaseUntil && *runLeaseUntil > now; }

    [[nodiscard]] AskConversation conversation() const {
        AskConversation c =
            decodeAskConversation(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        c.revision = revision;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        return c;
    }
};

std::optional<AskConversationRow> fetchAskConversationRow(Database& db, const UUID& id) {
    if (auto row = db.fetchOne("SELECT * FROM ask_conversations WHERE id = ?", {id})) {
        return AskConversationRow::fromRow(*row);
    }
    return std::nullopt;
}

[[noreturn]] void throwAskRepository(RepositoryKind kind) { throw AskConversationRepositoryError(kind); }

void validateAskConversation(const AskConversation& conversation) {
    const auto refuse = [] { throwAskRepository(RepositoryKind::invalidConversation); };
    if (conversation.sections.empty()) refuse();
    std::set<UUID> sectionIDs;
    for (const auto& section : conversation.sections) {
        if (!sectionIDs.insert(section.id).second) refuse();
        if (section.sourceIDs.size() > AskConversationRepository::maximumSourcesPerSection) refuse();
        const std::set<UUID> distinct(section.sourceIDs.begin(), section.sourceIDs.end());
        if (distinct.size() != section.sourceIDs.size()) refuse();
    }
    std::set<UUID> messageIDs;
    for (const auto& message : conversation.messages) {
        if (!messageIDs.insert(message.id).second) refuse();
        const auto section = std::find_if(conversation.sections.begin(), conversation.sections.end(),
                                          [&](const AskContextSection& s) { return s.id == message.sectionID; });
        if (section == conversation.sections.end()) refuse();
        const auto inSection = [&](const UUID& id) {
            return std::find(section->sourceIDs.begin(), section->sourceIDs.end(), id) != section->sourceIDs.end();
        };
        for (const auto& [sourceID, revision] : message.sourceRevisions) {
            if (!inSection(sourceID)) refuse();
        }
        for (const auto& citation : message.citations) {
            if (!inSection(citation.sourceID)) refuse();
            const auto entry = message.sourceRevisions.find(citation.sourceID);
            if (entry == message.sourceRevisions.end() || entry->second != citation.sourceRevision) refuse();
        }
    }
}

DatabaseBlob encodeAskConversationPayload(const AskConversation& conversation) {
    const std::string text = encodeAskConversation(conversation);
    if (text.size() > AskConversationRepository::maximumPayloadBytes) throwAskRepository(RepositoryKind::tooLarge);
    return DatabaseBlob(text.begin(), text.end());
}

Date boundedAskLease(const Date& lease, const Date& now) {
    return std::min(std::max(lease, now), now + AskConversationRepository::maximumLease);
}

}  // namespace

AskConversationRepository::AskConversationRepository(std::shared_ptr<DatabaseQueue> dbQueue, Clock clock)
    : dbQueue_(std::move(dbQueue)), clock_(std::move(clock)) {}

AskConversation AskConversationRepository::create(const AskConversation& conversation) {
    if (conversation.revision != 0) throwAskRepository(RepositoryKind::invalidConversation);
    validateAskConversation(conversation);
    const DatabaseBlob payload = encodeAskConversationPayload(conversation);
    dbQueue_->write([&](Database& db) {
        db.execute("INSERT INTO ask_conversations (id, payload, revision, createdAt, updatedAt, runToken, "
                   "runLeaseUntil) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {conversation.id, payload, std::int64_t{0}, conversation.createdAt, conversation.updatedAt,
                    nullptr, nullptr});
    });
    return conversation;
}

std::optional<AskConversation> AskConversationRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) -> std::optional<AskConversation> {
        if (const auto row = fetchAskConversationRow(db, id)) return row->conversation();
        return std::nullopt;
    });
}

std::vector<AskConversation> AskConversationRepository::fetchAll() {
    return dbQueue_->read([&](Database& db) {
        std::vector<AskConversation> out;
        db.forEach("SELECT * FROM ask_conversations ORDER BY updatedAt DESC", {},
                   [&](const Row& row) { out.push_back(AskConversationRow::fromRow(row).conversation()); });
        return out;
    });
}

AskConversation AskConversationRepository::save(const AskConversation& conversation, std::int64_t expectedRevision,
                                                const std::optional<UUID>& runToken,
                                                const std::optional<AskSourceRevisions>& sourceRevisions,
                                                const std::vector<AskSummary>& summaryReceipts) {
    if (conversation.revision != expectedRevision) throwAskRepository(RepositoryKind::conflict);
    validateAskConversation(conversation);
    return dbQueue_->write([&](Database& db) {
        auto row = fetchAskConversationRow(db, conversation.id);
        if (!row) throwAskRepository(RepositoryKind::missing);
        if (row->revision != expectedRevision) throwAskRepository(RepositoryKind::conflict);
        const Date now = clock_();
        if (!runToken) {
            if (row->leaseHeld(now)) throwAskRepository(RepositoryKind::runInProgress);
        } else if (row->runToken != runToken || !row->leaseHeld(now)) {
            throwAskRepository(RepositoryKind::runLeaseLost);
        }
        if (sourceRevisions) AskSourceService::validateRevisions(*sourceRevisions, db);
        AskSourceService::validateSummaries(summaryReceipts, db);
        // A stored row may hold the largest revision; it cannot be followed.
        if (expectedRevision == std::numeric_limits<std::int64_t>::max()) throwAskRepository(RepositoryKind::conflict);
        AskConversation stored = conversation;
        stored.revision = expectedRevision + 1;
        stored.createdAt = row->createdAt;
        stored.updatedAt = now;
        row->payload = encodeAskConversationPayload(stored);
        row->revision = stored.revision;
        row->updatedAt = now;
        row->update(db);
        return stored;
    });
}

bool AskConversationRepository::deleteConversation(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM ask_conversations WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

bool AskConversationRepository::acquireRun(const UUID& id, std::int64_t expectedRevision, const UUID& token,
                                           const Date& leaseUntil) {
    return dbQueue_->write([&](Database& db) {
        auto row = fetchAskConversationRow(db, id);
        if (!row) throwAskRepository(RepositoryKind::missing);
        if (row->revision != expectedRevision) throwAskRepository(RepositoryKind::conflict);
        const Date now = clock_();
        if (row->leaseHeld(now)) return false;
        if (!(leaseUntil > now)) return false;
        row->runToken = token;
        row->runLeaseUntil = boundedAskLease(leaseUntil, now);
        row->update(db);
        return true;
    });
}

bool AskConversationRepository::renewRun(const UUID& id, const UUID& token, const Date& leaseUntil) {
    return dbQueue_->write([&](Database& db) {
        auto row = fetchAskConversationRow(db, id);
        if (!row || row->runToken != token) return false;
        const Date now = clock_();
        if (!row->runLeaseUntil || !(*row->runLeaseUntil > now)) return false;
        if (!(leaseUntil > now)) return false;
        row->runLeaseUntil = boundedAskLease(leaseUntil, now);
        row->update(db);
        return true;
    });
}

bool AskConversationRepository::releaseRun(const UUID& id, const UUID& token) {
    return dbQueue_->write([&](Database& db) {
        auto row = fetchAskConversationRow(db, id);
        if (!row || row->runToken != token) return false;
        row->runToken.reset();
        row->runLeaseUntil.reset();
        row->update(db);
        return true;
    });
}

}  // namespace tolvane
