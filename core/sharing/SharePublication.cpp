#include "core/sharing/SharePublication.hpp"

#include "core/database/DatabaseError.hpp"
#include "core/database/Row.hpp"

namespace tolvane {
namespace {

template <typename E>
E decodeEnum(const Row& row, std::string_view column) {
    const auto text = row.text(column);
    if (auto value = fromRaw<E>(text)) return *value;
    throw RowDecodingError(std::string(column), "enumeration", "'" + text + "'");
}

template <typename E>
std::optional<E> decodeOptionalEnum(const Row& row, std::string_view column) {
    const auto text = row.optionalText(column);
    if (!text) return std::nullopt;
    if (auto value = fromRaw<E>(*text)) return value;
    throw RowDecodingError(std::string(column), "enumeration", "'" + *text + "'");
}

}  // namespace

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
    p.accessState = decodeOptionalEnum<SharePublication::AccessState>(row, "accessState");
    p.deletionState = decodeEnum<SharePublication::DeletionState>(row, "deletionState");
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
    o.kind = decodeEnum<ShareOutboxOperation::Kind>(row, "kind");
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
