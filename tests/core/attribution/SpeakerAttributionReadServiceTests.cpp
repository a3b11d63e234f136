// The attribution read service on a real library, and the effective
// transcription that a projection builds from a replayed attribution.

#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/TranscriptionLibrary.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "tests/core/attribution/AttributionLibraryFixture.hpp"

#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using testing::AttributionLibraryTest;

nlohmann::json json(const Transcription& t) {
    return t.toJSON(JSONEncoder({.sortedKeys = true, .dateForm = JSONDateForm::millisecondsSince1970}));
}

std::vector<std::string> labels(const std::optional<std::vector<TranscriptSegmentRecord>>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines.value_or(std::vector<TranscriptSegmentRecord>{})) out.push_back(line.speakerLabel);
    return out;
}

// ---------------------------------------------------------------- the projection as a value

TranscriptSegmentRecord storedLine(TranscriptSegmentWordRange range, const char* speaker) {
    TranscriptSegmentRecord line;
    line.startMs = range.startIndex * 100;
    line.endMs = range.endIndexExclusive * 100;
    line.speakerId = speaker;
    line.speakerLabel = speaker;
    line.text = "stored";
    line.wordRange = range;
    return line;
}

struct ProjectionCase {
    Transcription automatic;
    SpeakerAttributionProjection projection;
};

// Eight words in four stored lines; the replay changed a speaker name.
ProjectionCase corrected() {
    ProjectionCase c;
    auto& t = c.automatic;
    t.status = Transcription::TranscriptionStatus::completed;
    t.rawTranscript = "automatic raw";
    t.cleanTranscript = "automatic clean";
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Ana"}, {"S2", "Bo"}};
    t.speakerCount = 2;
    t.wordTimestamps = std::vector<WordTimestamp>(8, WordTimestamp{"w", 0, 100, 0.9, "S1"});
    t.transcriptSegments = std::vector<TranscriptSegmentRecord>{storedLine({0, 2}, "S1"), storedLine({2, 4}, "S1"),
                                                                storedLine({4, 6}, "S1"), storedLine({6, 8}, "S1")};
    t.diarizationSegments = std::vector<DiarizationSegmentRecord>{};

    auto& a = c.projection.attribution;
    a.fingerprint = {"7660b68914ba777a81307887fcc053fba4888b4c7736826ff5c7100d11e9f6b5"};
    a.correctionRevision = 6;
    a.speakers = {{"S1", "Ana Maria"}, {"S1", "shadowed"}, {"S2", "Bo"}, {"system", "Unattributed"}};
    a.words = *t.wordTimestamps;
    using A = SpeakerAssignment;
    const auto& lines = *t.transcriptSegments;
    a.durableSegments = {
        {lines[0], {{{0, 2}, A::speaker("S1")}}},
        {lines[1], {{{2, 3}, A::speaker("S1")}, {{3, 4}, A::speaker("S2")}}},
        {lines[2], {{{4, 6}, A::unassigned()}}},
        {lines[3], {{{6, 8}, A::speaker("S9")}}},
    };
    c.projection.automaticTranscription = t;
    c.projection.correctionsApplied = true;
    c.projection.canUndo = true;
    return c;
}

TEST(SpeakerAttributionProjectionTests, DurableLinesTakeTheirSpeakersFromTheRuns) {
    const auto c = corrected();
    const Transcription effective = c.projection.effectiveTranscription();
    EXPECT_EQ(labels(effective.transcriptSegments),
              (std::vector<std::string>{"Ana Maria", "Multiple speakers", "Unassigned", "S9"}));
    const auto& lines = *effective.transcriptSegments;
    EXPECT_EQ(lines[0].speakerId, "S1");
    EXPECT_EQ(lines[1].speakerId, std::nullopt);
    EXPECT_EQ(lines[2].speakerId, std::nullopt);
    EXPECT_EQ(lines[3].speakerId, "S9");
    EXPECT_EQ(lines[1].id, c.automatic.transcriptSegments->at(1).id);
    EXPECT_EQ(lines[1].text, "stored");
    // The catch-all system speaker is no participant.
    EXPECT_EQ(effective.speakerCount, 3);
    EXPECT_EQ(effective.speakers, c.projection.attribution.speakers);
    EXPECT_EQ(effective.cleanTranscript, "automatic clean");
    EXPECT_EQ(effective.rawTranscript, "automatic raw");
    EXPECT_EQ(c.projection.correctionRevision(), 6);

    // Without stored lines a speaker-only correction builds none.
    auto withoutLines = c;
    withoutLines.projection.automaticTranscription.transcriptSegments.reset();
    EXPECT_EQ(withoutLines.projection.effectiveTranscription().transcriptSegments, std::nullopt);
}

TEST(SpeakerAttributionProjectionTests, TheStoredValueComesBackWhenNothingChanged) {
    auto c = corrected();
    // A replay that gives back the automatic words, speakers and turns.
    c.projection.attribution.speakers = *c.automatic.speakers;
    EXPECT_EQ(json(c.projection.effectiveTranscription()), json(c.automatic));
    // No corrections applied: the stored value whatever the attribution says.
    auto undone = corrected();
    undone.projection.correctionsApplied = false;
    EXPECT_EQ(json(undone.projection.effectiveTranscription()), json(undone.automatic));
}

TEST(SpeakerAttributionProjectionTests, TextCorrectedLinesAndTheirIds) {
    auto c = corrected();
    auto& a = c.projection.attribution;
    a.hasTextCorrections = true;
    const UUID transcriptionId = *UUID::fromString("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    const auto& lines = *c.automatic.transcriptSegments;
    const auto segment = [&](TranscriptSegmentWordRange range, std::vector<UUID> anchors, std::string text,
                             SpeakerAssignment assignment, bool edited) {
        SpeakerEditableSegment s;
        s.id = {transcriptionId, a.fingerprint, range};
        s.anchorTranscriptSegmentIDs = std::move(anchors);
        s.startMs = range.startIndex * 100;
        s.endMs = range.endIndexExclusive * 100;
        s.text = std::move(text);
        s.assignment = std::move(assignment);
        s.isTextEdited = edited;
        return s;
    };
    a.editableSegments = {
        segment({0, 2}, {lines[0].id}, "one", SpeakerAssignment::speaker("S1"), true),
        segment({2, 3}, {lines[1].id}, "", SpeakerAssignment::unassigned(), false),
        segment({3, 6}, {lines[1].id, lines[2].id}, "two", SpeakerAssignment::speaker("S7"), false),
    };
    const Transcription effective = c.projection.effectiveTranscription();
    EXPECT_EQ(effective.cleanTranscript, "one  two");
    EXPECT_EQ(effective.rawTranscript, "automatic raw");
    const auto& out = *effective.transcriptSegments;
    ASSERT_EQ(out.size(), 3u);

    // The same range as its single stored line: that line's id, no anchors.
    EXPECT_EQ(out[0].id, lines[0].id);
    EXPECT_EQ(out[0].anchorTranscriptSegmentIDs, std::nullopt);
    EXPECT_EQ(out[0].isTextEdited, true);
    EXPECT_EQ(out[0].speakerLabel, "Ana Maria");
    // A changed range: the derived id, the anchors listed, never `false`.
    const UUID derived = *UUID::fromString("3F362BF2-6C27-5A26-BD14-82C605D72661");
    EXPECT_EQ(SpeakerAttributionProjection::effectiveSegmentID({transcriptionId, a.fingerprint, {0, 2}}), derived);
    EXPECT_EQ(out[1].id, SpeakerAttributionProjection::effectiveSegmentID(a.editableSegments[1].id));
    EXPECT_EQ(out[1].anchorTranscriptSegmentIDs, std::vector<UUID>{lines[1].id});
    EXPECT_EQ(out[1].isTextEdited, std::nullopt);
    EXPECT_EQ(out[1].speakerId, std::nullopt);
    EXPECT_EQ(out[1].speakerLabel, "Unassigned");
    EXPECT_EQ(out[2].wordRange, (TranscriptSegmentWordRange{3, 6}));
    EXPECT_EQ(out[2].speakerLabel, "S7");
    EXPECT_EQ(out[2].anchorTranscriptSegmentIDs, (std::vector<UUID>{lines[1].id, lines[2].id}));
    EXPECT_NE(out[2].id, out[1].id);
}

// ---------------------------------------------------------------- the read service on a library

class SpeakerAttributionReadServiceTests : public AttributionLibraryTest {};

TEST_F(SpeakerAttributionReadServiceTests, WithoutStateEverythingIsAutomatic) {
    const auto p = projection();
    EXPECT_FALSE(p.correctionsApplied);
    EXPECT_FALSE(p.canUndo);
    EXPECT_FALSE(p.canRedo);
    EXPECT_EQ(p.correctionRevision(), 0);
    EXPECT_EQ(p.attribution, SpeakerAttributionResolver::resolve(stored, {}, std::nullopt));
    EXPECT_EQ(json(p.effectiveTranscription()), json(stored));
    EXPECT_EQ(json(reader.effectiveTranscription(stored)), json(stored));
    EXPECT_EQ(reader.resolve(UUID()), std::nullopt);
}

TEST_F(SpeakerAttributionReadServiceTests, AllUndoneReadsAsStoredWithRedoOffered) {
    const auto fp = fingerprint();
    service.apply(stored.id, C::rename("S1", "Cy"), fp, 0);
    const auto renamed = projection();
    EXPECT_TRUE(renamed.correctionsApplied);
    EXPECT_EQ(renamed.effectiveTranscription().speakers->front().label, "Cy");
    EXPECT_EQ(reader.effectiveTranscription(stored).speakers->front().label, "Cy");
    EXPECT_EQ(labels(renamed.effectiveTranscription().transcriptSegments), (std::vector<std::string>{"Cy", "Bo"}));

    service.undo(stored.id, fp, 1);
    const auto undone = reader.resolve(stored);
    EXPECT_FALSE(undone.correctionsApplied);
    EXPECT_FALSE(undone.canUndo);
    EXPECT_TRUE(undone.canRedo);
    EXPECT_EQ(undone.correctionRevision(), 2);
    EXPECT_EQ(json(undone.effectiveTranscription()), json(stored));
}

TEST_F(SpeakerAttributionReadServiceTests, DerivedLineIdsAreStableAcrossReads) {
    const auto fp = fingerprint();
    service.apply(stored.id, C::split(line(0), 1), fp, 0);
    service.apply(stored.id, C::editText({{stored.transcriptSegments->at(0).id}, {0, 1}}, "Hi"), fp, 1);
    const auto first = projection().effectiveTranscription();
    const auto second = SpeakerAttributionReadService(queue).resolve(stored).effectiveTranscription();
    ASSERT_EQ(first.transcriptSegments->size(), 3u);
    EXPECT_EQ(json(first), json(second));
    EXPECT_EQ(first.cleanTranscript, "Hi , big world");
    EXPECT_EQ(first.rawTranscript, stored.rawTranscript);
    const auto& lines = *first.transcriptSegments;
    EXPECT_EQ(lines[0].id, SpeakerAttributionProjection::effectiveSegmentID({stored.id, fp, {0, 1}}));
    EXPECT_EQ(lines[1].id, SpeakerAttributionProjection::effectiveSegmentID({stored.id, fp, {1, 2}}));
    EXPECT_EQ(lines[2].id, stored.transcriptSegments->at(1).id);
}

TEST_F(SpeakerAttributionReadServiceTests, AnOlderFingerprintIsIgnoredWithItsRedoRows) {
    const auto fp = fingerprint();
    service.apply(stored.id, C::rename("S1", "Cy"), fp, 0);
    service.apply(stored.id, C::rename("S2", "Di"), fp, 1);
    service.undo(stored.id, fp, 2);
    restore([](Transcription& t) { (*t.wordTimestamps)[0].word = "Hullo"; });
    const auto p = projection();
    EXPECT_FALSE(p.correctionsApplied);
    EXPECT_FALSE(p.canRedo);
    EXPECT_EQ(p.correctionRevision(), 0);
    EXPECT_EQ(json(p.effectiveTranscription()), json(stored));
}

// A history row of a newer build must not make the transcript unreadable:
// reads fall back to the automatic transcript and name the row; library
// pages and segment rebuilds keep working; writes refuse.
TEST_F(SpeakerAttributionReadServiceTests, AnUnreadableHistoryRowReadsAsAutomatic) {
    installSpeakerAttribution();
    const auto fp = fingerprint();
    service.apply(stored.id, C::editText(line(1), "large world"), fp, 0);
    const UUID newer = read([&](Database& db) {
        return db.fetchOne("SELECT id FROM speaker_corrections WHERE transcriptionId = ?", {stored.id})->uuid("id");
    });
    write([&](Database& db) {
        db.execute("UPDATE speaker_corrections SET payload = json_set(payload, '$.version', 4) WHERE id = ?", {newer});
    });

    const auto p = projection();
    EXPECT_TRUE(p.correctionsApplied);
    EXPECT_TRUE(p.canUndo);
    EXPECT_EQ(p.correctionRevision(), 1);
    EXPECT_EQ(p.attribution.unresolvedCorrections,
              (std::vector<UnresolvedSpeakerCorrection>{{newer, UnresolvedSpeakerCorrectionReason::malformedHistory}}));
    EXPECT_EQ(json(p.effectiveTranscription()), json(stored));

    // The library page (whose text-correction query finds this transcription).
    TranscriptionRepository::Collaborators collaborators;
    collaborators.speakerAttribution = std::make_shared<SpeakerAttributionReadService>(queue);
    TranscriptionRepository repository(queue, collaborators);
    TranscriptionLibraryQuery query;
    query.limit = 10;
    const auto page = repository.fetchLibraryPage(query);
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_TRUE(page.effectiveTranscriptTextByID.empty());
    query.searchText = "world";
    EXPECT_EQ(repository.fetchLibraryPage(query).items.size(), 1u);

    // The search segments rebuild from the automatic transcript.
    const auto reindex = SegmentRepository(queue).rebuildAll();
    EXPECT_EQ(reindex.transcriptionsIndexed, 1);
    EXPECT_EQ(reindex.transcriptionsSkipped, 0);
    EXPECT_EQ(segmentSpeakers(), (std::vector<std::string>{"Ana", "Bo"}));

    EXPECT_EQ(failure([&] { service.apply(stored.id, C::rename("S1", "X"), fp, 1); }).second,
              "Transcript correction history could not be read.");
    installSpeakerCorrectionReplay(nullptr);
    installSpeakerAttributionProjectionResolver(nullptr);
}

TEST_F(SpeakerAttributionReadServiceTests, InstalledSeamsFollowTheCorrections) {
    installSpeakerAttribution();
    const auto fp = fingerprint();
    service.apply(stored.id, C::rename("S2", "Di"), fp, 0);
    // The segment store's rebuild and the projection over any open library.
    SegmentRepository(queue).replaceSegments(stored);
    EXPECT_EQ(segmentSpeakers(), (std::vector<std::string>{"Ana", "Di"}));
    const auto p = resolveSpeakerAttributionProjection(stored, *queue);
    EXPECT_EQ(p.correctionRevision(), 1);
    EXPECT_EQ(p.effectiveTranscription().speakers->at(1).label, "Di");
    // Another version of the transcript: no attribution to follow.
    Transcription other = stored;
    (*other.wordTimestamps)[0].word = "Hullo";
    EXPECT_EQ(read([&](Database& db) { return installedSpeakerCorrectionReplay()->effectiveAttribution(other, db); }),
              std::nullopt);
    installSpeakerCorrectionReplay(nullptr);
    installSpeakerAttributionProjectionResolver(nullptr);
}

}  // namespace
}  // namespace tolvane
