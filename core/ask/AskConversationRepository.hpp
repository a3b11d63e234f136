#pragma once
// The store of Ask conversations: one row of "ask_conversations" per
// conversation, holding its stored document, a revision for compare-and-set
// saves and a run lease that marks the one answer being produced.
//
// Every write is one BEGIN IMMEDIATE transaction: the row is read, checked
// and written inside it, and the clock is read once inside it. The row's
// `revision`, `createdAt` and `updatedAt` columns override the document's
// copies on read. A lease lasts at most 45 seconds from the moment it was
// granted or renewed; expiry is only observed by the next operation.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/ask/AskConversation.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class DatabaseQueue;

class AskConversationRepositoryError final : public Error {
public:
    enum class Kind { missing, conflict, runInProgress, runLeaseLost, invalidConversation, tooLarge };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{missing, "missing"},
                                    {conflict, "conflict"},
                                    {runInProgress, "runInProgress"},
                                    {runLeaseLost, "runLeaseLost"},
                                    {invalidConversation, "invalidConversation"},
                                    {tooLarge, "tooLarge"}});
    }

    explicit AskConversationRepositoryError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AskConversationRepositoryError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    [[nodiscard]] long bridgedCode() const override { return static_cast<long>(kind_); }

private:
    Kind kind_;
};

class AskConversationRepositoryProtocol {
public:
    virtual ~AskConversationRepositoryProtocol() = default;

    virtual AskConversation create(const AskConversation& conversation) = 0;
    [[nodiscard]] virtual std::optional<AskConversation> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<AskConversation> fetchAll() = 0;
    virtual AskConversation save(const AskConversation& conversation, std::int64_t expectedRevision,
                                 const std::optional<UUID>& runToken,
                                 const std::optional<AskSourceRevisions>& sourceRevisions,
                                 const std::vector<AskSummary>& summaryReceipts) = 0;
    virtual bool deleteConversation(const UUID& id) = 0;
    virtual bool acquireRun(const UUID& id, std::int64_t expectedRevision, const UUID& token, const Date& leaseUntil) = 0;
    virtual bool renewRun(const UUID& id, const UUID& token, const Date& leaseUntil) = 0;
    virtual bool releaseRun(const UUID& id, const UUID& token) = 0;

    AskConversation save(const AskConversation& conversation, std::int64_t expectedRevision) {
        return save(conversation, expectedRevision, std::nullopt, std::nullopt, {});
    }
    AskConversation save(const AskConversation& conversation, std::int64_t expectedRevision, const UUID& runToken) {
        return save(conversation, expectedRevision, runToken, std::nullopt, {});
    }
};

class AskConversationRepository final : public AskConversationRepositoryProtocol {
public:
    static constexpr std::size_t maximumPayloadBytes = 8'388'608;
    static constexpr std::size_t maximumSourcesPerSection = 32;
    static constexpr std::chrono::seconds maximumLease{45};

    using Clock = std::function<Date()>;

    explicit AskConversationRepository(std::shared_ptr<DatabaseQueue> dbQueue, Clock clock = [] { return Date(); });

    using AskConversationRepositoryProtocol::save;

    // Inserts a new row; throws invalidConversation for a revision other
    // than 0, and the database's error when the id is already stored.
    AskConversation create(const AskConversation& conversation) override;
    [[nodiscard]] std::optional<AskConversation> fetch(const UUID& id) override;
    // Most recently saved first.
    [[nodiscard]] std::vector<AskConversation> fetchAll() override;
    // Compare-and-set on the revision and, with a token, on the lease; stores
    // revision + 1, the stored createdAt and updatedAt = now.
    AskConversation save(const AskConversation& conversation, std::int64_t expectedRevision,
                         const std::optional<UUID>& runToken, const std::optional<AskSourceRevisions>& sourceRevisions,
                         const std::vector<AskSummary>& summaryReceipts) override;
    bool deleteConversation(const UUID& id) override;
    // False when another run holds the lease or `leaseUntil` is not after now.
    bool acquireRun(const UUID& id, std::int64_t expectedRevision, const UUID& token, const Date& leaseUntil) override;
    // False for a missing row, another token, an expired lease or a past end.
    bool renewRun(const UUID& id, const UUID& token, const Date& leaseUntil) override;
    // False for a missing row or another token; an expired lease is released.
    bool releaseRun(const UUID& id, const UUID& token) override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
    Clock clock_;
};

}  // namespace tolvane
