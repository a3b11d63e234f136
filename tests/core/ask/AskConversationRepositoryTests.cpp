#include "AskLibraryFixture.hpp"

#include "core/database/Row.hpp"

#include <chrono>

namespace tolvane::testing {
namespace {

using StoreKind = AskConversationRepositoryError::Kind;
using namespace std::chrono_literals;

class AskConversationRepositoryTest : public AskLibraryTest {
protected:
    AskConversation fresh(std::size_t sources = 2) {
        AskConversation c;
        AskContextSection section{UUID(), {}, clock};
        for (std::size_t i = 0; i < sources; ++i) section.sourceIDs.push_back(UUID());
        c.sections.push_back(section);
        c.createdAt = clock;
        c.updatedAt = clock;
        return c;
    }
    AskMessage answer(const AskContextSection& section) {
        AskMessage m{UUID(), section.id, AskMessage::Role::assistant, AskMessage::Status::complete, "A", {}, {},
                     std::nullopt, std::nullopt, std::nullopt, clock};
        m.sourceRevisions = {{section.sourceIDs[0], "r0"}};
        m.citations = {{section.sourceIDs[0], "r0", 0, std::nullopt, std::nullopt}};
        return m;
    }
    StoreKind failure(const std::function<void()>& call) { return kindOf<AskConversationRepositoryError>(call); }
    std::string failureText(const std::function<void()>& call) {
        try {
            call();
        } catch (const AskConversationRepositoryError& error) {
            return error.description();
        }
        return "no error";
    }
    std::optional<Date> storedLease(const UUID& id) {
        return queue->read([&](Database& db) {
            return db.fetchOne("SELECT runLeaseUntil FROM ask_conversations WHERE id = ?", {id})->optionalDate("runLeaseUntil");
        });
    }

    Date clock = Date::fromMillisecondsSince1970(1'790'000'000'000);
    AskConversationRepository store{queue, [this] { return clock; }};
};

TEST_F(AskConversationRepositoryTest, RefusesConversationsThatBreakAnInvariant) {
    struct Case {
        const char* name;
        std::function<void(AskConversation&)> change;
    };
    const std::vector<Case> cases{
        {"revision 1", [](auto& c) { c.revision = 1; }},
        {"no section", [](auto& c) { c.sections.clear(); }},
        {"repeated section id", [](auto& c) { c.sections.push_back(c.sections[0]); }},
        {"33 sources", [](auto& c) { c.sections[0].sourceIDs.resize(33); for (auto& id : c.sections[0].sourceIDs) id = UUID(); }},
        {"repeated source", [](auto& c) { c.sections[0].sourceIDs[1] = c.sections[0].sourceIDs[0]; }},
        {"revision key outside the section", [this](auto& c) {
             auto m = answer(c.sections[0]);
             m.sourceRevisions[UUID()] = "x";
             c.messages.push_back(m);
         }},
        {"citation revision differs", [this](auto& c) {
             auto m = answer(c.sections[0]);
             m.citations[0].sourceRevision = "r1";
             c.messages.push_back(m);
         }},
        {"citation without revision entry", [this](auto& c) {
             auto m = answer(c.sections[0]);
             m.sourceRevisions.clear();
             c.messages.push_back(m);
         }},
        {"unknown section", [this](auto& c) {
             auto m = answer(c.sections[0]);
             m.sectionID = UUID();
             c.messages.push_back(m);
         }},
        {"repeated message id", [this](auto& c) {
             auto m = answer(c.sections[0]);
             c.messages = {m, m};
         }},
    };
    for (const auto& c : cases) {
        auto conversation = fresh();
        c.change(conversation);
        EXPECT_EQ(failure([&] { store.create(conversation); }), StoreKind::invalidConversation) << c.name;
    }
    EXPECT_TRUE(store.fetchAll().empty());

    auto accepted = fresh(32);
    auto m = answer(accepted.sections[0]);
    m.citations[0].segmentIndex = -1;
    accepted.messages.push_back(m);
    EXPECT_EQ(store.create(accepted), accepted);
    EXPECT_EQ(store.fetch(accepted.id), accepted);
    // The same refusal on save.
    auto broken = accepted;
    broken.sections.clear();
    EXPECT_EQ(failure([&] { store.save(broken, 0); }), StoreKind::invalidConversation);
}

TEST_F(AskConversationRepositoryTest, SavesCompareAndSetOnTheRevision) {
    const auto c = store.create(fresh());
    write([&](Database& db) { db.execute("UPDATE ask_conversations SET revision = 5 WHERE id = ?", {c.id}); });
    auto changed = c;
    changed.revision = 5;
    changed.createdAt = clock + 99s;
    changed.title = "Renamed";
    clock += 10s;
    const auto stored = store.save(changed, 5);
    EXPECT_EQ(stored.revision, 6);
    EXPECT_EQ(stored.createdAt, c.createdAt);
    EXPECT_EQ(stored.updatedAt, clock);
    EXPECT_EQ(store.fetch(c.id), stored);

    EXPECT_EQ(failure([&] { store.save(changed, 5); }), StoreKind::conflict);  // the row holds 6
    auto ahead = stored;
    ahead.revision = 7;
    EXPECT_EQ(failure([&] { store.save(ahead, 6); }), StoreKind::conflict);
    // The largest revision cannot be followed.
    write([&](Database& db) {
        db.execute("UPDATE ask_conversations SET revision = 9223372036854775807 WHERE id = ?", {c.id});
    });
    auto last = stored;
    last.revision = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(failure([&] { store.save(last, last.revision); }), StoreKind::conflict);

    EXPECT_TRUE(store.deleteConversation(c.id));
    EXPECT_FALSE(store.deleteConversation(c.id));
    EXPECT_EQ(failureText([&] { store.save(stored, 6); }), "This conversation was deleted.");
}

TEST_F(AskConversationRepositoryTest, FetchAllIsNewestFirstAndFailsWholeOnABadPayload) {
    const auto older = store.create(fresh());
    clock += 1s;
    auto newer = fresh();
    newer.updatedAt = clock;
    store.create(newer);
    const auto all = store.fetchAll();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].id, newer.id);
    write([&](Database& db) {
        db.execute("UPDATE ask_conversations SET payload = ? WHERE id = ?", {std::string("{\"id\":1}"), older.id});
    });
    EXPECT_THROW((void)store.fetchAll(), AskDecodingError);
}

TEST_F(AskConversationRepositoryTest, RunLeaseIsBoundedAndGuardsSaves) {
    const auto c = store.create(fresh());
    const UUID first;
    EXPECT_FALSE(store.acquireRun(c.id, 0, first, clock - 1s));
    EXPECT_EQ(storedLease(c.id), std::nullopt);
    EXPECT_TRUE(store.acquireRun(c.id, 0, first, clock + 10min));
    EXPECT_EQ(storedLease(c.id), clock + 45s);

    EXPECT_FALSE(store.acquireRun(c.id, 0, UUID(), clock + 10s));
    EXPECT_EQ(failureText([&] { store.save(c, 0); }),
              "An answer is already running in this conversation. Stop it or wait for it to finish.");
    const auto saved = store.save(c, 0, first);
    EXPECT_EQ(saved.revision, 1);
    EXPECT_EQ(failure([&] { store.save(saved, 1, UUID()); }), StoreKind::runLeaseLost);
    EXPECT_FALSE(store.renewRun(c.id, UUID(), clock + 10s));
    EXPECT_TRUE(store.renewRun(c.id, first, clock + 20s));
    EXPECT_EQ(storedLease(c.id), clock + 20s);

    clock += 46s;
    EXPECT_FALSE(store.renewRun(c.id, first, clock + 10s));
    const UUID second;
    EXPECT_TRUE(store.acquireRun(c.id, 1, second, clock + 45s));
    EXPECT_EQ(failureText([&] { store.save(saved, 1, first); }),
              "This answer lost ownership of the conversation. Reload before asking again.");
    EXPECT_FALSE(store.releaseRun(c.id, first));
    clock += 46s;
    // An expired lease can still be released by its holder; then saves pass.
    EXPECT_TRUE(store.releaseRun(c.id, second));
    EXPECT_EQ(storedLease(c.id), std::nullopt);
    EXPECT_EQ(store.save(saved, 1).revision, 2);

    const UUID missing;
    EXPECT_FALSE(store.renewRun(missing, first, clock + 1s));
    EXPECT_FALSE(store.releaseRun(missing, first));
    EXPECT_EQ(failureText([&] { store.acquireRun(missing, 0, first, clock + 1s); }), "This conversation was deleted.");
    auto other = saved;
    other.id = missing;
    other.revision = 0;
    EXPECT_EQ(failureText([&] { store.save(other, 0); }), "This conversation was deleted.");
}

TEST_F(AskConversationRepositoryTest, StoresAtMostEightMebibytes) {
    auto c = fresh();
    const std::size_t base = encodeAskConversation(c).size();
    // Plain letters take one byte each in the document.
    c.draft.assign(AskConversationRepository::maximumPayloadBytes - base, 'x');
    store.create(c);
    EXPECT_EQ(queue->read([&](Database& db) {
        return db.fetchInt64("SELECT length(payload) FROM ask_conversations WHERE id = ?", {c.id});
    }),
              static_cast<std::int64_t>(AskConversationRepository::maximumPayloadBytes));
    auto bigger = c;
    bigger.id = UUID();
    bigger.draft += 'x';
    EXPECT_EQ(failureText([&] { store.create(bigger); }), "This conversation is full. Start a new conversation to continue.");
    auto grown = c;
    grown.draft += 'x';
    EXPECT_EQ(failure([&] { store.save(grown, 0); }), StoreKind::tooLarge);
    EXPECT_EQ(queue->read([&](Database& db) {
        return db.fetchInt64("SELECT revision FROM ask_conversations WHERE id = ?", {c.id});
    }),
              0);
}

TEST_F(AskConversationRepositoryTest, SaveChecksPinnedRevisionsAndSummaryReceipts) {
    const auto recording = storeEdited("Hello there.");
    auto c = fresh();
    c.sections[0].sourceIDs = {recording.id};
    store.create(c);
    const auto snapshot = sources.snapshot({recording.id});
    EXPECT_EQ(store.save(c, 0, std::nullopt, AskSourceRevisions{{recording.id, snapshot[0].revision}}, {}).revision, 1);
    c.revision = 1;
    EXPECT_EQ(kindOf<AskSourceError>([&] {
                  store.save(c, 1, std::nullopt, AskSourceRevisions{{recording.id, "old"}}, {});
              }),
              AskSourceError::Kind::stale);
    EXPECT_EQ(kindOf<AskSourceError>([&] {
                  store.save(c, 1, std::nullopt, std::nullopt,
                             {AskSummary{UUID(), recording.id, "S", "T", clock, false}});
              }),
              AskSourceError::Kind::unavailable);
    EXPECT_EQ(store.fetch(c.id)->revision, 1);
}

}  // namespace
}  // namespace tolvane::testing
