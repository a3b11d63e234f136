#include "core/attribution/SpeakerAttributionResolver.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <random>

namespace tolvane {
namespace {

using C = SpeakerCorrectionCommand;
using Reason = UnresolvedSpeakerCorrectionReason;
using Branch = SpeakerCorrectionBranchState;
using R = SpeakerAttributionResolver;

// Two stored lines: "Hello ," by S1 and "big world" by S2.
Transcription fixture() {
    Transcription t;
    t.status = Transcription::TranscriptionStatus::completed;
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Ana"}, {"S2", "Bo"}, {"system", "Others"}};
    t.wordTimestamps = std::vector<WordTimestamp>{
        {"Hello", 0, 300, 0.9, "S1"}, {",", 300, 350, 0.9, "S1"}, {"big", 1000, 1300, 0.9, "S2"},
        {"world", 1400, 1700, 0.9, "S2"}};
    t.transcriptSegments = TranscriptSegmenter::materializeSegments(*t.wordTimestamps, t.speakers);
    t.diarizationSegments = std::vector<DiarizationSegmentRecord>{{"S1", 0, 350}, {"S2", 1000, 1700}};
    return t;
}

SpeakerCorrectionTarget line(const Transcription& t, std::size_t index) {
    const auto& record = t.transcriptSegments->at(index);
    return {{record.id}, record.wordRange};
}

SpeakerCorrectionTarget both(const Transcription& t) {
    return {{t.transcriptSegments->at(0).id, t.transcriptSegments->at(1).id}, {0, 4}};
}

struct History {
    const Transcription& t;
    std::vector<SpeakerCorrection> corrections;

    SpeakerCorrection& add(C command, std::optional<std::string> fingerprint = std::nullopt) {
        SpeakerCorrection c{
            .id = UUID(),
            .transcriptionId = t.id,
            .parentId = corrections.empty() ? std::nullopt : std::optional<UUID>(corrections.back().id),
            .sequence = static_cast<std::int64_t>(corrections.size()) + 1,
            .transcriptFingerprint = {fingerprint.value_or(R::fingerprint(t).rawValue)},
            .payload = std::move(command),
            .branchState = Branch::current,
            .createdAt = Date(),
        };
        corrections.push_back(std::move(c));
        return corrections.back();
    }
    [[nodiscard]] SpeakerCorrectionState state() const {
        return {t.id, R::fingerprint(t).rawValue,
                corrections.empty() ? std::nullopt : std::optional<UUID>(corrections.back().id), 7, Date()};
    }
    [[nodiscard]] EffectiveSpeakerAttribution resolve() const { return R::resolve(t, corrections, state()); }
};

std::vector<std::string> texts(const EffectiveSpeakerAttribution& a) {
    std::vector<std::string> out;
    for (const auto& s : a.editableSegments) out.push_back(s.text);
    return out;
}

TEST(SpeakerAttributionResolverTests, EveryReasonLeavesTheStateAsItWas) {
    const Transcription t = fixture();
    struct Case {
        const char* name;
        std::vector<C> before;
        std::function<void(History&)> addBad;
        Reason reason;
    };
    auto command = [](C c) { return [c](History& h) { h.add(c); }; };
    const UUID stranger;
    const std::vector<Case> cases = {
        {"wrongFingerprint", {}, [](History& h) { h.add(C::rename("S1", "X"), "other"); }, Reason::wrongFingerprint},
        {"missingAnchor", {}, command(C::assign({{{stranger}, {0, 2}}}, SpeakerAssignment::unassigned())),
         Reason::missingAnchor},
        {"rangeMismatch", {}, command(C::assign({{{line(t, 0).anchorTranscriptSegmentIDs}, {0, 1}}}, SpeakerAssignment::unassigned())),
         Reason::rangeMismatch},
        {"invalidBoundary", {}, command(C::split(line(t, 1), 2)), Reason::invalidBoundary},
        {"missingSpeaker", {}, command(C::assign({line(t, 0)}, SpeakerAssignment::speaker("X"))), Reason::missingSpeaker},
        {"invalidSpeaker", {}, command(C::rename("S1", " \n")), Reason::invalidSpeaker},
        {"protectedSpeaker", {}, command(C::merge("system", "S1")), Reason::protectedSpeaker},
        {"reassignmentRequired", {}, command(C::remove("S1", std::nullopt)), Reason::reassignmentRequired},
        {"overlappingTargets", {}, command(C::assign({line(t, 0), line(t, 0)}, SpeakerAssignment::unassigned())),
         Reason::overlappingTargets},
        {"invalidText", {}, command(C::editText(line(t, 0), "  ")), Reason::invalidText},
        {"nonAdjacentTargets", {}, command(C::mergeSegments({line(t, 0)})), Reason::nonAdjacentTargets},
        {"mixedAssignments", {}, command(C::mergeSegments({line(t, 0), line(t, 1)})), Reason::mixedAssignments},
        {"textAlignmentConflict", {C::editText(line(t, 1), "grand world")}, command(C::split(line(t, 1), 3)),
         Reason::textAlignmentConflict},
        {"malformedHistory", {},
         [](History& h) { h.add(C::rename("S1", "X")).operation = SpeakerCorrectionOperation::reset; },
         Reason::malformedHistory},
    };
    for (const Case& c : cases) {
        History withBad{t, {}};
        History without{t, {}};
        for (const C& before : c.before) {
            withBad.add(before);
            without.add(before);
        }
        c.addBad(withBad);
        const UUID bad = withBad.corrections.back().id;
        withBad.add(C::rename("S2", "Later"));
        without.add(C::rename("S2", "Later"));
        auto resolved = withBad.resolve();
        ASSERT_EQ(resolved.unresolvedCorrections.size(), 1u) << c.name;
        EXPECT_EQ(resolved.unresolvedCorrections[0], (UnresolvedSpeakerCorrection{bad, c.reason})) << c.name;
        resolved.unresolvedCorrections.clear();
        EXPECT_EQ(resolved, without.resolve()) << c.name;
        EXPECT_EQ(resolved.speakers[1].label, "Later") << c.name;
    }
}

TEST(SpeakerAttributionResolverTests, ChoosingTheChain) {
    const Transcription t = fixture();
    History h{t, {}};
    h.add(C::rename("S1", "One"));
    h.add(C::rename("S1", "Two"));
    h.add(C::rename("S1", "Three")).branchState = Branch::redo;
    const EffectiveSpeakerAttribution automatic = R::resolve(t, {}, std::nullopt);

    // A state of another fingerprint: everything listed, nothing replayed.
    auto state = h.state();
    state.transcriptFingerprint = "other";
    auto resolved = R::resolve(t, h.corrections, state);
    ASSERT_EQ(resolved.unresolvedCorrections.size(), 3u);
    EXPECT_EQ(resolved.unresolvedCorrections[2].reason, Reason::wrongFingerprint);
    resolved.unresolvedCorrections.clear();
    resolved.correctionRevision = 0;
    EXPECT_EQ(resolved, automatic);

    // No state: the highest current correction is the head.
    EXPECT_EQ(R::resolve(t, h.corrections, std::nullopt).speakers[0].label, "Two");

    // A head that was not given.
    state = h.state();
    state.headId = UUID();
    resolved = R::resolve(t, h.corrections, state);
    EXPECT_EQ(resolved.unresolvedCorrections,
              (std::vector<UnresolvedSpeakerCorrection>{{*state.headId, Reason::malformedHistory}}));

    // One id twice: listed once.
    auto twice = h.corrections;
    twice.push_back(twice[0]);
    twice.push_back(twice[0]);
    resolved = R::resolve(t, twice, h.state());
    EXPECT_EQ(resolved.unresolvedCorrections,
              (std::vector<UnresolvedSpeakerCorrection>{{twice[0].id, Reason::malformedHistory}}));
    EXPECT_EQ(resolved.speakers[0].label, "Ana");

    // A cycle names the repeated id.
    auto cyclic = h.corrections;
    cyclic[0].parentId = cyclic[2].id;
    resolved = R::resolve(t, cyclic, h.state());
    EXPECT_EQ(resolved.unresolvedCorrections,
              (std::vector<UnresolvedSpeakerCorrection>{{cyclic[2].id, Reason::malformedHistory}}));
}

TEST(SpeakerAttributionResolverTests, SpeakerCommands) {
    const Transcription t = fixture();
    const std::string x = "user:" + UUID().lowercasedString();
    History h{t, {}};
    h.add(C::add({x, " Xia "}, {}));
    h.add(C::reset());
    const UUID assign = h.add(C::assign({line(t, 0)}, SpeakerAssignment::speaker(x))).id;
    const UUID self = h.add(C::merge("S1", "S1")).id;
    const UUID removeSystem = h.add(C::remove("system", SpeakerAssignment::unassigned())).id;
    h.add(C::rename("system", "Computer"));
    const UUID badId = h.add(C::add({"user:nope", "N"}, {})).id;
    h.add(C::add({"user:" + UUID().uuidString(), "Upper"}, {}));
    h.add(C::remove("S2", SpeakerAssignment::speaker("S1")));
    const auto a = h.resolve();
    EXPECT_EQ(a.unresolvedCorrections, (std::vector<UnresolvedSpeakerCorrection>{
                                           {assign, Reason::missingSpeaker},
                                           {self, Reason::missingSpeaker},
                                           {removeSystem, Reason::protectedSpeaker},
                                           {badId, Reason::invalidSpeaker},
                                       }));
    ASSERT_EQ(a.speakers.size(), 3u);
    EXPECT_EQ(a.speakers[1], (SpeakerInfo{"system", "Computer"}));
    EXPECT_EQ(a.speakers[2].label, "Upper");
    for (const auto& word : a.words) EXPECT_EQ(word.speakerId, "S1");
    EXPECT_EQ(a.diarizationSegments, (std::vector<DiarizationSegmentRecord>{{"S1", 0, 1700}}));
    ASSERT_EQ(a.turns.size(), 1u);
    EXPECT_EQ(a.turns[0].speakerLabel, "Ana");
}

TEST(SpeakerAttributionResolverTests, SegmentCommandsAndTheirText) {
    const Transcription t = fixture();
    const auto automatic = R::resolve(t, {}, std::nullopt);
    EXPECT_EQ(texts(automatic), (std::vector<std::string>{"Hello,", "big world"}));
    EXPECT_FALSE(automatic.hasTextCorrections);

    // Split, then unsplit, restores the segmentation.
    History split{t, {}};
    split.add(C::split(line(t, 1), 3));
    auto a = split.resolve();
    ASSERT_EQ(a.editableSegments.size(), 3u);
    EXPECT_TRUE(a.editableSegments[1].isManuallySplit);
    EXPECT_TRUE(a.editableSegments[2].isManuallySplit);
    EXPECT_FALSE(a.editableSegments[0].isManuallySplit);
    split.add(C::removeSplit({line(t, 1), 3}, std::nullopt));
    a = split.resolve();
    EXPECT_TRUE(a.unresolvedCorrections.empty());
    EXPECT_EQ(a.editableSegments, automatic.editableSegments);

    // Merge needs one speaker; after an assign both lines are S1's.
    History merge{t, {}};
    merge.add(C::editText(line(t, 1), "world"));
    merge.add(C::assign({line(t, 1)}, SpeakerAssignment::speaker("S1")));
    const UUID descending = merge.add(C::mergeSegments({line(t, 1), line(t, 0)})).id;
    merge.add(C::mergeSegments({line(t, 0), line(t, 1)}));
    a = merge.resolve();
    EXPECT_EQ(a.unresolvedCorrections,
              (std::vector<UnresolvedSpeakerCorrection>{{descending, Reason::nonAdjacentTargets}}));
    ASSERT_EQ(a.editableSegments.size(), 1u);
    EXPECT_EQ(a.editableSegments[0].text, "Hello, world");
    EXPECT_TRUE(a.editableSegments[0].isTextEdited);
    EXPECT_TRUE(a.editableSegments[0].hasTextOverride);
    EXPECT_TRUE(a.hasTextCorrections);

    // Unsplit of the merged automatic boundary after a split suppresses it again.
    History again{t, {}};
    again.add(C::assign({line(t, 1)}, SpeakerAssignment::speaker("S1")));
    again.add(C::mergeSegments({line(t, 0), line(t, 1)}));
    again.add(C::split(both(t), 2));
    EXPECT_EQ(again.resolve().editableSegments.size(), 2u);
    again.add(C::removeSplit({both(t), 2}, std::nullopt));
    a = again.resolve();
    EXPECT_TRUE(a.unresolvedCorrections.empty());
    ASSERT_EQ(a.editableSegments.size(), 1u);
    EXPECT_TRUE(a.editableSegments[0].isTextEdited);
    EXPECT_FALSE(a.editableSegments[0].hasTextOverride);

    // A revision with one blank replacement applies nothing; an omission
    // removes the line from segments and turns.
    History revise{t, {}};
    const UUID blank = revise.add(C::reviseText({TranscriptTextChange::replace(line(t, 0), "Hi"),
                                                 TranscriptTextChange::replace(line(t, 1), " ")})).id;
    revise.add(C::reviseText({TranscriptTextChange::omit(line(t, 0))}));
    a = revise.resolve();
    EXPECT_EQ(a.unresolvedCorrections, (std::vector<UnresolvedSpeakerCorrection>{{blank, Reason::invalidText}}));
    EXPECT_EQ(texts(a), (std::vector<std::string>{"big world"}));
    ASSERT_EQ(a.turns.size(), 1u);
    EXPECT_EQ(a.turns[0].segments, a.editableSegments);

    // A nested edit then a larger one keeps only the larger override.
    History nested{t, {}};
    nested.add(C::split(line(t, 1), 3));
    nested.add(C::editText({line(t, 1).anchorTranscriptSegmentIDs, {3, 4}}, "earth"));
    nested.add(C::removeSplit({line(t, 1), 3}, std::nullopt));
    EXPECT_EQ(nested.resolve().editableSegments.back().text, "big earth");
    nested.add(C::editText(line(t, 1), "big planet"));
    // A split inside the larger override is now refused.
    const UUID conflict = nested.add(C::split(line(t, 1), 3)).id;
    a = nested.resolve();
    EXPECT_EQ(a.unresolvedCorrections,
              (std::vector<UnresolvedSpeakerCorrection>{{conflict, Reason::textAlignmentConflict}}));
    EXPECT_EQ(a.editableSegments.back().text, "big planet");
}

TEST(SpeakerAttributionResolverTests, OutputsOfTheBaseline) {
    Transcription t = fixture();
    (*t.wordTimestamps)[0].speakerId.reset();
    (*t.wordTimestamps)[1].speakerId.reset();
    (*t.wordTimestamps)[3].speakerId.reset();
    (*t.wordTimestamps)[2].speakerId = "system:2";
    t.transcriptSegments = TranscriptSegmenter::materializeSegments(*t.wordTimestamps, t.speakers);
    const auto a = R::resolve(t, {}, std::nullopt);
    EXPECT_EQ(a.words[0].speakerId, std::nullopt);
    EXPECT_EQ(a.words[3].speakerId, "system:2");
    EXPECT_EQ(a.provenanceByWord[2].audioSource, AudioSource::system);
    EXPECT_EQ(a.provenanceByWord[3].audioSource, std::nullopt);
    EXPECT_EQ(a.diarizationSegments, *t.diarizationSegments);
    EXPECT_EQ(a.turns.front().speakerLabel, "Unassigned");
    EXPECT_EQ(a.turns.back().speakerLabel, "system:2");

    // An assign then a reset: the stored diarization segments again.
    History h{t, {}};
    h.add(C::assign({line(t, 0)}, SpeakerAssignment::speaker("S1")));
    EXPECT_NE(h.resolve().diarizationSegments, *t.diarizationSegments);
    h.add(C::reset());
    EXPECT_EQ(h.resolve().diarizationSegments, *t.diarizationSegments);

    // Without stored lines targeted commands find no anchor; rename applies.
    Transcription bare = fixture();
    bare.transcriptSegments.reset();
    History b{bare, {}};
    const UUID assign = b.add(C::assign({{{}, {0, 2}}}, SpeakerAssignment::unassigned())).id;
    b.add(C::rename("S1", "Renamed"));
    const auto c = b.resolve();
    EXPECT_EQ(c.unresolvedCorrections, (std::vector<UnresolvedSpeakerCorrection>{{assign, Reason::missingAnchor}}));
    EXPECT_EQ(c.speakers[0].label, "Renamed");

    // The segment id's JSON form.
    const auto json = a.editableSegments[0].id.toJSON();
    EXPECT_EQ(SpeakerEditableSegmentID::fromJSON(json), a.editableSegments[0].id);
    auto partial = json;
    partial.erase("wordRange");
    EXPECT_THROW((void)SpeakerEditableSegmentID::fromJSON(partial), TranscriptValueDecodingError);
}

TEST(SpeakerAttributionResolverTests, LabelsSourcesAndBlankText) {
    Transcription t = fixture();
    t.speakers = std::vector<SpeakerInfo>{{"S1", "First"}, {"S1", "Second"}};
    (*t.wordTimestamps)[0].speakerId = "microphone:2";
    (*t.wordTimestamps)[1].speakerId = "microphone:2";
    (*t.wordTimestamps)[0].word = " ";
    (*t.wordTimestamps)[1].word = "\n";
    (*t.wordTimestamps)[2].speakerId = "microphone";
    (*t.wordTimestamps)[3].speakerId = "S1";
    t.transcriptSegments = TranscriptSegmenter::materializeSegments(*t.wordTimestamps, t.speakers);
    History h{t, {}};
    // No targets: nothing changes, the stored diarization segments stay.
    h.add(C::assign({}, SpeakerAssignment::speaker("S1")));
    const auto a = h.resolve();
    EXPECT_TRUE(a.unresolvedCorrections.empty());
    EXPECT_EQ(a.diarizationSegments, *t.diarizationSegments);
    EXPECT_EQ(a.provenanceByWord[0].audioSource, std::nullopt);
    EXPECT_EQ(a.provenanceByWord[2].audioSource, AudioSource::microphone);
    ASSERT_EQ(a.editableSegments.size(), 3u);
    EXPECT_EQ(a.editableSegments[0].text, "");
    EXPECT_EQ(a.editableSegments[1].sourceProvenance, std::vector<AudioSource>{AudioSource::microphone});
    EXPECT_EQ(a.turns.back().speakerLabel, "First");

    // Consecutive unassigned segments form one turn.
    History u{t, {}};
    u.add(C::assign({line(t, 1), line(t, 2)}, SpeakerAssignment::unassigned()));
    const auto b = u.resolve();
    ASSERT_EQ(b.turns.size(), 2u);
    EXPECT_EQ(b.turns[1].speakerLabel, "Unassigned");
    EXPECT_EQ(b.turns[1].segments.size(), 2u);
}

// Random histories from a seeded generator: the replay never fails and keeps
// its invariants, and replaying twice gives the same result.
TEST(SpeakerAttributionResolverTests, RandomHistoriesKeepTheInvariants) {
    const Transcription t = fixture();
    std::mt19937_64 random(57);
    auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
    auto index = [&]() -> std::int64_t {
        switch (pick(0, 4)) {
        case 0: return INT64_MIN;
        case 1: return INT64_MAX;
        default: return pick(-1, 5);
        }
    };
    auto target = [&]() -> SpeakerCorrectionTarget {
        if (pick(0, 2) == 0) return line(t, static_cast<std::size_t>(pick(0, 1)));
        std::vector<UUID> anchors;
        for (std::size_t i = 0; i < 2; ++i) {
            if (pick(0, 1)) anchors.push_back(t.transcriptSegments->at(i).id);
        }
        return {anchors, {index(), index()}};
    };
    auto assignment = [&]() {
        const char* ids[] = {"S1", "S2", "system", "X"};
        return pick(0, 4) == 0 ? SpeakerAssignment::unassigned() : SpeakerAssignment::speaker(ids[pick(0, 3)]);
    };
    auto command = [&]() -> C {
        switch (pick(0, 10)) {
        case 0: return C::rename("S1", pick(0, 1) ? "N" : " ");
        case 1: return C::add({"user:" + UUID().uuidString(), "U"}, {target()});
        case 2: return C::assign({target(), target()}, assignment());
        case 3: return C::split(target(), index());
        case 4: return C::removeSplit({target(), index()}, pick(0, 1) ? std::optional(assignment()) : std::nullopt);
        case 5: return C::merge("S2", "S1");
        case 6: return C::remove("S2", assignment());
        case 7: return C::editText(target(), pick(0, 1) ? "x" : "");
        case 8: return C::mergeSegments({target(), target()});
        case 9: return C::reviseText({TranscriptTextChange::replace(target(), "y"), TranscriptTextChange::omit(target())});
        default: return C::reset();
        }
    };
    for (int round = 0; round < 300; ++round) {
        History h{t, {}};
        const auto length = pick(1, 12);
        for (std::int64_t i = 0; i < length; ++i) {
            auto& c = h.add(command());
            if (pick(0, 20) == 0) c.parentId = UUID();
        }
        const auto a = h.resolve();
        ASSERT_EQ(a, h.resolve());
        ASSERT_EQ(a.words.size(), 4u);
        ASSERT_EQ(a.provenanceByWord.size(), 4u);
        std::int64_t end = 0;
        std::vector<SpeakerEditableSegment> fromTurns;
        for (const auto& s : a.editableSegments) {
            ASSERT_LT(s.id.wordRange.startIndex, s.id.wordRange.endIndexExclusive);
            ASSERT_GE(s.id.wordRange.startIndex, end);
            end = s.id.wordRange.endIndexExclusive;
            ASSERT_EQ(s.id.transcriptFingerprint, a.fingerprint);
        }
        for (std::size_t i = 0; i < a.turns.size(); ++i) {
            if (i > 0) {
                ASSERT_NE(a.turns[i].assignment, a.turns[i - 1].assignment);
            }
            fromTurns.insert(fromTurns.end(), a.turns[i].segments.begin(), a.turns[i].segments.end());
        }
        ASSERT_EQ(fromTurns, a.editableSegments);
        std::set<UUID> listed;
        for (const auto& u : a.unresolvedCorrections) ASSERT_TRUE(listed.insert(u.correctionID).second);
    }
}

}  // namespace
}  // namespace tolvane
