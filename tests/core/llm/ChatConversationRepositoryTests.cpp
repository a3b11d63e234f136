#include "core/llm/ChatConversationRepository.hpp"
#include "core/llm/LLMRunRepository.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/store/DatabaseManager.hpp"

#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace tolvane {
namespace {

class ChatConversationStore : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<DatabaseManager>(testing::migratedLibraryAt(state.root() / "library.sqlite"));
        repository = std::make_unique<ChatConversationRepository>(manager->dbQueue(), [this] { return clock; });
        manager->dbQueue()->write([&](Database& db) {
            db.execute(
                "INSERT INTO transcriptions (id, createdAt, fileName, filePath, status, updatedAt) "
                "VALUES (?, '2026-01-01 00:00:00.000', 'f', '/f.wav', 'completed', '2026-01-01 00:00:00.000')",
                {transcriptionID});
        });
    }

    static Date at(std::int64_t seconds) { return Date::fromMillisecondsSince1970(1'800'000'000'000 + seconds * 1000); }

    ChatConversation conversation(std::string title, std::int64_t updatedSeconds,
                                  std::optional<std::vector<ChatMessage>> messages = std::nullopt) {
        return ChatConversation{UUID(), transcriptionID, std::move(title), std::move(messages), at(0),
                                at(updatedSeconds)};
    }
    std::vector<std::string> titlesInOrder() {
        std::vector<std::string> titles;
        for (const auto& c : repository->fetchAll(transcriptionID)) titles.push_back(c.title);
        return titles;
    }
    DatabaseValue storedMessages(const UUID& id) {
        return manager->dbQueue()->read(
            [&](Database& db) { return *db.fetchValue("SELECT messages FROM chat_conversations WHERE id = ?", {id}); });
    }

    testing::TempState state;
    std::unique_ptr<DatabaseManager> manager;
    Date clock = at(1000);
    std::unique_ptr<ChatConversationRepository> repository;
    UUID transcriptionID;
};

TEST_F(ChatConversationStore, SaveWritesTheCallersValuesAndOrdersByUpdatedAt) {
    const std::vector<ChatMessage> messages = {{ChatMessage::Role::user, "Who spoke?", "override"},
                                               {ChatMessage::Role::assistant, "Ann.", std::nullopt}};
    auto first = conversation("first", 10, messages);
    repository->save(first);
    EXPECT_EQ(repository->fetch(first.id), first);

    first.title = "renamed";
    first.createdAt = at(-5);
    first.messages = std::vector<ChatMessage>{};
    repository->save(first);
    EXPECT_EQ(repository->fetch(first.id), first);
    EXPECT_EQ(storedMessages(first.id).asText(), "[]");

    auto second = conversation("second", 20);
    auto third = conversation("third", 30);
    repository->save(second);
    repository->save(third);
    EXPECT_EQ(titlesInOrder(), (std::vector<std::string>{"third", "second", "renamed"}));

    // An earlier updatedAt moves a conversation back; the given timestamps stay.
    third.updatedAt = at(5);
    repository->save(third);
    EXPECT_EQ(titlesInOrder(), (std::vector<std::string>{"second", "renamed", "third"}));
    EXPECT_EQ(repository->fetch(third.id)->updatedAt, at(5));

    // A title change stamps the clock's time and brings the oldest first.
    repository->updateTitle(third.id, "newest");
    EXPECT_EQ(titlesInOrder(), (std::vector<std::string>{"newest", "second", "renamed"}));
    const auto updated = *repository->fetch(third.id);
    EXPECT_EQ(updated.updatedAt, clock);
    EXPECT_EQ(updated.createdAt, third.createdAt);

    // Ids are stored as 16-byte blobs, the messages as compact sorted JSON.
    repository->save(conversation("stored form", 40, messages));
    const auto raw = manager->dbQueue()->read([&](Database& db) {
        return *db.fetchOne("SELECT typeof(id) AS idType, typeof(transcriptionId) AS tType, messages, updatedAt "
                            "FROM chat_conversations WHERE title = 'stored form'");
    });
    EXPECT_EQ(raw.text("idType"), "blob");
    EXPECT_EQ(raw.text("tType"), "blob");
    EXPECT_EQ(raw.text("messages"),
              R"([{"content":"Who spoke?","modelPromptOverride":"override","role":"user"},{"content":"Ann.","role":"assistant"}])");
    EXPECT_EQ(raw.text("updatedAt"), at(40).databaseString());
}

TEST_F(ChatConversationStore, UpdatesOfMissingRowsDoNothingAndDeleteEmptyKeepsEmptyLists) {
    const UUID unknown;
    EXPECT_NO_THROW(repository->updateTitle(unknown, "title"));
    EXPECT_NO_THROW(repository->updateMessages(unknown, std::vector<ChatMessage>{}));
    EXPECT_EQ(repository->fetch(unknown), std::nullopt);
    EXPECT_FALSE(repository->hasConversations(transcriptionID));

    auto none = conversation("none", 1, std::vector<ChatMessage>{{ChatMessage::Role::user, "hi", std::nullopt}});
    auto empty = conversation("empty", 2);
    repository->save(none);
    repository->save(empty);
    repository->updateMessages(none.id, std::nullopt);
    repository->updateMessages(empty.id, std::vector<ChatMessage>{});
    EXPECT_TRUE(storedMessages(none.id).isNull());
    EXPECT_EQ(storedMessages(empty.id).asText(), "[]");
    EXPECT_EQ(repository->fetch(none.id)->title, "none");

    repository->deleteEmpty(transcriptionID);
    EXPECT_EQ(repository->fetch(none.id), std::nullopt);
    ASSERT_TRUE(repository->fetch(empty.id));
    EXPECT_EQ(repository->fetch(empty.id)->messages, std::vector<ChatMessage>{});

    repository->deleteAll(transcriptionID);
    EXPECT_FALSE(repository->hasConversations(transcriptionID));
}

TEST_F(ChatConversationStore, DeletionCascadesAndBadRowsFail) {
    const auto kept = conversation("kept", 1);
    const auto gone = conversation("gone", 2);
    repository->save(kept);
    repository->save(gone);

    // A run that names the conversation goes with it.
    LLMRunRepository runs(manager->dbQueue());
    LLMRun run;
    run.feature = LLMRun::Feature::chat;
    run.status = LLMRun::Status::succeeded;
    run.setSource({std::nullopt, std::nullopt, std::nullopt, gone.id, std::nullopt});
    runs.save(run);
    ASSERT_TRUE(runs.fetch(run.id));
    EXPECT_TRUE(repository->remove(gone.id));
    EXPECT_FALSE(repository->remove(gone.id));
    EXPECT_EQ(runs.fetch(run.id), std::nullopt);

    // Deleting the transcription takes its conversations.
    EXPECT_TRUE(repository->hasConversations(transcriptionID));
    manager->dbQueue()->write(
        [&](Database& db) { db.execute("DELETE FROM transcriptions WHERE id = ?", {transcriptionID}); });
    EXPECT_TRUE(repository->fetchAll(transcriptionID).empty());
    EXPECT_FALSE(repository->hasConversations(transcriptionID));

    // A conversation about no transcription is refused by the foreign key.
    try {
        repository->save(kept);
        ADD_FAILURE() << "saved";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.extendedResultCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    EXPECT_EQ(repository->fetch(kept.id), std::nullopt);
}

TEST_F(ChatConversationStore, UndecodableMessagesFailFetchAndFetchAllAndTextIDsRead) {
    const auto good = conversation("good", 1);
    repository->save(good);
    const UUID bad;
    manager->dbQueue()->write([&](Database& db) {
        db.execute(
            "INSERT INTO chat_conversations (id, transcriptionId, title, messages, createdAt, updatedAt) "
            "VALUES (?, ?, 'bad', '[{\"role\":\"robot\"}]', '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')",
            {bad, transcriptionID});
    });
    try {
        (void)repository->fetch(bad);
        ADD_FAILURE() << "fetched";
    } catch (const RowDecodingError& error) {
        EXPECT_EQ(error.column(), "messages");
        EXPECT_EQ(error.description().find("robot"), std::string::npos);
    }
    EXPECT_THROW((void)repository->fetchAll(transcriptionID), RowDecodingError);
    EXPECT_EQ(repository->fetch(good.id), good);

    // A row whose id was written as text is read too.
    const UUID textID;
    manager->dbQueue()->write([&](Database& db) {
        db.execute("DELETE FROM chat_conversations WHERE id = ?", {bad});
        db.execute(
            "INSERT INTO chat_conversations (id, transcriptionId, title, messages, createdAt, updatedAt) "
            "VALUES (?, ?, 'text', NULL, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')",
            {textID.uuidString(), transcriptionID});
    });
    const auto all = repository->fetchAll(transcriptionID);
    ASSERT_EQ(all.size(), 2u);
    // Its 2026 date sorts it after the good one.
    EXPECT_EQ(all[0], good);
    EXPECT_EQ(all[1].id, textID);
    EXPECT_EQ(all[1].messages, std::nullopt);
}

}  // namespace
}  // namespace tolvane
