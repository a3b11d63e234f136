#include "core/llm/LLMRunRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "platform/log/LogSinks.hpp"

#include "base/Error.hpp"

#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class LLMRunRecorderTests : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<DatabaseManager>(testing::migratedLibraryAt(state.root() / "library.sqlite"));
        repository = std::make_shared<LLMRunRepository>(manager->dbQueue());
        manager->dbQueue()->write([&](Database& db) {
            db.execute("INSERT INTO dictations (id, createdAt, durationMs, rawTranscript, updatedAt) VALUES (?, ?, 0, '', ?)",
                       {dictationID, Date(), Date()});
        });
    }

    std::int64_t rowCount() {
        return manager->dbQueue()->read([](Database& db) {
            return db.fetchOne("SELECT COUNT(*) AS n FROM llm_runs")->integer("n");
        });
    }

    testing::TempState state;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<LLMRunRepository> repository;
    UUID dictationID;
};

LLMRun sampleRun() {
    LLMRun run;
    run.operationID = "OP-1";
    run.feature = LLMRun::Feature::formatterDictation;
    run.status = LLMRun::Status::succeeded;
    run.provider = "anthropic";
    run.model = "claude";
    run.promptTokens = 10;
    run.totalTokens = 30;
    run.latencyMs = 1200;
    run.inputChars = 42;
    run.outputChars = 40;
    run.stopReason = "end_turn";
    run.inputTruncated = true;
    run.defaultPromptUsed = false;
    run.messageCount = 2;
    return run;
}

TEST_F(LLMRunRecorderTests, RecordSavesARunWithAnOwnerAndUpdatesItLater) {
    LLMRunRecorder recorder(repository);
    LLMRun run = sampleRun();
    run.setSource({dictationID, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    recorder.record(run);
    EXPECT_EQ(repository->fetch(run.id), run);

    run.status = LLMRun::Status::failed;
    run.errorType = "LLMError.rateLimited";
    recorder.record(run);
    EXPECT_EQ(repository->fetch(run.id), run);
    EXPECT_EQ(rowCount(), 1);

    // Nothing to record, or nowhere to record it: nothing happens.
    recorder.record(std::nullopt);
    LLMRunRecorder(nullptr).record(sampleRun());
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(LLMRunRecorderTests, ARunWithoutOwnerIsLoggedAndNotThrown) {
    platform::ScopedLogCapture capture;
    LLMRunRecorder recorder(repository);
    LLMRun run = sampleRun();
    run.feature = LLMRun::Feature::chat;
    run.status = LLMRun::Status::cancelled;
    EXPECT_NO_THROW(recorder.record(run));
    EXPECT_EQ(rowCount(), 0);
    EXPECT_THROW(repository->save(run), tolvane::Error);

    bool logged = false;
    for (const auto& record : capture.records()) {
        if (record.category != "LLMRunRecorder") continue;
        EXPECT_EQ(record.level, platform::LogLevel::error);
        EXPECT_EQ(record.subsystem, "com.tolvane.core");
        EXPECT_EQ(record.message.rfind("llm_run_record_failed feature=chat status=cancelled error_type=", 0), 0u)
            << record.message;
        EXPECT_NE(record.message.find(" error_detail=<private>"), std::string::npos);
        logged = true;
    }
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tolvane
