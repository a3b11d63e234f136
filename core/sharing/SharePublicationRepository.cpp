#include "core/sharing/SharePublicationRepository.hpp"

#include "core/sharing/ShareIdentifiers.hpp"
#include "core/database/Row.hpp"

#include <algorithm>

namespace tolvane {
namespace {

using Kind = ShareOutboxOperation::Kind;
using DeletionState = SharePublication::DeletionState;

std::string joinedColumns(const auto& columns) {
    std::string text;
    for (const auto column : columns) {
        if (!text.empty()) text += ", ";
        text += column;
    }
    return text;
}

std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
}

std::string assignments(const auto& columns) {
    std::string text;
    for (std::size_t i = 1; i < columns.size(); ++i) {
        if (i > 1) text += ", ";
        text += std::string(columns[i]) + " = ?";
    }
    return text;
}

void insertPublicationRow(Database& db, const SharePublication& p) {
    static const std::string sql = "INSERT INTO share_publications (" + joinedColumns(SharePublication::columns) +
                                   ") VALUES (" + placeholders(SharePublication::columns.size()) + ")";
    db.execute(sql, p.databaseValues());
}

void updatePublicationRow(Database& db, const SharePublication& p) {
    static const std::string sql =
        "UPDATE share_publications SET " + assignments(SharePublication::columns) + " WHERE id = ?";
    auto values = p.databaseValues();
    StatementArguments arguments(values.begin() + 1, values.end());
    arguments.push_back(p.id);
    db.execute(sql, arguments);
}

void insertOutboxRow(Database& db, const ShareOutboxOperation& o) {
    static const std::string sql = "INSERT INTO share_outbox_operations (" +
                                   joinedColumns(ShareOutboxOperation::columns) + ") VALUES (" +
                                   placeholders(ShareOutboxOperation::columns.size()) + ")";
    db.execute(sql, o.databaseValues());
}

void updateOutboxRow(Database& db, const ShareOutboxOperation& o) {
    static const std::string sql =
        "UPDATE share_outbox_operations SET " + assignments(ShareOutboxOperation::columns) + " WHERE id = ?";
    auto values = o.databaseValues();
    StatementArguments arguments(values.begin() + 1, values.end());
    arguments.push_back(o.id);
    db.execute(sql, arguments);
}

std::optional<SharePublication> publication(Database& db, const UUID& id) {
    if (auto row = db.fetchOne("SELECT * FROM share_publications WHERE id = ?", {id})) {
        return SharePublication::fromRow(*row);
    }
    return std::nullopt;
}

std::optional<ShareOutboxOperation> operation(Database& db, const UUID& id) {
    if (auto row = db.fetchOne("SELECT * FROM share_outbox_operations WHERE id = ?", {id})) {
        return ShareOutboxOperation::fromRow(*row);
    }
    return std::nullopt;
}

std::vector<ShareOutboxOperation> pendingOperations(Database& db, const UUID& shareId) {
    std::vector<ShareOutboxOperation> result;
    db.forEach("SELECT * FROM share_outbox_operations WHERE sharePublicationId = ? ORDER BY sequence ASC", {shareId},
               [&](const Row& row) { result.push_back(ShareOutboxOperation::fromRow(row)); });
    return result;
}

std::vector<SharePublication> publications(Database& db, std::string_view sql, const StatementArguments& arguments) {
    std::vector<SharePublication> result;
    db.forEach(sql, arguments, [&](const Row& row) { result.push_back(SharePublication::fromRow(row)); });
    return result;
}

std::int64_t nextSequence(Database& db) {
    return db.fetchInt64("SELECT MAX(sequence) FROM share_outbox_operations").value_or(0) + 1;
}

bool hasTerminalOperation(Database& db, const UUID& shareId) {
    return db.fetchInt64("SELECT COUNT(*) FROM share_outbox_operations WHERE sharePublicationId = ? AND kind = ?",
                         {shareId, rawValue(Kind::deleteShare)})
               .value_or(0) > 0;
}

void insertWithNextSequence(Database& db, ShareOutboxOperation operation) {
    operation.sequence = nextSequence(db);
    insertOutboxRow(db, operation);
}

void performEnqueueTerminalDelete(Database& db, const UUID& shareId) {
    auto share = publication(db, shareId);
    if (!share || share->deletionState == DeletionState::complete) return;
    db.execute("DELETE FROM share_outbox_operations WHERE sharePublicationId = ? AND kind IN (?, ?)",
               {shareId, rawValue(Kind::contentUpdate), rawValue(Kind::expiryChange)});
    if (!hasTerminalOperation(db, shareId)) {
        ShareOutboxOperation terminal;
        terminal.id = UUID();
        terminal.sharePublicationId = shareId;
        terminal.kind = Kind::deleteShare;
        terminal.idempotencyKey = ShareIdentifiers::generateIdempotencyKey();
        terminal.requestBody = ShareServiceJSON::encode(ShareDeleteRequestBody{share->locatorCommitment});
        terminal.createdAt = Date::now();
        insertWithNextSequence(db, terminal);
    }
    if (share->deletionState != DeletionState::pending) {
        share->deletionState = DeletionState::pending;
        share->updatedAt = Date::now();
        updatePublicationRow(db, *share);
    }
}

// The service fields of a record, copied into a publication.
void copyServiceFields(SharePublication& p, const ShareResource& r) {
    p.locatorCommitment = r.locatorCommitment;
    p.contentRevision = r.contentRevision;
    p.version = r.version;
    p.accessState = r.accessState;
    p.deletionState = r.deletionState;
    p.contentWritable = r.contentWritable;
    p.expiresAt = r.expiresAt;
    p.maxExpiresAt = r.maxExpiresAt;
    p.terminalAt = r.terminalAt;
}

void applyPendingDeletionRule(Database& db, SharePublication& p, const ShareResource& r) {
    if (hasTerminalOperation(db, p.id) && r.deletionState != DeletionState::complete) {
        p.deletionState = DeletionState::pending;
    }
}

void copyReceiptFields(SharePublication& p, const ShareDeletionReceipt& receipt) {
    p.locatorCommitment = receipt.locatorCommitment;
    p.accessState = receipt.accessState;
    p.deletionState = receipt.deletionState;
    if (!p.terminalAt) p.terminalAt = Date::now();
}

}  // namespace

std::string SharePublicationRepositoryError::description() const {
    return "The operation couldn't be completed. (SharePublicationRepositoryError error " +
           std::to_string(static_cast<int>(case_)) + ".)";
}

void SharePublicationRepository::createPublication(const SharePublication& p,
                                                   const ShareOutboxOperation& initialOperation) {
    dbQueue_->write([&](Database& db) {
        if (p.transcriptionId &&
            !db.fetchBool("SELECT EXISTS(SELECT 1 FROM transcriptions WHERE id = ?)", {*p.transcriptionId})
                 .value_or(false)) {
            throw SharePublicationRepositoryError(SharePublicationRepositoryError::Case::sourceMissing);
        }
        insertPublicationRow(db, p);
        insertWithNextSequence(db, initialOperation);
    });
}

std::optional<SharePublication> SharePublicationRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return publication(db, id); });
}

std::optional<SharePublication> SharePublicationRepository::fetch(const std::string& remoteShareId) {
    return dbQueue_->read([&](Database& db) -> std::optional<SharePublication> {
        if (auto row = db.fetchOne("SELECT * FROM share_publications WHERE remoteShareId = ?", {remoteShareId})) {
            return SharePublication::fromRow(*row);
        }
        return std::nullopt;
    });
}

std::vector<SharePublication> SharePublicationRepository::fetchAll() {
    return dbQueue_->read(
        [&](Database& db) { return publications(db, "SELECT * FROM share_publications ORDER BY createdAt DESC", {}); });
}

std::vector<UUID> SharePublicationRepository::fetchShareIdsWithPendingOperations() {
    return dbQueue_->read([&](Database& db) {
        std::vector<UUID> ids;
        db.forEach("SELECT DISTINCT sharePublicationId FROM share_outbox_operations", {},
                   [&](const Row& row) { ids.push_back(row.uuid("sharePublicationId")); });
        return ids;
    });
}

std::vector<SharePublication> SharePublicationRepository::fetchDetachedNeedingKeyCleanup() {
    return dbQueue_->read(
        [&](Database& db) { return publications(db, "SELECT * FROM share_publications WHERE isDetached = 1", {}); });
}

std::vector<ShareOutboxOperation> SharePublicationRepository::fetchPendingOperations(const UUID& shareId) {
    return dbQueue_->read([&](Database& db) { return pendingOperations(db, shareId); });
}

std::optional<ShareOutboxOperation> SharePublicationRepository::fetchNextPendingOperation(const UUID& shareId) {
    return dbQueue_->read([&](Database& db) -> std::optional<ShareOutboxOperation> {
        if (auto row = db.fetchOne(
                "SELECT * FROM share_outbox_operations WHERE sharePublicationId = ? ORDER BY sequence ASC LIMIT 1",
                {shareId})) {
            return ShareOutboxOperation::fromRow(*row);
        }
        return std::nullopt;
    });
}

void SharePublicationRepository::enqueueOperation(const ShareOutboxOperation& op) {
    dbQueue_->write([&](Database& db) {
        if (!publication(db, op.sharePublicationId)) {
            throw SharePublicationRepositoryError(SharePublicationRepositoryError::Case::shareNotFound);
        }
        const auto queued = pendingOperations(db, op.sharePublicationId);
        const auto has = [&](Kind kind) {
            return std::any_of(queued.begin(), queued.end(), [&](const auto& q) { return q.kind == kind; });
        };
        if (has(Kind::deleteShare)) {
            throw SharePublicationRepositoryError(SharePublicationRepositoryError::Case::shareIsTerminating);
        }
        if (has(Kind::contentUpdate) || has(Kind::expiryChange)) {
            throw SharePublicationRepositoryError(SharePublicationRepositoryError::Case::operationAlreadyPending);
        }
        insertWithNextSequence(db, op);
    });
}

void SharePublicationRepository::enqueueTerminalDelete(const UUID& shareId) {
    dbQueue_->write([&](Database& db) { performEnqueueTerminalDelete(db, shareId); });
}

void SharePublicationRepository::dequeueOperation(const UUID& id) {
    dbQueue_->write([&](Database& db) { db.execute("DELETE FROM share_outbox_operations WHERE id = ?", {id}); });
}

bool SharePublicationRepository::recordAttempt(const UUID& operationId) {
    return dbQueue_->write([&](Database& db) {
        auto op = operation(db, operationId);
        if (!op) throw SharePublicationRepositoryError(SharePublicationRepositoryError::Case::shareNotFound);
        const bool firstAttempt = !op->lastAttemptAt.has_value();
        op->lastAttemptAt = Date::now();
        updateOutboxRow(db, *op);
        return firstAttempt;
    });
}

void SharePublicationRepository::rotateOperationIdempotencyKey(const UUID& id, const std::string& newIdempotencyKey) {
    dbQueue_->write([&](Database& db) {
        auto op = operation(db, id);
        if (!op) return;
        op->idempotencyKey = newIdempotencyKey;
        op->lastAttemptAt = Date::now();
        updateOutboxRow(db, *op);
    });
}

std::optional<SharePublication> SharePublicationRepository::applyConfirmedReceipt(const UUID& shareId,
                                                                                  const ShareResource& resource) {
    return dbQueue_->write([&](Database& db) -> std::optional<SharePublication> {
        auto p = publication(db, shareId);
        if (!p) return std::nullopt;
        copyServiceFields(*p, resource);
        p->updatedAt = Date::now();
        updatePublicationRow(db, *p);
        return publication(db, shareId);
    });
}

std::optional<SharePublication> SharePublicationRepository::applyDeletionReceipt(const UUID& shareId,
                                                                                 const ShareDeletionReceipt& receipt) {
    return dbQueue_->write([&](Database& db) -> std::optional<SharePublication> {
        auto p = publication(db, shareId);
        if (!p) return std::nullopt;
        copyReceiptFields(*p, receipt);
        p->updatedAt = Date::now();
        updatePublicationRow(db, *p);
        return publication(db, shareId);
    });
}

void SharePublicationRepository::confirmOperation(const ShareOutboxOperation& op, const ShareResource& resource) {
    dbQueue_->write([&](Database& db) {
        auto p = publication(db, op.sharePublicationId);
        if (!p) return;
        copyServiceFields(*p, resource);
        p->updatedAt = resource.updatedAt;
        if (!p->isDetached && (op.kind == Kind::create || op.kind == Kind::contentUpdate)) {
            p->projectionManifest = op.projectionManifest;
            p->contentDigest = op.contentDigest;
        }
        applyPendingDeletionRule(db, *p, resource);
        updatePublicationRow(db, *p);
        db.execute("DELETE FROM share_outbox_operations WHERE id = ?", {op.id});
    });
}

void SharePublicationRepository::confirmDelete(const ShareOutboxOperation& op, const ShareDeletionReceipt& receipt,
                                               const std::string& nextKey) {
    dbQueue_->write([&](Database& db) {
        auto p = publication(db, op.sharePublicationId);
        if (!p) return;
        copyReceiptFields(*p, receipt);
        p->contentWritable = false;
        p->updatedAt = Date::now();
        updatePublicationRow(db, *p);
        if (receipt.deletionState == DeletionState::complete) {
            db.execute("DELETE FROM share_outbox_operations WHERE id = ?", {op.id});
            return;
        }
        if (auto stored = operation(db, op.id)) {
            stored->idempotencyKey = nextKey;
            updateOutboxRow(db, *stored);
        }
    });
}

void SharePublicationRepository::reconcileResources(const std::vector<ShareResource>& resources,
                                                    const std::string& ownerId) {
    dbQueue_->write([&](Database& db) {
        for (const auto& r : resources) {
            std::optional<SharePublication> existing;
            if (auto row = db.fetchOne("SELECT * FROM share_publications WHERE remoteShareId = ?", {r.id})) {
                existing = SharePublication::fromRow(*row);
            }
            if (!existing && r.deletionState == DeletionState::complete) continue;
            SharePublication p;
            if (existing) {
                p = *existing;
            } else {
                p.id = UUID();
                p.remoteShareId = r.id;
                p.locatorCommitment = r.locatorCommitment;
                p.ownerId = ownerId;
                p.createdCredentialGeneration = 0;
                p.contentRevision = 1;
                p.deletionState = DeletionState::retained;
                p.contentWritable = true;
                p.createdAt = r.createdAt;
                p.updatedAt = Date::now();
                p.expiresAt = r.expiresAt;
                p.maxExpiresAt = r.maxExpiresAt;
                p.isDetached = false;
            }
            copyServiceFields(p, r);
            p.updatedAt = r.updatedAt;
            if (!p.locator) p.contentWritable = false;
            applyPendingDeletionRule(db, p, r);
            if (existing) {
                updatePublicationRow(db, p);
            } else {
                insertPublicationRow(db, p);
            }
        }
    });
}

void SharePublicationRepository::forgetCompletedPublication(const UUID& id) {
    dbQueue_->write([&](Database& db) {
        const auto p = publication(db, id);
        if (!p || p->deletionState != DeletionState::complete || !pendingOperations(db, id).empty()) {
            throw SharePublicationRepositoryError(SharePublicationRepositoryError::Case::shareIsTerminating);
        }
        db.execute("DELETE FROM share_publications WHERE id = ?", {id});
    });
}

bool SharePublicationRepository::deleteUnconfirmedPublication(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        const auto p = publication(db, id);
        if (!p || p->version) return false;
        const auto queued = pendingOperations(db, id);
        if (queued.size() != 1 || queued.front().kind != Kind::create) return false;
        db.execute("DELETE FROM share_publications WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

bool SharePublicationRepository::discardRejectedInitialPublication(const ShareOutboxOperation& op) {
    return dbQueue_->write([&](Database& db) {
        if (op.kind != Kind::create) return false;
        const auto p = publication(db, op.sharePublicationId);
        if (!p || p->version) return false;
        const auto stored = operation(db, op.id);
        if (!stored || stored->kind != Kind::create || stored->requestBody != op.requestBody ||
            stored->idempotencyKey != op.idempotencyKey) {
            return false;
        }
        for (const auto& other : pendingOperations(db, op.sharePublicationId)) {
            if (other.id != op.id && other.kind != Kind::deleteShare) return false;
        }
        db.execute("DELETE FROM share_publications WHERE id = ?", {op.sharePublicationId});
        return db.changesCount() > 0;
    });
}

std::vector<SharePublication> SharePublicationRepository::detachAndEnqueueTerminalOperations(
    const UUID& transcriptionId, Database& db) {
    const auto attached = publications(db, "SELECT * FROM share_publications WHERE transcriptionId = ?",
                                       {transcriptionId});
    std::vector<SharePublication> result;
    for (auto p : attached) {
        p.transcriptionId.reset();
        p.projectionManifest.reset();
        p.contentDigest.reset();
        p.isDetached = true;
        p.updatedAt = Date::now();
        updatePublicationRow(db, p);
        for (auto op : pendingOperations(db, p.id)) {
            op.projectionManifest.reset();
            op.contentDigest.reset();
            updateOutboxRow(db, op);
        }
        performEnqueueTerminalDelete(db, p.id);
        if (auto stored = publication(db, p.id)) result.push_back(std::move(*stored));
    }
    return result;
}

}  // namespace tolvane
