#include "AskLibraryFixture.hpp"

#include "core/attribution/SpeakerAttributionReadService.hpp"
#include "core/automation/PromptResultFreshness.hpp"
#include "core/database/LikePattern.hpp"
#include "core/database/Row.hpp"
#include "core/prompts/PromptResult.hpp"

#include <algorithm>
#include <stop_token>

namespace tolvane::testing {
namespace {

using SourceKind = AskSourceError::Kind;

class AskSourceServiceTest : public AskLibraryTest {
protected:
    SourceKind failure(const std::function<void()>& call) { return kindOf<AskSourceError>(call); }
    AskSourceRevisions scopeOf(const Transcription& t) {
        return {{t.id, sources.snapshot({t.id}).at(0).revision}};
    }
    static Segment line(std::int64_t seq, std::string text, std::optional<std::string> speaker = std::nullopt,
                        std::optional<std::int64_t> startMs = std::nullopt,
                        std::optional<std::int64_t> endMs = std::nullopt) {
        Segment s;
        s.seq = seq;
        s.text = std::move(text);
        s.speaker = std::move(speaker);
        s.startMs = startMs;
        s.endMs = endMs;
        return s;
    }
};

TEST_F(AskSourceServiceTest, RevisionsMatchTheirGoldens) {
    EXPECT_EQ(AskSourceService::revision({}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    EXPECT_EQ(AskSourceService::revision({line(0, "Hello")}),
              "f88476da4485a1de19b872c3193c21120ff3e1bed79c8cf11171430bbd8f02ea");
    EXPECT_EQ(AskSourceService::revision({line(0, "Q1/Q2 budget", "Me", 0, 2400), line(1, "Zoë: \"ok\"")}),
              "4d89f415506cc208a154879b61ed7e42d8f5e3fa0acfcdd1ec3990cda7448c3e");
}

TEST_F(AskSourceServiceTest, SnapshotsGivePlaceholdersForMissingAndUnfinishedRecordings) {
    Transcription processing = storeEdited("Still going.");
    write([&](Database& db) {
        db.execute("UPDATE transcriptions SET status = 'processing' WHERE id = ?", {processing.id});
    });
    const Transcription done = storeEdited("  Finished talk.  ", "  Standup  ");
    const UUID missing;
    const auto snapshots = sources.snapshot({missing, processing.id, done.id, missing});
    ASSERT_EQ(snapshots.size(), 3U);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& s = snapshots[i];
        EXPECT_EQ(s.descriptor.title, "Recording unavailable");
        EXPECT_EQ(s.descriptor.recordedAt.iso8601String(), "0001-01-01T00:00:00Z");
        EXPECT_EQ(s.descriptor.sourceType, TranscriptionSourceType::file);
        EXPECT_FALSE(s.descriptor.isAvailable);
        EXPECT_EQ(s.revision, "");
        EXPECT_EQ(s.passageCount, 0);
        EXPECT_EQ(s.status, AskEvidenceStatus::unavailable);
    }
    EXPECT_EQ(snapshots[2].descriptor.title, "  Standup  ");
    EXPECT_EQ(snapshots[2].passageCount, 1);
    EXPECT_EQ(snapshots[2].status, AskEvidenceStatus::available);
    EXPECT_EQ(snapshots[2].descriptor.preview, std::nullopt);  // edited transcripts show no preview

    // 33 ids fail before any statement: a database without tables would fail otherwise.
    AskSourceService bare{DatabaseQueue::inMemory()};
    EXPECT_EQ(failure([&] { (void)bare.snapshot(std::vector<UUID>(33, missing)); }), SourceKind::invalidQuery);
    EXPECT_EQ(failure([&] { (void)bare.passages(missing, -1, 1, {}); }), SourceKind::invalidReference);
    EXPECT_EQ(failure([&] { (void)bare.passages(missing, 0, 0, {}); }), SourceKind::invalidReference);
    EXPECT_EQ(bare.validate({missing, "r", 0, std::nullopt, std::nullopt}, {}), AskEvidenceStatus::outOfScope);
    EXPECT_EQ(bare.validate({missing, "r", -1, std::nullopt, std::nullopt}, {{missing, "r"}}),
              AskEvidenceStatus::invalid);
}

TEST_F(AskSourceServiceTest, ReadsPagesAndReportsStaleRevisions) {
    const Transcription t = storeLines(30);
    const auto scope = scopeOf(t);
    const std::string revision = scope.at(t.id);
    const auto page = sources.passages(t.id, 0, 100, scope);
    ASSERT_EQ(page.size(), 25U);
    EXPECT_EQ(page[3].reference, (AskEvidenceReference{t.id, revision, 3, std::nullopt, std::nullopt}));
    EXPECT_EQ(page[3].startMs, 30);
    EXPECT_EQ(sources.passages(t.id, 25, 25, scope).size(), 5U);
    EXPECT_EQ(failure([&] { (void)sources.passages(t.id, 30, 1, scope); }), SourceKind::invalidReference);
    EXPECT_EQ(failure([&] { (void)sources.passages(UUID(), 0, 1, scope); }), SourceKind::outOfScope);
    const AskEvidenceReference ref{t.id, revision, 29, std::nullopt, std::nullopt};
    EXPECT_EQ(sources.read(ref, scope).text, "w");
    EXPECT_EQ(sources.validate(ref, scope), AskEvidenceStatus::available);
    auto beyond = ref;
    beyond.segmentIndex = 30;
    EXPECT_EQ(sources.validate(beyond, scope), AskEvidenceStatus::invalid);
    auto otherRevision = ref;
    otherRevision.sourceRevision = "old";
    EXPECT_EQ(failure([&] { (void)sources.read(otherRevision, scope); }), SourceKind::stale);

    const Transcription edited = storeEdited("First words.");
    const auto editedScope = scopeOf(edited);
    write([&](Database& db) {
        db.execute("UPDATE transcriptions SET cleanTranscript = 'Other words.' WHERE id = ?", {edited.id});
    });
    const AskEvidenceReference old{edited.id, editedScope.at(edited.id), 0, std::nullopt, std::nullopt};
    EXPECT_EQ(failure([&] { (void)sources.read(old, editedScope); }), SourceKind::stale);
    EXPECT_EQ(failure([&] { (void)sources.passages(edited.id, 0, 1, editedScope); }), SourceKind::stale);
    EXPECT_EQ(sources.validate(old, editedScope), AskEvidenceStatus::stale);

    const Transcription empty = storeEdited("   ");
    const auto emptySnapshot = sources.snapshot({empty.id}).at(0);
    EXPECT_EQ(emptySnapshot.passageCount, 0);
    EXPECT_FALSE(emptySnapshot.descriptor.isAvailable);
    const AskSourceRevisions emptyScope{{empty.id, emptySnapshot.revision}};
    EXPECT_EQ(failure([&] { (void)sources.passages(empty.id, 0, 1, emptyScope); }), SourceKind::unavailable);
    EXPECT_EQ(sources.validate({empty.id, emptySnapshot.revision, 0, std::nullopt, std::nullopt}, emptyScope),
              AskEvidenceStatus::unavailable);
}

TEST_F(AskSourceServiceTest, BoundsLongLinesAndPassageCounts) {
    const std::string whole(500, 'a');
    std::string cut;
    for (int i = 0; i < 100; ++i) cut += "word ";
    cut += "x";  // 501 scalars
    const auto bounded = AskSourceService::boundedSegments({line(7, whole, "Me", 10, 20), line(8, cut, "Me", 30, 40)});
    ASSERT_GE(bounded.size(), 3U);
    EXPECT_EQ(bounded[0].text, whole);
    EXPECT_EQ(bounded[0].seq, 0);
    EXPECT_EQ(bounded[0].startMs, 10);
    EXPECT_EQ(bounded[1].seq, 1);
    EXPECT_EQ(bounded[1].startMs, std::nullopt);
    EXPECT_EQ(bounded[1].endMs, std::nullopt);
    EXPECT_EQ(bounded[1].speaker, "Me");

    std::vector<Segment> many(50'001, line(0, "w"));
    EXPECT_EQ(failure([&] { (void)AskSourceService::boundedSegments(many); }), SourceKind::retrievalLimitExceeded);
    try {
        (void)AskSourceService::boundedSegments(many);
    } catch (const AskSourceError& error) {
        EXPECT_EQ(error.description(), "These recordings exceed the retrieval limit. Select fewer or smaller recordings.");
    }
    many.pop_back();
    EXPECT_EQ(AskSourceService::boundedSegments(many).size(), 50'000U);
}

TEST_F(AskSourceServiceTest, RequestWideLimitsSpanRecordings) {
    const Transcription a = storeLines(30'000);
    // The second recording is a byte copy of the first (encoding the lines
    // again would only make the test slower), so it passes alone as well.
    const UUID b;
    write([&](Database& db) {
        db.execute("CREATE TEMP TABLE ask_copy AS SELECT * FROM transcriptions WHERE id = ?;"
                   "UPDATE ask_copy SET id = ?;"
                   "INSERT INTO transcriptions SELECT * FROM ask_copy;"
                   "DROP TABLE ask_copy",
                   {a.id, b});
    });
    EXPECT_EQ(sources.snapshot({a.id}).at(0).passageCount, 30'000);
    EXPECT_EQ(failure([&] { (void)sources.snapshot({a.id, b}); }), SourceKind::retrievalLimitExceeded);

    // Stored size is measured before anything is decoded: the blob is not text.
    const Transcription big = storeEdited("small");
    write([&](Database& db) {
        db.execute("UPDATE transcriptions SET rawTranscript = zeroblob(67108865) WHERE id = ?", {big.id});
    });
    EXPECT_EQ(failure([&] { (void)sources.snapshot({big.id}); }), SourceKind::retrievalLimitExceeded);
    EXPECT_EQ(failure([&] { (void)sources.validate({big.id, "r", 0, std::nullopt, std::nullopt}, {{big.id, "r"}}); }),
              SourceKind::retrievalLimitExceeded);
}

TEST_F(AskSourceServiceTest, CancellationEndsASnapshotWithoutAResult) {
    const Transcription a = storeLines(300);
    const Transcription b = storeLines(300);
    // Stop once the second recording's row is being read: the first is done.
    std::stop_source stop;
    std::size_t rowReads = 0;
    AskStatementTrace trace{queue};
    trace.onStatement = [&](const std::string& sql) {
        if (sql.starts_with("SELECT * FROM transcriptions WHERE id") && ++rowReads == 2) stop.request_stop();
    };
    std::optional<std::vector<AskSourceSnapshot>> result;
    EXPECT_THROW(result = sources.snapshot({a.id, b.id}, stop.get_token()), CancellationError);
    EXPECT_EQ(rowReads, 2U);
    EXPECT_FALSE(result.has_value());

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW((void)AskSourceService::boundedSegments({line(0, "w")}, stopped.get_token()), CancellationError);
}

TEST_F(AskSourceServiceTest, TooManySourcesFailBeforeAnyStatement) {
    AskStatementTrace trace{queue};
    EXPECT_EQ(failure([&] { (void)sources.snapshot(std::vector<UUID>(33, UUID())); }), SourceKind::invalidQuery);
    EXPECT_EQ(failure([&] {
                  AskSourceRevisions many;
                  for (int i = 0; i < 33; ++i) many.emplace(UUID(), "r");
                  queue->read([&](Database& db) { AskSourceService::validateRevisions(many, db); });
              }),
              SourceKind::invalidQuery);
    for (const auto& sql : trace.statements()) EXPECT_TRUE(sql.starts_with("BEGIN") || sql.starts_with("PRAGMA") || sql.starts_with("ROLLBACK") || sql.starts_with("COMMIT")) << sql;
}

TEST_F(AskSourceServiceTest, ListsCompletedRecordingsWithLiteralSearchText) {
    EXPECT_EQ(containsLikePattern("50%_off!", '!'), "%50!%!_off!!%");
    EXPECT_EQ(containsLikePattern("50%_off\\"), "%50\\%\\_off\\\\%");
    storeEdited("Text.", "50%_off! sale");
    storeEdited("Text.", "50xxoff! sale");
    const Transcription meeting = storeEdited("Text.", "  Weekly  ");
    write([&](Database& db) {
        db.execute("UPDATE transcriptions SET sourceType = 'meeting' WHERE id = ?", {meeting.id});
    });
    AskSourceFilter filter{" 50%_off! ", std::nullopt, std::nullopt, std::nullopt, {}, 500, -3};
    AskStatementTrace trace{queue};
    const auto found = sources.listSources(filter);
    const auto listing = std::find_if(trace.statements().begin(), trace.statements().end(),
                                      [](const std::string& sql) { return sql.starts_with("SELECT t.id"); });
    ASSERT_NE(listing, trace.statements().end());
    EXPECT_NE(listing->find("(t.fileName LIKE '%50!%!_off!!%' ESCAPE '!' OR t.titleOverride LIKE '%50!%!_off!!%' "
                            "ESCAPE '!' OR t.derivedTitle LIKE '%50!%!_off!!%' ESCAPE '!')"),
              std::string::npos)
        << *listing;
    EXPECT_NE(listing->find("LIMIT 100 OFFSET 0"), std::string::npos);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].title, "50%_off! sale");
    EXPECT_TRUE(found[0].isAvailable);

    filter.searchText = "";
    filter.sourceType = TranscriptionSourceType::meeting;
    const auto meetings = sources.listSources(filter);
    ASSERT_EQ(meetings.size(), 1U);
    EXPECT_EQ(meetings[0].title, "  Weekly  ");
    EXPECT_EQ(sources.snapshot({meeting.id}).at(0).descriptor.title, "Weekly");
    filter.sourceType.reset();
    filter.limit = 2;
    EXPECT_EQ(sources.listSources(filter).size(), 2U);
}

TEST_F(AskSourceServiceTest, OffersOnlyFreshSummaries) {
    const Transcription t = storeEdited("The budget grew.");
    const auto scope = scopeOf(t);
    const auto prompt = queue->read([&](Database& db) {
        return *db.fetchOne("SELECT id, activeVersionId FROM prompts WHERE category = 'summary' AND "
                            "activeVersionId IS NOT NULL LIMIT 1");
    });
    SpeakerAttributionReadService reader{queue};
    const auto projection = *reader.resolve(t.id);
    const std::string hash = PromptResultFreshness::sourceTranscriptHash(projection.effectiveTranscription());
    const auto result = [&](std::int64_t minutes, std::string name) {
        PromptResult r;
        r.transcriptionId = t.id;
        r.promptId = prompt.uuid("id");
        r.promptVersionId = prompt.uuid("activeVersionId");
        r.promptName = std::move(name);
        r.promptContent = "Summarise";
        r.content = std::string(4'100, 'y');
        r.sourceTranscriptHash = hash;
        r.sourceCorrectionRevision = projection.correctionRevision();
        r.createdAt = Date::fromMillisecondsSince1970(1'790'000'000'000 + minutes * 60'000);
        r.updatedAt = r.createdAt;
        return r;
    };
    PromptResult fresh = result(1, "Fresh");
    PromptResult edited = result(2, "Edited");
    edited.contentEditedAt = edited.createdAt;
    PromptResult beforeCorrection = result(3, "Before correction");
    *beforeCorrection.sourceCorrectionRevision += 1;
    PromptResult otherText = result(4, "Other text");
    otherText.sourceTranscriptHash = std::string(64, '0');
    PromptResult unversioned = result(5, "No hash");
    unversioned.sourceTranscriptHash.reset();
    write([&](Database& db) {
        for (const auto* r : {&fresh, &edited, &beforeCorrection, &otherText, &unversioned}) r->save(db);
    });
    const auto summaries = sources.summaries(t.id, scope);
    ASSERT_EQ(summaries.size(), 2U);
    EXPECT_EQ(summaries[0].title, "Edited");
    EXPECT_TRUE(summaries[0].isUserEdited);
    EXPECT_EQ(summaries[0].content.size(), 4'000U);
    EXPECT_EQ(summaries[1].title, "Fresh");
    EXPECT_FALSE(summaries[1].isUserEdited);

    // Receipts: a matching one passes; a changed row is stale; a gone one unavailable.
    queue->read([&](Database& db) { AskSourceService::validateSummaries(summaries, db); });
    auto changed = summaries[1];
    changed.title = "Renamed";
    EXPECT_EQ(failure([&] { queue->read([&](Database& db) { AskSourceService::validateSummaries({changed}, db); }); }),
              SourceKind::stale);
    auto gone = summaries[1];
    gone.id = UUID();
    EXPECT_EQ(failure([&] { queue->read([&](Database& db) { AskSourceService::validateSummaries({gone}, db); }); }),
              SourceKind::unavailable);
}

}  // namespace
}  // namespace tolvane::testing
