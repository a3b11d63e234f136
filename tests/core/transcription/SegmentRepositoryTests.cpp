#include "core/database/DatabaseError.hpp"
#include "core/transcription/KnowledgeSegmenter.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/core/transcription/SegmentStoreFixture.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

SpeakerEditableSegment editableSegment(std::int64_t startMs, std::int64_t endMs, std::string text,
                                       SpeakerAssignment assignment) {
    SpeakerEditableSegment segment;
    segment.startMs = startMs;
    segment.endMs = endMs;
    segment.text = std::move(text);
    segment.assignment = std::move(assignment);
    return segment;
}


using Fixture = testing::SegmentStoreFixture;
using Status = Transcription::TranscriptionStatus;

std::vector<std::int64_t> seqs(const std::vector<Segment>& segments) {
    std::vector<std::int64_t> result;
    for (const auto& s : segments) result.push_back(s.seq);
    return result;
}

TEST_F(Fixture, LinesAreIndexedUniqueAndFollowTheirTranscription) {
    auto t = transcription("a.m4a", Date());
    save(t);
    Segment line;
    line.transcriptionId = t.id;
    line.text = "Caf\u00e9 au lait";
    line.segmenterVersion = 6;
    EXPECT_EQ(line.id, std::nullopt);
    manager.dbQueue()->write([&](Database& db) { line.insert(db); });
    ASSERT_TRUE(line.id);
    EXPECT_EQ(count("SELECT rowid FROM segments_fts WHERE segments_fts MATCH 'CAFE'"), *line.id);

    auto duplicate = line;
    duplicate.id.reset();
    duplicate.text = "other";
    EXPECT_THROW(manager.dbQueue()->write([&](Database& db) { duplicate.insert(db); }), DatabaseError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 1);

    const auto json = Segment{std::nullopt, t.id, 3, std::nullopt, std::nullopt, std::nullopt, "x", 6}.toJSON();
    EXPECT_FALSE(json.contains("startMs") || json.contains("endMs") || json.contains("speaker") || json.contains("id"));
    EXPECT_EQ(Segment::fromJSON(json).startMs, std::nullopt);

    manager.dbQueue()->write([&](Database& db) { db.execute("DELETE FROM transcriptions WHERE id = ?", {t.id}); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM segments_fts WHERE segments_fts MATCH 'cafe'"), 0);
}

TEST_F(Fixture, TextAfterANulCharacterIsIndexed) {
    auto t = transcription("nul", Date());
    const std::string text("Before the break.\0Wombats after the break.", 42);
    t.cleanTranscript = text;
    save(t);
    EXPECT_EQ(repository.rebuildAll().segmentsIndexed > 0, true);
    std::string indexed;
    for (const auto& line : repository.fetch(t.id)) indexed += line.text;
    EXPECT_NE(indexed.find("Wombats"), std::string::npos);
    EXPECT_EQ(repository.search({.query = "wombats", .limit = 5}).size(), 1u);
}

TEST_F(Fixture, ReplacementFollowsTheStoredRowAndRefusesForeignLines) {
    auto t = transcription("a.m4a", Date());
    t.cleanTranscript = "Stored text.";
    save(t);
    auto stale = t;
    stale.cleanTranscript = "Caller's stale copy.";
    repository.replaceSegments(stale);
    auto lines = repository.fetch(t.id);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Stored text.");

    const auto other = UUID();
    Segment foreign{std::nullopt, other, 0, std::nullopt, std::nullopt, std::nullopt, "foreign", 6};
    EXPECT_THROW(manager.dbQueue()->write([&](Database& db) { SegmentRepository::replaceSegments({foreign}, t.id, db); }),
                 SegmentRepositoryError);
    EXPECT_EQ(repository.fetch(t.id).size(), 1u);

    t.status = Status::error;
    save(t);
    repository.replaceSegments(t);
    EXPECT_TRUE(repository.fetch(t.id).empty());
    EXPECT_TRUE(repository.fetch(UUID()).empty());
}

TEST_F(Fixture, SlicesAroundALineOrAMoment) {
    auto t = transcription("timed", Date());
    save(t);
    std::vector<std::tuple<std::optional<std::int64_t>, std::optional<std::string>, std::string>> lines;
    for (int i = 0; i < 15; ++i) lines.emplace_back(std::nullopt, std::nullopt, "line " + std::to_string(i));
    storeLines(t.id, lines);
    EXPECT_EQ(seqs(repository.fetchSlice(t.id, std::nullopt, 0, 0, 2)), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(seqs(repository.fetchSlice(t.id, 5000, 10, 10, 2)), (std::vector<std::int64_t>{8, 9, 10, 11, 12}));
    EXPECT_EQ(seqs(repository.fetchSlice(t.id, std::nullopt, 0, 4, -3)), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(seqs(repository.fetchSlice(t.id, 99999, 10, std::nullopt, 0)), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(repository.fetchSlice(t.id, std::nullopt, 0, INT64_MAX, INT64_MAX).size(), 15u);

    // Timed lines: overlap with [500, 1500].
    manager.dbQueue()->write([&](Database& db) {
        db.execute("DELETE FROM segments");
        const std::vector<std::tuple<std::int64_t, std::int64_t, std::optional<std::int64_t>>> timed = {
            {0, 1400, 2000}, {1, 0, 500}, {2, 0, 499}, {3, 1500, std::nullopt}, {4, 1501, 1600}, {5, 1200, std::nullopt}};
        for (const auto& [seq, start, end] : timed) {
            Segment s{std::nullopt, t.id, seq, start, end, std::nullopt, "t", 6};
            s.insert(db);
        }
    });
    EXPECT_EQ(seqs(repository.fetchSlice(t.id, 1000, 500, std::nullopt, 0)), (std::vector<std::int64_t>{0, 1, 3, 5}));
    EXPECT_EQ(seqs(repository.fetchSlice(t.id, 100, 500, std::nullopt, 0)), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(repository.fetchSlice(t.id, 900000, 10, std::nullopt, 0).empty());
    EXPECT_EQ(repository.fetchSlice(t.id, INT64_MAX, INT64_MAX, std::nullopt, 0).size(), 6u);
}

TEST_F(Fixture, RebuildAllRemovesOrphansSkipsUnreadableRowsAndCountsEveryTranscription) {
    EXPECT_EQ(repository.rebuildAll([](std::int64_t) { FAIL() << "no callback expected"; }), SegmentReindexResult{});

    auto good = transcription("good", Date());
    good.cleanTranscript = "One sentence here.";
    save(good);
    auto empty = transcription("empty", Date());
    save(empty);
    auto broken = transcription("broken", Date());
    broken.cleanTranscript = "Broken words.";
    save(broken);
    storeLines(broken.id, {{std::nullopt, std::nullopt, "old line"}});
    manager.dbQueue()->write([&](Database& db) {
        db.execute("UPDATE transcriptions SET wordTimestamps = '[{oops' WHERE id = ?", {broken.id});
    });
    auto failed = transcription("failed", Date());
    save(failed);
    storeLines(failed.id, {{std::nullopt, std::nullopt, "stale"}});
    failed.status = Status::error;
    save(failed);

    platform::ScopedLogCapture capture;
    std::vector<std::int64_t> progress;
    const auto result = repository.rebuildAll([&](std::int64_t n) { progress.push_back(n); });
    EXPECT_EQ(result.transcriptionsIndexed, 2);
    EXPECT_EQ(result.segmentsIndexed, 1);
    EXPECT_EQ(result.transcriptionsSkipped, 1);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(repository.fetch(failed.id).empty());
    ASSERT_EQ(repository.fetch(broken.id).size(), 1u);
    EXPECT_EQ(repository.fetch(broken.id)[0].text, "old line");
    EXPECT_EQ(repository.fetch(good.id)[0].text, "One sentence here.");
    bool logged = false;
    for (const auto& record : capture.records()) {
        logged = logged || record.message.find("segment_reindex_skipped id=" + broken.id.uuidString()) == 0;
    }
    EXPECT_TRUE(logged);

    const auto json = result.toJSON();
    EXPECT_EQ(SegmentReindexResult::fromJSON(json), result);
    EXPECT_THROW((void)SegmentReindexResult::fromJSON({{"segmentsIndexed", 1}}), SegmentDecodingError);
}

TEST_F(Fixture, ABatchedRebuildKeepsTheFullTextIndexEqualToTheLines) {
    auto stale = transcription("stale", Date());
    stale.cleanTranscript = "Kestrels hover above the ridge. Otters swim below the weir.";
    save(stale);
    storeLines(stale.id, {{std::nullopt, std::nullopt, "badgers dig"}, {std::nullopt, "Ann", "moles too"},
                          {std::nullopt, std::nullopt, "a third old line"}});
    auto current = transcription("current", Date());
    current.cleanTranscript = "Herons wait.";
    save(current);
    storeLines(current.id, {{std::nullopt, std::nullopt, "Herons wait."}});
    const auto keptId = repository.fetch(current.id).at(0).id;
    auto fresh = transcription("fresh", Date());
    fresh.cleanTranscript = "Lapwings call.";
    save(fresh);
    auto gone = transcription("gone", Date(), Transcription::SourceType::file, Status::error);
    save(gone);
    storeLines(gone.id, {{std::nullopt, std::nullopt, "badgers again"}});

    const auto result = repository.rebuildAll();
    EXPECT_EQ(result.transcriptionsIndexed, 3);
    // The index's own check compares it with the lines it indexes.
    EXPECT_NO_THROW(manager.dbQueue()->write([](Database& db) {
        db.execute("INSERT INTO segments_fts(segments_fts, rank) VALUES('integrity-check', 1)");
    }));
    for (const auto* word : {"badgers", "moles"}) {
        EXPECT_TRUE(repository.search({.query = word, .limit = 5}).empty()) << word;
    }
    for (const auto* word : {"kestrels", "otters", "herons", "lapwings"}) {
        EXPECT_EQ(repository.search({.query = word, .limit = 5}).size(), 1u) << word;
    }
    EXPECT_EQ(repository.fetch(current.id).at(0).id, keptId);
    EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), result.segmentsIndexed);
    // Nothing staged is left for the next rebuild to pick up.
    EXPECT_EQ(repository.rebuildAll(), result);
    EXPECT_EQ(count("SELECT COUNT(*) FROM segments"), result.segmentsIndexed);
}

TEST_F(Fixture, ACallbackErrorStopsTheRebuildAndKeepsWhatWasCommitted) {
    std::vector<UUID> ids;
    for (int i = 0; i < 5; ++i) {
        auto t = transcription("t" + std::to_string(i), Date());
        t.cleanTranscript = "Text " + std::to_string(i);
        save(t);
        ids.push_back(t.id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_THROW(repository.rebuildAll([](std::int64_t n) {
        if (n == 3) throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(repository.fetch(ids[i]).size(), i < 3 ? 1u : 0u) << i;
}

TEST_F(Fixture, RebuildOutdatedRedoesOnlyOtherVersions) {
    auto current = transcription("current", Date());
    current.cleanTranscript = "Current.";
    save(current);
    storeLines(current.id, {{std::nullopt, std::nullopt, "kept as is"}});
    auto old = transcription("old", Date());
    old.cleanTranscript = "Fresh text.";
    save(old);
    storeLines(old.id, {{std::nullopt, std::nullopt, "a"}, {std::nullopt, std::nullopt, "b"}});
    manager.dbQueue()->write(
        [&](Database& db) { db.execute("UPDATE segments SET segmenterVersion = 5 WHERE transcriptionId = ? AND seq = 1", {old.id}); });
    auto none = transcription("none", Date());
    none.cleanTranscript = "No lines yet.";
    save(none);
    auto failed = transcription("failed", Date());
    save(failed);
    storeLines(failed.id, {{std::nullopt, std::nullopt, "stays"}}, 5);
    failed.status = Status::error;
    save(failed);

    const auto result = repository.rebuildOutdated();
    EXPECT_EQ(result.transcriptionsIndexed, 1);
    EXPECT_EQ(result.segmentsIndexed, 1);
    EXPECT_EQ(repository.fetch(old.id)[0].text, "Fresh text.");
    EXPECT_EQ(repository.fetch(current.id)[0].text, "kept as is");
    EXPECT_TRUE(repository.fetch(none.id).empty());
    EXPECT_EQ(repository.fetch(failed.id).size(), 1u);
    EXPECT_EQ(repository.rebuildOutdated(), SegmentReindexResult{});
}

TEST_F(Fixture, AnInstalledCorrectionReplayDrivesTheLines) {
    struct Replay final : SpeakerCorrectionReplaying {
        std::optional<EffectiveSpeakerAttribution> effectiveAttribution(const Transcription&, Database&) const override {
            EffectiveSpeakerAttribution attribution;
            attribution.hasTextCorrections = true;
            attribution.editableSegments = {editableSegment(0, 10, "Corrected", SpeakerAssignment::speaker("S9"))};
            return attribution;
        }
    };
    installSpeakerCorrectionReplay(std::make_shared<Replay>());
    auto t = transcription("a", Date());
    t.cleanTranscript = "Automatic.";
    save(t);
    repository.replaceSegments(t);
    installSpeakerCorrectionReplay(nullptr);
    const auto lines = repository.fetch(t.id);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Corrected");
    EXPECT_EQ(lines[0].speaker, "S9");
}

}  // namespace
}  // namespace tolvane
