#pragma once
// The only reader and writer of the sharing tables. Every change of a share
// at the service is queued as an outbox operation in the same transaction as
// the local change, numbered across the whole outbox, and removed only when
// the service's answer has been applied to the publication.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/sharing/SharePublication.hpp"
#include "core/sharing/ShareServiceRecords.hpp"
#include "core/database/DatabaseQueue.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class SharePublicationRepositoryError final : public Error {
public:
    enum class Case { shareNotFound, shareIsTerminating, operationAlreadyPending, sourceMissing };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {shareNotFound, "shareNotFound"},
            {shareIsTerminating, "shareIsTerminating"},
            {operationAlreadyPending, "operationAlreadyPending"},
            {sourceMissing, "sourceMissing"},
        });
    }
    explicit SharePublicationRepositoryError(Case errorCase) : case_(errorCase) {}
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SharePublicationRepositoryError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    [[nodiscard]] Case errorCase() const { return case_; }

private:
    Case case_;
};

class SharePublicationRepositoryProtocol {
public:
    virtual ~SharePublicationRepositoryProtocol() = default;
    virtual void createPublication(const SharePublication& publication,
                                   const ShareOutboxOperation& initialOperation) = 0;
    [[nodiscard]] virtual std::optional<SharePublication> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::optional<SharePublication> fetch(const std::string& remoteShareId) = 0;
    [[nodiscard]] virtual std::vector<SharePublication> fetchAll() = 0;
    [[nodiscard]] virtual std::vector<UUID> fetchShareIdsWithPendingOperations() = 0;
    [[nodiscard]] virtual std::vector<SharePublication> fetchDetachedNeedingKeyCleanup() = 0;
    [[nodiscard]] virtual std::vector<ShareOutboxOperation> fetchPendingOperations(const UUID& shareId) = 0;
    [[nodiscard]] virtual std::optional<ShareOutboxOperation> fetchNextPendingOperation(const UUID& shareId) = 0;
    virtual void enqueueOperation(const ShareOutboxOperation& operation) = 0;
    virtual void enqueueTerminalDelete(const UUID& shareId) = 0;
    virtual void dequeueOperation(const UUID& id) = 0;
    virtual bool recordAttempt(const UUID& operationId) = 0;
    virtual void rotateOperationIdempotencyKey(const UUID& id, const std::string& newIdempotencyKey) = 0;
    virtual std::optional<SharePublication> applyConfirmedReceipt(const UUID& shareId,
                                                                  const ShareResource& resource) = 0;
    virtual std::optional<SharePublication> applyDeletionReceipt(const UUID& shareId,
                                                                 const ShareDeletionReceipt& receipt) = 0;
    virtual void confirmOperation(const ShareOutboxOperation& operation, const ShareResource& resource) = 0;
    virtual void confirmDelete(const ShareOutboxOperation& operation, const ShareDeletionReceipt& receipt,
                               const std::string& nextKey) = 0;
    virtual void reconcileResources(const std::vector<ShareResource>& resources, const std::string& ownerId) = 0;
    virtual void forgetCompletedPublication(const UUID& id) = 0;
    virtual bool deleteUnconfirmedPublication(const UUID& id) = 0;
    virtual bool discardRejectedInitialPublication(const ShareOutboxOperation& operation) = 0;
};

class SharePublicationRepository final : public SharePublicationRepositoryProtocol {
public:
    explicit SharePublicationRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    void createPublication(const SharePublication& publication, const ShareOutboxOperation& initialOperation) override;
    [[nodiscard]] std::optional<SharePublication> fetch(const UUID& id) override;
    [[nodiscard]] std::optional<SharePublication> fetch(const std::string& remoteShareId) override;
    // Newest first.
    [[nodiscard]] std::vector<SharePublication> fetchAll() override;
    [[nodiscard]] std::vector<UUID> fetchShareIdsWithPendingOperations() override;
    [[nodiscard]] std::vector<SharePublication> fetchDetachedNeedingKeyCleanup() override;
    // Ascending sequence.
    [[nodiscard]] std::vector<ShareOutboxOperation> fetchPendingOperations(const UUID& shareId) override;
    [[nodiscard]] std::optional<ShareOutboxOperation> fetchNextPendingOperation(const UUID& shareId) override;
    void enqueueOperation(const ShareOutboxOperation& operation) override;
    void enqueueTerminalDelete(const UUID& shareId) override;
    void dequeueOperation(const UUID& id) override;
    // True exactly when the operation had never been attempted.
    bool recordAttempt(const UUID& operationId) override;
    void rotateOperationIdempotencyKey(const UUID& id, const std::string& newIdempotencyKey) override;
    std::optional<SharePublication> applyConfirmedReceipt(const UUID& shareId, const ShareResource& resource) override;
    std::optional<SharePublication> applyDeletionReceipt(const UUID& shareId,
                                                         const ShareDeletionReceipt& receipt) override;
    void confirmOperation(const ShareOutboxOperation& operation, const ShareResource& resource) override;
    void confirmDelete(const ShareOutboxOperation& operation, const ShareDeletionReceipt& receipt,
                       const std::string& nextKey) override;
    void reconcileResources(const std::vector<ShareResource>& resources, const std::string& ownerId) override;
    void forgetCompletedPublication(const UUID& id) override;
    bool deleteUnconfirmedPublication(const UUID& id) override;
    bool discardRejectedInitialPublication(const ShareOutboxOperation& operation) override;

    // On the caller's connection inside its write transaction: detaches every
    // publication of the transcription, strips the content of its queued
    // operations and queues its terminal delete. Returns the publications as
    // stored afterwards (empty when the transcription had none).
    [[nodiscard]] static std::vector<SharePublication> detachAndEnqueueTerminalOperations(const UUID& transcriptionId,
                                                                                          Database& db);

    [[nodiscard]] const std::shared_ptr<DatabaseQueue>& dbQueue() const { return dbQueue_; }

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
