#include "core/sharing/SharePublicationRepository.hpp"

#include "core/database/DatabaseError.hpp"
#include "core/store/DatabaseManager.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/StoreTestSupport.hpp"

namespace tolvane {
namespace {

using Kind = ShareOutboxOperation::Kind;
using Access = SharePublication::AccessState;
using Deletion = SharePublication::DeletionState;
using RepoError = SharePublicationRepositoryError::Case;

class SharePublicationRepositoryTests : public ::testing::Test {
protected:
    tolvane::testing::TemplateLibrary library;
    DatabaseManager manager{library.path()};
    SharePublicationRepository repo{manager.dbQueue()};
    int counter = 0;

    UUID insertTranscription() {
        UUID id;
        manager.dbQueue()->write([&](Database& db) {
            db.execute("INSERT INTO transcriptions (id, createdAt, fileName, updatedAt) VALUES (?, ?, ?, ?)",
                       {id, Date::now(), "t.m4a", Date::now()});
        });
        return id;
    }

    SharePublication makePublication(std::optional<UUID> transcriptionId = std::nullopt) {
        ++counter;
        SharePublication p;
        p.remoteShareId = "remote-" + std::to_string(counter);
        p.locator = "locator-" + std::to_string(counter);
        p.locatorCommitment = "commitment-" + std::to_string(counter);
        p.ownerId = "owner";
        p.createdCredentialGeneration = 1;
        p.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000 + counter);
        p.updatedAt = p.createdAt;
        p.expiresAt = Date::fromMillisecondsSince1970(1'800'000'000'000);
        p.maxExpiresAt = p.expiresAt;
        p.transcriptionId = transcriptionId;
        return p;
    }

    static ShareOutboxOperation makeOperation(const UUID& shareId, Kind kind) {
        ShareOutboxOperation op;
        op.sharePublicationId = shareId;
        op.kind = kind;
        op.idempotencyKey = "key";
        op.requestBody = {'{', '}'};
        if (kind == Kind::contentUpdate || kind == Kind::expiryChange) op.ifMatch = "\"v1\"";
        if (kind == Kind::create || kind == Kind::contentUpdate) {
            op.projectionManifest = DatabaseBlob{1, 2, 3};
            op.contentDigest = "digest";
        }
        op.createdAt = Date::now();
        return op;
    }

    SharePublication create(std::optional<UUID> transcriptionId = std::nullopt) {
        auto p = makePublication(transcriptionId);
        repo.createPublication(p, makeOperation(p.id, Kind::create));
        return p;
    }

    static ShareResource resourceFor(const SharePublication& p, Deletion deletion = Deletion::retained) {
        ShareResource r;
        r.id = p.remoteShareId;
        r.locatorCommitment = p.locatorCommitment + "-service";
        r.contentRevision = 2;
        r.version = 7;
        r.contentWritable = true;
        r.accessState = Access::active;
        r.deletionState = deletion;
        r.createdAt = Date::fromMillisecondsSince1970(1'600'000'000'000);
        r.updatedAt = Date::fromMillisecondsSince1970(1'650'000'000'000);
        r.expiresAt = Date::fromMillisecondsSince1970(1'900'000'000'000);
        r.maxExpiresAt = r.expiresAt;
        return r;
    }

    std::vector<Kind> kinds(const UUID& shareId) {
        std::vector<Kind> result;
        for (const auto& op : repo.fetchPendingOperations(shareId)) result.push_back(op.kind);
        return result;
    }
};

void expectRepositoryError(const std::function<void()>& body, RepoError expected) {
    try {
        body();
        FAIL() << "no error";
    } catch (const SharePublicationRepositoryError& error) {
        EXPECT_EQ(error.errorCase(), expected);
    }
}

TEST(SharePublicationTests, ContentUpdateEligibilityNeedsEveryCondition) {
    SharePublication base;
    base.version = 1;
    base.contentWritable = true;
    EXPECT_TRUE(base.isContentUpdateEligibleLocally()) << "absent access state is not terminal";
    EXPECT_FALSE(base.isTerminal());

    const std::vector<std::pair<std::string, std::function<void(SharePublication&)>>> breakers = {
        {"unconfirmed", [](auto& p) { p.version.reset(); }},
        {"not writable", [](auto& p) { p.contentWritable = false; }},
        {"expired", [](auto& p) { p.accessState = Access::expired; }},
        {"stopped", [](auto& p) { p.accessState = Access::stopped; }},
        {"detached", [](auto& p) { p.isDetached = true; }},
        {"pending", [](auto& p) { p.deletionState = Deletion::pending; }},
        {"complete", [](auto& p) { p.deletionState = Deletion::complete; }},
    };
    for (const auto& [name, breaker] : breakers) {
        auto p = base;
        breaker(p);
        EXPECT_FALSE(p.isContentUpdateEligibleLocally()) << name;
    }
}

TEST_F(SharePublicationRepositoryTests, RecordsRoundTripAndSequencesAreGlobal) {
    const auto transcription = insertTranscription();
    auto a = makePublication(transcription);
    a.accessState = Access::active;
    a.terminalAt = Date::fromMillisecondsSince1970(1'750'000'000'123);
    a.projectionManifest = DatabaseBlob{9, 8};
    a.contentDigest = "d";
    repo.createPublication(a, makeOperation(a.id, Kind::create));
    const auto b = create();
    EXPECT_EQ(repo.fetch(a.id), a);
    EXPECT_EQ(repo.fetch(b.remoteShareId), b);
    EXPECT_EQ(repo.fetchAll(), (std::vector<SharePublication>{b, a}));

    repo.enqueueOperation(makeOperation(a.id, Kind::expiryChange));
    repo.enqueueOperation(makeOperation(b.id, Kind::contentUpdate));
    std::vector<std::int64_t> sequencesA, sequencesB;
    for (const auto& op : repo.fetchPendingOperations(a.id)) sequencesA.push_back(op.sequence);
    for (const auto& op : repo.fetchPendingOperations(b.id)) sequencesB.push_back(op.sequence);
    EXPECT_EQ(sequencesA, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(sequencesB, (std::vector<std::int64_t>{2, 4}));

    // Removing the highest number lets it come back.
    const auto last = repo.fetchPendingOperations(b.id).back();
    repo.dequeueOperation(last.id);
    repo.enqueueTerminalDelete(b.id);
    EXPECT_EQ(repo.fetchPendingOperations(b.id).back().sequence, 4);
}

TEST_F(SharePublicationRepositoryTests, CreateRefusesAMissingSourceTranscription) {
    auto p = makePublication(UUID());
    expectRepositoryError([&] { repo.createPublication(p, makeOperation(p.id, Kind::create)); },
                          RepoError::sourceMissing);
    EXPECT_TRUE(repo.fetchAll().empty());
}

TEST_F(SharePublicationRepositoryTests, EnqueueAdmission) {
    expectRepositoryError([&] { repo.enqueueOperation(makeOperation(UUID(), Kind::contentUpdate)); },
                          RepoError::shareNotFound);
    const auto p = create();
    repo.enqueueOperation(makeOperation(p.id, Kind::contentUpdate));  // a queued create blocks nothing
    expectRepositoryError([&] { repo.enqueueOperation(makeOperation(p.id, Kind::expiryChange)); },
                          RepoError::operationAlreadyPending);
    repo.enqueueTerminalDelete(p.id);
    EXPECT_EQ(kinds(p.id), (std::vector<Kind>{Kind::create, Kind::deleteShare}));
    expectRepositoryError([&] { repo.enqueueOperation(makeOperation(p.id, Kind::contentUpdate)); },
                          RepoError::shareIsTerminating);
}

TEST_F(SharePublicationRepositoryTests, TerminalDeleteIsQueuedOnceWithItsBody) {
    const auto p = create();
    repo.enqueueOperation(makeOperation(p.id, Kind::contentUpdate));
    repo.enqueueTerminalDelete(p.id);
    const auto afterFirst = repo.fetch(p.id);
    ASSERT_TRUE(afterFirst);
    EXPECT_EQ(afterFirst->deletionState, Deletion::pending);
    const auto terminal = repo.fetchPendingOperations(p.id).back();
    EXPECT_EQ(terminal.kind, Kind::deleteShare);
    EXPECT_EQ(std::string(terminal.requestBody.begin(), terminal.requestBody.end()),
              R"({"locatorCommitment":")" + p.locatorCommitment + "\"}");
    EXPECT_EQ(terminal.idempotencyKey.size(), 22u);

    repo.enqueueTerminalDelete(p.id);
    EXPECT_EQ(kinds(p.id), (std::vector<Kind>{Kind::create, Kind::deleteShare}));
    EXPECT_EQ(repo.fetch(p.id)->updatedAt, afterFirst->updatedAt);

    // A second delete row for the share is refused by the table itself.
    auto duplicate = makeOperation(p.id, Kind::deleteShare);
    duplicate.sequence = 99;
    EXPECT_THROW(manager.dbQueue()->write([&](Database& db) {
        db.execute("INSERT INTO share_outbox_operations (id, sharePublicationId, sequence, kind, idempotencyKey, "
                   "requestBody, createdAt) VALUES (?, ?, ?, 'delete', 'k', x'00', ?)",
                   {duplicate.id, p.id, duplicate.sequence, Date::now()});
    }),
                 DatabaseError);

    repo.enqueueTerminalDelete(UUID());  // unknown share: no error
}

TEST_F(SharePublicationRepositoryTests, AttemptsAndKeyRotation) {
    const auto p = create();
    const auto op = repo.fetchNextPendingOperation(p.id).value();
    EXPECT_TRUE(repo.recordAttempt(op.id));
    EXPECT_FALSE(repo.recordAttempt(op.id));
    expectRepositoryError([&] { (void)repo.recordAttempt(UUID()); }, RepoError::shareNotFound);
    repo.rotateOperationIdempotencyKey(op.id, "new-key");
    EXPECT_EQ(repo.fetchNextPendingOperation(p.id)->idempotencyKey, "new-key");
    repo.rotateOperationIdempotencyKey(UUID(), "ignored");
}

TEST_F(SharePublicationRepositoryTests, ConfirmingAppliesTheServiceRecord) {
    const auto p = create();
    const auto createOp = repo.fetchNextPendingOperation(p.id).value();
    repo.confirmOperation(createOp, resourceFor(p));
    auto stored = repo.fetch(p.id).value();
    EXPECT_EQ(stored.version, 7);
    EXPECT_EQ(stored.contentRevision, 2);
    EXPECT_EQ(stored.updatedAt, resourceFor(p).updatedAt);
    EXPECT_EQ(stored.projectionManifest, (DatabaseBlob{1, 2, 3}));
    EXPECT_TRUE(repo.fetchPendingOperations(p.id).empty());

    // An expiry change leaves manifest and digest alone; a queued delete keeps the deletion pending.
    repo.enqueueOperation(makeOperation(p.id, Kind::expiryChange));
    const auto expiry = repo.fetchNextPendingOperation(p.id).value();
    repo.enqueueTerminalDelete(p.id);
    auto expiryWithOtherManifest = expiry;
    expiryWithOtherManifest.projectionManifest = DatabaseBlob{4};
    // The terminal delete removed the expiry change; confirming it anyway applies the record.
    repo.confirmOperation(expiryWithOtherManifest, resourceFor(p, Deletion::retained));
    stored = repo.fetch(p.id).value();
    EXPECT_EQ(stored.deletionState, Deletion::pending);
    EXPECT_EQ(stored.projectionManifest, (DatabaseBlob{1, 2, 3}));
    repo.confirmOperation(expiry, resourceFor(p, Deletion::complete));
    EXPECT_EQ(repo.fetch(p.id)->deletionState, Deletion::complete);

    // Applying a receipt for an unknown share writes nothing.
    EXPECT_FALSE(repo.applyConfirmedReceipt(UUID(), resourceFor(p)));
}

TEST_F(SharePublicationRepositoryTests, DeletionReceipts) {
    const auto p = create();
    repo.enqueueTerminalDelete(p.id);
    const auto terminal = repo.fetchPendingOperations(p.id).back();
    ShareDeletionReceipt receipt{p.remoteShareId, "new-commitment", Access::stopped, Deletion::pending};
    repo.confirmDelete(terminal, receipt, "next-key");
    auto stored = repo.fetch(p.id).value();
    EXPECT_FALSE(stored.contentWritable);
    ASSERT_TRUE(stored.terminalAt);
    const auto firstTerminalAt = *stored.terminalAt;
    EXPECT_EQ(repo.fetchPendingOperations(p.id).back().idempotencyKey, "next-key");

    receipt.deletionState = Deletion::complete;
    EXPECT_EQ(repo.applyDeletionReceipt(p.id, receipt)->terminalAt, firstTerminalAt);
    repo.confirmDelete(terminal, receipt, "unused");
    EXPECT_EQ(kinds(p.id), (std::vector<Kind>{Kind::create}));
    expectRepositoryError([&] { repo.forgetCompletedPublication(p.id); }, RepoError::shareIsTerminating);
    repo.dequeueOperation(repo.fetchNextPendingOperation(p.id)->id);
    repo.forgetCompletedPublication(p.id);
    EXPECT_FALSE(repo.fetch(p.id));
}

TEST_F(SharePublicationRepositoryTests, ReconcilingWithTheServiceList) {
    const auto known = create();
    auto knownRecord = resourceFor(known);
    auto unknownActive = resourceFor(makePublication());
    unknownActive.id = "unknown-active";
    auto unknownComplete = resourceFor(makePublication(), Deletion::complete);
    unknownComplete.id = "unknown-complete";
    repo.reconcileResources({knownRecord, unknownActive, unknownComplete}, "other-owner");

    const auto learned = repo.fetch(std::string("unknown-active")).value();
    EXPECT_FALSE(learned.contentWritable);
    EXPECT_EQ(learned.createdCredentialGeneration, 0);
    EXPECT_EQ(learned.ownerId, "other-owner");
    EXPECT_FALSE(learned.locator);
    EXPECT_FALSE(repo.fetch(std::string("unknown-complete")));
    const auto refreshed = repo.fetch(known.id).value();
    EXPECT_EQ(refreshed.ownerId, known.ownerId);
    EXPECT_EQ(refreshed.createdAt, known.createdAt);
    EXPECT_EQ(refreshed.locator, known.locator);
    EXPECT_EQ(refreshed.version, 7);
}

TEST_F(SharePublicationRepositoryTests, RemovingSharesTheServiceNeverConfirmed) {
    const auto alone = create();
    EXPECT_TRUE(repo.deleteUnconfirmedPublication(alone.id));
    EXPECT_FALSE(repo.fetch(alone.id));

    const auto withDelete = create();
    const auto createOp = repo.fetchNextPendingOperation(withDelete.id).value();
    repo.enqueueTerminalDelete(withDelete.id);
    EXPECT_FALSE(repo.deleteUnconfirmedPublication(withDelete.id));
    auto otherBody = createOp;
    otherBody.requestBody = {'x'};
    EXPECT_FALSE(repo.discardRejectedInitialPublication(otherBody));
    EXPECT_TRUE(repo.discardRejectedInitialPublication(createOp));
    EXPECT_FALSE(repo.fetch(withDelete.id));
    EXPECT_TRUE(repo.fetchShareIdsWithPendingOperations().empty()) << "operations go with the publication";
}

TEST_F(SharePublicationRepositoryTests, DetachingTheSharesOfADeletedTranscription) {
    const auto transcription = insertTranscription();
    const auto first = create(transcription);
    const auto second = create(transcription);
    const auto unrelated = create(insertTranscription());
    repo.confirmOperation(repo.fetchNextPendingOperation(second.id).value(), resourceFor(second, Deletion::complete));
    repo.enqueueOperation(makeOperation(first.id, Kind::contentUpdate));

    const auto detached = manager.dbQueue()->write([&](Database& db) {
        return SharePublicationRepository::detachAndEnqueueTerminalOperations(transcription, db);
    });
    ASSERT_EQ(detached.size(), 2u);
    for (const auto& p : detached) {
        EXPECT_TRUE(p.isDetached);
        EXPECT_FALSE(p.transcriptionId);
        EXPECT_FALSE(p.projectionManifest);
        EXPECT_FALSE(p.contentDigest);
    }
    EXPECT_EQ(kinds(first.id), (std::vector<Kind>{Kind::create, Kind::deleteShare}));
    for (const auto& op : repo.fetchPendingOperations(first.id)) {
        EXPECT_FALSE(op.projectionManifest);
        EXPECT_FALSE(op.contentDigest);
        EXPECT_EQ(op.requestBody.empty(), false);
    }
    EXPECT_EQ(repo.fetch(first.id)->deletionState, Deletion::pending);
    EXPECT_TRUE(repo.fetchPendingOperations(second.id).empty()) << "a completed deletion queues nothing";
    EXPECT_EQ(repo.fetch(second.id)->deletionState, Deletion::complete);
    EXPECT_FALSE(repo.fetch(unrelated.id)->isDetached);
    EXPECT_EQ(repo.fetchDetachedNeedingKeyCleanup().size(), 2u);
}

}  // namespace
}  // namespace tolvane
