#include "core/prompts/PromptResultRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tolvane {
namespace {

class PromptResultRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<DatabaseManager>(state_.root() / "db.sqlite");
        queue_ = manager_->dbQueue();
        repo_ = std::make_unique<PromptResultRepository>(queue_);
    }

    UUID insertTranscription() {
        const UUID id;
        queue_->write([&](Database& db) {
            db.execute("INSERT INTO transcriptions (id, createdAt, fileName, status, updatedAt) VALUES (?, ?, 'f', "
                       "'completed', ?)",
                       {id, Date(), Date()});
        });
        return id;
    }

    static PromptResult makeResult(const UUID& transcriptionId, std::int64_t createdMillis, std::string content) {
        PromptResult result;
        result.transcriptionId = transcriptionId;
        result.promptName = "Summary";
        result.promptContent = "Summarise {{TRANSCRIPT}}";
        result.content = std::move(content);
        result.createdAt = Date::fromMillisecondsSince1970(createdMillis);
        result.updatedAt = result.createdAt;
        return result;
    }

    testing::TempState state_;
    std::unique_ptr<DatabaseManager> manager_;
    std::shared_ptr<DatabaseQueue> queue_;
    std::unique_ptr<PromptResultRepository> repo_;
};

TEST_F(PromptResultRepositoryTest, SaveRoundTripsEveryFieldAndUpdatesInPlace) {
    const auto transcription = insertTranscription();
    auto full = makeResult(transcription, 1'700'000'000'123, "Body");
    full.extraInstructions = "Be brief";
    full.userNotesSnapshot = "notes";
    full.includeMeetingNotesSnapshot = true;
    full.inferenceSettingsSnapshot =
        PromptInferenceSettings{0.25, std::nullopt, 40, 2048, PromptInferenceSettings::ThinkingMode::enabled,
                                PromptInferenceSettings::ReasoningEffort::high};
    full.providerSnapshot = "openai";
    full.modelSnapshot = "gpt";
    full.outputLanguagePolicySnapshot = "transcript";
    full.sourceCorrectionRevision = 3;
    full.sourceTranscriptHash = std::string(64, 'a');
    full.contentEditedAt = Date::fromMillisecondsSince1970(1'700'000'000'999);
    const auto bare = makeResult(transcription, 1'700'000'000'000, "Older");

    repo_->save(full);
    repo_->save(bare);
    EXPECT_EQ(repo_->fetchAll(transcription), (std::vector<PromptResult>{full, bare}));

    full.content = "Changed";
    full.providerSnapshot.reset();
    repo_->save(full);
    EXPECT_EQ(repo_->fetchAll(transcription), (std::vector<PromptResult>{full, bare}));
    EXPECT_EQ(repo_->count(transcription), 2);
    EXPECT_EQ(repo_->count(UUID()), 0);
}

TEST_F(PromptResultRepositoryTest, FetchAllIsNewestFirstAndPerTranscription) {
    const auto a = insertTranscription();
    const auto b = insertTranscription();
    const auto first = makeResult(a, 1000, "first");
    const auto third = makeResult(a, 3000, "third");
    const auto second = makeResult(a, 2000, "second");
    for (const auto& r : {first, third, second, makeResult(b, 4000, "other")}) repo_->save(r);
    EXPECT_EQ(repo_->fetchAll(a), (std::vector<PromptResult>{third, second, first}));
}

TEST_F(PromptResultRepositoryTest, CountsCoverLongIdListsAndLeaveOutIdsWithoutResults) {
    const auto a = insertTranscription();
    const auto b = insertTranscription();
    const auto empty = insertTranscription();
    repo_->save(makeResult(a, 1, "x"));
    repo_->save(makeResult(a, 2, "y"));
    repo_->save(makeResult(b, 3, "z"));

    // Far more ids than SQLite binds in one statement; the stored ones sit in
    // different chunks and one of them is listed twice.
    std::vector<UUID> ids(40'000);
    ids[10] = a;
    ids[25'000] = b;
    ids[39'999] = empty;
    ids[39'998] = a;
    EXPECT_EQ(repo_->counts(ids), (std::map<UUID, std::int64_t>{{a, 2}, {b, 1}}));
    EXPECT_TRUE(repo_->counts({}).empty());
}

TEST_F(PromptResultRepositoryTest, UpdateContentIsCompareAndSet) {
    const auto transcription = insertTranscription();
    const auto stored = makeResult(transcription, 1000, "Original");
    repo_->save(stored);
    const auto editedAt = Date::fromMillisecondsSince1970(5000);

    // Mismatch: nothing changes.
    EXPECT_FALSE(repo_->updateContent(stored.id, "Stale", "New", editedAt));
    EXPECT_EQ(repo_->fetchAll(transcription), std::vector<PromptResult>{stored});

    // Match: content and both dates change, the rest stays.
    const auto updated = repo_->updateContent(stored.id, "Original", "New", editedAt);
    auto expected = stored;
    expected.content = "New";
    expected.contentEditedAt = editedAt;
    expected.updatedAt = editedAt;
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(repo_->fetchAll(transcription), std::vector<PromptResult>{expected});

    // Missing row.
    EXPECT_FALSE(repo_->updateContent(UUID(), "New", "Other", editedAt));
}

}  // namespace
}  // namespace tolvane
