#pragma once
// The device's own record of its shares (table `share_publications`) and of
// the service requests decided here but not yet confirmed (the outbox, table
// `share_outbox_operations`).

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/UUID.hpp"
#include "core/database/DatabaseValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class Row;

struct SharePublication {
    enum class AccessState { active, expired, stopped };
    friend constexpr auto enumTable(AccessState) {
        using enum AccessState;
        return enumRawValues<AccessState>({{active, "active"}, {expired, "expired"}, {stopped, "stopped"}});
    }
    enum class DeletionState { retained, pending, complete };
    friend constexpr auto enumTable(DeletionState) {
        using enum DeletionState;
        return enumRawValues<DeletionState>({{retained, "retained"}, {pending, "pending"}, {complete, "complete"}});
    }

    UUID id;
    std::string remoteShareId;
    std::optional<std::string> locator;
    std::string locatorCommitment;
    std::string ownerId;
    std::int64_t createdCredentialGeneration = 0;
    std::int64_t contentRevision = 1;
    std::optional<std::int64_t> version;
    std::optional<AccessState> accessState;
    DeletionState deletionState = DeletionState::retained;
    bool contentWritable = true;
    Date createdAt;
    Date updatedAt;
    Date expiresAt;
    Date maxExpiresAt;
    std::optional<Date> terminalAt;
    std::optional<UUID> transcriptionId;
    std::optional<DatabaseBlob> projectionManifest;
    std::optional<std::string> contentDigest;
    bool isDetached = false;

    bool operator==(const SharePublication&) const = default;

    [[nodiscard]] bool isConfirmed() const { return version.has_value(); }
    [[nodiscard]] bool isTerminal() const {
        return accessState == AccessState::expired || accessState == AccessState::stopped;
    }
    [[nodiscard]] bool isContentUpdateEligibleLocally() const {
        return isConfirmed() && contentWritable && !isTerminal() && !isDetached &&
               deletionState == DeletionState::retained;
    }

    static constexpr std::string_view databaseTableName = "share_publications";
    static constexpr std::array<std::string_view, 20> columns = {
        "id",           "remoteShareId", "locator",    "locatorCommitment", "ownerId",
        "createdCredentialGeneration",   "contentRevision", "version",     "accessState",
        "deletionState", "contentWritable", "createdAt", "updatedAt",       "expiresAt",
        "maxExpiresAt", "terminalAt",    "transcriptionId", "projectionManifest", "contentDigest",
        "isDetached"};

    // Throws RowDecodingError for a row that does not decode.
    [[nodiscard]] static SharePublication fromRow(const Row& row);
    // One value per column, in column order.
    [[nodiscard]] StatementArguments databaseValues() const;
};

struct ShareOutboxOperation {
    // The raw value of `deleteShare` is "delete", a C++ keyword.
    enum class Kind { create, contentUpdate, expiryChange, deleteShare };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumRawValues<Kind>({
            {create, "create"},
            {contentUpdate, "contentUpdate"},
            {expiryChange, "expiryChange"},
            {deleteShare, "delete"},
        });
    }

    UUID id;
    UUID sharePublicationId;
    std::int64_t sequence = 0;
    Kind kind = Kind::create;
    std::string idempotencyKey;
    DatabaseBlob requestBody;
    std::optional<std::string> ifMatch;
    std::optional<DatabaseBlob> projectionManifest;
    std::optional<std::string> contentDigest;
    Date createdAt;
    std::optional<Date> lastAttemptAt;

    bool operator==(const ShareOutboxOperation&) const = default;

    static constexpr std::string_view databaseTableName = "share_outbox_operations";
    static constexpr std::array<std::string_view, 11> columns = {
        "id",      "sharePublicationId", "sequence",      "kind",      "idempotencyKey", "requestBody",
        "ifMatch", "projectionManifest", "contentDigest", "createdAt", "lastAttemptAt"};

    [[nodiscard]] static ShareOutboxOperation fromRow(const Row& row);
    [[nodiscard]] StatementArguments databaseValues() const;
};

}  // namespace tolvane
