#include "core/sharing/SharePublication.hpp"

#include "core/database/DatabaseError.hpp"
#include "core/database/Row.hpp"

namespace tolvane {
namespace {

template <typename E>
E decodeEnum(const Row& row, std::string_view column, std::optional<E> (*parse)(std::string_view)) {
    const auto text = row.text(column);
    if (auto value = parse(text)) return *value;
    throw RowDecodingError(std::string(column), "enumeration", "'" + text + "'");
}

template <typename E>
std::optional<E> decodeOptionalEnum(const Row& row, std::string_view column,
                                    std::optional<E> (*parse)(std::string_view)) {
    const auto text = row.optionalText(column);
    if (!text) return std::nullopt;
    if (auto value = parse(*text)) return value;
    throw RowDecodingError(std::string(column), "enumeration", "'" + *text + "'");
}

}  // namespace

std::string_view rawValue(SharePublication::AccessState state) {
    switch (state) {
        case SharePublication::AccessState::active: return "active";
        case SharePublication::AccessState::expired: return "expired";
        case SharePublication::AccessState::stopped: return "stopped";
    }
    return "active";
}

std::string_view rawValue(SharePublication::DeletionState state) {
    switch (state) {
        case SharePublication::DeletionState::retained: return "retained";
        case SharePublication::DeletionState::pending: return "pending";
        case SharePublication::DeletionState::complete: return "complete";
    }
    return "retained";
}

std::string_view rawValue(ShareOutboxOperation::Kind kind) {
    switch (kind) {
        case ShareOutboxOperation::Kind::create: return "create";
        case ShareOutboxOperation::Kind::contentUpdate: return "contentUpdate";
        case ShareOutboxOperation::Kind::expiryChange: return "expiryChange";
        case ShareOutboxOperation::Kind::deleteShare: return "delete";
    }
    return "create";
}

std::optional<SharePublication::AccessState> shareAccessStateFromRaw(std::string_view text) {
    if (text == "active") return SharePublication::AccessState::active;
    if (text == "expired") return SharePublication::AccessState::expired;
    if (text == "stopped") return SharePublication::AccessState::stopped;
    return std::nullopt;
}

std::optional<SharePublication::DeletionState> shareDeletionStateFromRaw(std::string_view text) {
    if (text == "retained") return SharePublication::DeletionState::retained;
    if (text == "pending") return SharePublication::DeletionState::pending;
    if (text == "complete") return SharePublication::DeletionState::complete;
    return std::nullopt;
}

std::optional<ShareOutboxOperation::Kind> shareOutboxKindFromRaw(std::string_view text) {
    if (text == "create") return ShareOutboxOperation::Kind::create;
    if (text == "contentUpdate") return ShareOutboxOperation::Kind::contentUpdate;
    if (text == "expiryChange") return ShareOutboxOperation::Kind::expiryChange;
    if (text == "delete") return ShareOutboxOperation::Kind::deleteShare;
    return std::nullopt;
}

SharePublication SharePublication::fromRow(const Row& row) {
    SharePublication p;
    p.id = row.uuid("id");
    p.remoteShareId = row.text("remoteShareId");
    p.locator = row.optionalText("locator");
    p.locatorCommitment = row.text("locatorCommitment");
    p.ownerId = row.text("ownerId");
    p.createdCredentialGeneration = row.integer("createdCredentialGeneration");
    p.contentRevision = row.integer("contentRevision");
    p.version = row.optionalInteger("version");
    p.accessState = decodeOptionalEnum(row, "accessState", &shareAccessStateFromRaw);
    p.deletionState = decodeEnum(row, "deletionState", &shareDeletionStateFromRaw);
    p.contentWritable = row.boolean("contentWritable");
    p.createdAt = row.date("createdAt");
    p.updatedAt = row.date("updatedAt");
    p.expiresAt = row.date("expiresAt");
    p.maxExpiresAt = row.date("maxExpiresAt");
    p.terminalAt = row.optionalDate("terminalAt");
    p.transcriptionId = row.optionalUUID("transcriptionId");
    p.projectionManifest = row.optionalBlob("projectionManifest");
    p.contentDigest = row.optionalText("contentDigest");
    p.isDetached = row.boolean("isDetached");
    return p;
}

StatementArguments SharePublication::databaseValues() const {
    return {id,
            remoteShareId,
            locator,
            locatorCommitment,
            ownerId,
            createdCredentialGeneration,
            contentRevision,
            version,
            accessState ? DatabaseValue(rawValue(*accessState)) : DatabaseValue(),
            rawValue(deletionState),
            contentWritable,
            createdAt,
            updatedAt,
            expiresAt,
            maxExpiresAt,
            terminalAt,
            transcriptionId,
            projectionManifest,
            contentDigest,
            isDetached};
}

ShareOutboxOperation ShareOutboxOperation::fromRow(const Row& row) {
    ShareOutboxOperation o;
    o.id = row.uuid("id");
    o.sharePublicationId = row.uuid("sharePublicationId");
    o.sequence = row.integer("sequence");
    o.kind = decodeEnum(row, "kind", &shareOutboxKindFromRaw);
    o.idempotencyKey = row.text("idempotencyKey");
    o.requestBody = row.blob("requestBody");
    o.ifMatch = row.optionalText("ifMatch");
    o.projectionManifest = row.optionalBlob("projectionManifest");
    o.contentDigest = row.optionalText("contentDigest");
    o.createdAt = row.date("createdAt");
    o.lastAttemptAt = row.optionalDate("lastAttemptAt");
    return o;
}

StatementArguments ShareOutboxOperation::databaseValues() const {
    return {id,      sharePublicationId, sequence,      rawValue(kind), idempotencyKey, requestBody,
            ifMatch, projectionManifest, contentDigest, createdAt,      lastAttemptAt};
}

}  // namespace tolvane
