#include "core/transcription/DerivedFieldsBackfillService.hpp"

#include "tests/core/transcription/SegmentStoreFixture.hpp"

namespace tolvane {
namespace {

using Status = Transcription::TranscriptionStatus;

class BackfillTest : public testing::SegmentStoreFixture {
protected:
    std::optional<std::string> column(const UUID& id, const std::string& name) {
        return manager.dbQueue()->read([&](Database& db) {
            return db.fetchOne("SELECT " + name + " FROM transcriptions WHERE id = ?", {id})->optionalText(name);
        });
    }
};

TEST_F(BackfillTest, FillsQualifyingRowsInBatchesAndTouchesNothingElse) {
    DerivedFieldsBackfillService service(manager.dbQueue(), 2);
    EXPECT_EQ(service.runOnce(), 0);

    std::vector<UUID> ids;
    for (int i = 0; i < 5; ++i) {
        auto t = transcription("t" + std::to_string(i), Date());
        t.rawTranscript = "So, um, we need to talk about the budget for next quarter.";
        t.cleanTranscript = i == 0 ? std::optional<std::string>("Clean text wins over the raw text here.") : std::nullopt;
        t.userNotes = "keep me";
        save(t);
        ids.push_back(t.id);
    }
    auto noText = transcription("silent", Date());
    save(noText);
    auto processing = transcription("processing", Date(), Transcription::SourceType::file, Status::processing);
    processing.rawTranscript = "Some words that would make a title.";
    save(processing);
    auto done = transcription("done", Date());
    done.rawTranscript = "Another transcript that already has its title.";
    done.derivedTitle = "";
    save(done);
    // A row that does not decode as a whole record still gets its fields.
    manager.dbQueue()->write([&](Database& db) {
        db.execute("UPDATE transcriptions SET wordTimestamps = 'not json' WHERE id = ?", {ids[4]});
    });

    EXPECT_EQ(service.runOnce(), 6);
    EXPECT_EQ(column(ids[0], "derivedTitle"), "Clean text wins over the raw text here");
    EXPECT_EQ(column(ids[1], "derivedTitle"), "We need to talk about the budget for next quarter");
    EXPECT_EQ(column(ids[4], "derivedTitle"), "We need to talk about the budget for next quarter");
    EXPECT_EQ(column(ids[1], "userNotes"), "keep me");
    EXPECT_EQ(column(ids[4], "wordTimestamps"), "not json");
    EXPECT_EQ(column(noText.id, "derivedTitle"), "");
    EXPECT_EQ(column(noText.id, "derivedSnippet"), "");
    EXPECT_EQ(column(processing.id, "derivedTitle"), std::nullopt);
    EXPECT_EQ(column(done.id, "derivedTitle"), "");
    EXPECT_EQ(column(done.id, "derivedSnippet"), std::nullopt);
    EXPECT_EQ(service.runOnce(), 0);
}

TEST_F(BackfillTest, AStopRequestEndsBetweenBatches) {
    for (int i = 0; i < 3; ++i) {
        auto t = transcription("t", Date());
        t.rawTranscript = "Words.";
        save(t);
    }
    std::stop_source stop;
    stop.request_stop();
    DerivedFieldsBackfillService service(manager.dbQueue(), 1);
    EXPECT_EQ(service.runOnce(stop.get_token()), 0);
    EXPECT_EQ(service.runOnce(), 3);
}

}  // namespace
}  // namespace tolvane
