#include "core/transcription/MeetingSpeakerPrior.hpp"
#include "core/transcription/MeetingTranscriptAssembler.hpp"
#include "core/transcription/MeetingTranscriptFinalizer.hpp"
#include "core/transcription/MeetingTranscriptSourceReconciler.hpp"
#include "core/transcription/MeetingTranscriptVocabularyApplier.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane {
namespace {

using Reconciler = MeetingTranscriptSourceReconciler;
using Reason = Reconciler::RemovalReason;

WordTimestamp shaperWord(std::string text, std::int64_t startMs, std::int64_t endMs, double confidence = 0.9,
                         std::optional<std::string> speaker = std::nullopt) {
    return {std::move(text), startMs, endMs, confidence, std::move(speaker)};
}

// Words of the given texts, one every 200 ms, each 150 ms long.
std::vector<WordTimestamp> shaperWordRun(const std::vector<std::string>& texts, std::int64_t startMs = 0,
                                         double confidence = 0.9) {
    std::vector<WordTimestamp> words;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto start = startMs + std::int64_t(i) * 200;
        words.push_back(shaperWord(texts[i], start, start + 150, confidence));
    }
    return words;
}

std::vector<std::string> shaperTexts(const std::vector<WordTimestamp>& words) {
    std::vector<std::string> texts;
    for (const auto& word : words) texts.push_back(word.word);
    return texts;
}

// ---------------------------------------------------------------- reconciler

TEST(MeetingTranscriptSourceReconcilerTests, RemovesEchoByTheRulesInOrder) {
    const std::vector<std::string> tenMicrophone{"alpha", "bravo", "charlie", "delta", "echo",
                                                 "foxtrot", "golf", "hotel", "india", "juliet"};
    const std::vector<std::string> tenSystem{"alpha", "bravo", "charlie", "delta", "echo",
                                             "foxtrot", "golx", "hotel", "zzzz1", "qqqq2"};
    const struct {
        const char* name;
        std::vector<WordTimestamp> microphone;
        std::vector<WordTimestamp> system;
        std::vector<std::string> kept;
        std::vector<std::pair<Reason, std::vector<std::string>>> removals;
    } cases[] = {
        {"gap of 1,200 ms keeps one run",
         {shaperWord("Alpha,", 0, 100), shaperWord("beta", 1300, 1400), shaperWord("gamma", 1500, 1600)},
         {shaperWord("alpha", 0, 100), shaperWord("beta", 1300, 1400), shaperWord("gamma", 1500, 1600)},
         {},
         {{Reason::simultaneousSystemEcho, {"Alpha,", "beta", "gamma"}}}},
        {"gap of 1,201 ms makes two short runs",
         {shaperWord("Alpha,", 0, 100), shaperWord("beta", 1301, 1400), shaperWord("gamma", 1500, 1600)},
         {shaperWord("alpha", 0, 100), shaperWord("beta", 1301, 1400), shaperWord("gamma", 1500, 1600)},
         {"Alpha,", "beta", "gamma"},
         {}},
        {"low-confidence one-token duplicate",
         {shaperWord("Right.", 1000, 1300, 0.7)},
         {shaperWord("right", 1700, 1900)},
         {},
         {{Reason::lowConfidenceSystemDuplicate, {"Right."}}}},
        {"confident one-token run stays",
         {shaperWord("Right.", 1000, 1300, 0.85)},
         {shaperWord("right", 1700, 1900)},
         {"Right."},
         {}},
        {"three tokens 601 ms after the run are no echo",
         shaperWordRun({"one", "two", "three"}),
         shaperWordRun({"one", "two", "three"}, 550 + 601),
         {"one", "two", "three"},
         {}},
        {"ten tokens, eight fuzzy matches",
         shaperWordRun(tenMicrophone),
         shaperWordRun(tenSystem),
         {"india", "juliet"},
         {{Reason::simultaneousSystemEcho,
           {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"}}}},
        {"six tokens, four matches",
         shaperWordRun({"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"}),
         shaperWordRun({"alpha", "bravo", "charlie", "delta", "zzzz1", "qqqq2"}),
         {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"},
         {}},
        {"an apostrophe is one edit",
         shaperWordRun({"Don't,", "stop", "this", "plan", "now"}),
         shaperWordRun({"dont", "stop", "this", "plan", "now"}),
         {},
         {{Reason::simultaneousSystemEcho, {"Don't,", "stop", "this", "plan", "now"}}}},
        {"three-letter tokens match only exactly",
         shaperWordRun({"cat", "stop", "this", "plan", "now"}),
         shaperWordRun({"cot", "stop", "this", "plan", "now"}),
         {"cat", "stop", "this", "plan", "now"},
         {}},
        {"no system words", shaperWordRun({"one", "two", "three"}), {}, {"one", "two", "three"}, {}},
    };
    for (const auto& c : cases) {
        const auto result = Reconciler::reconcile(c.microphone, c.system);
        EXPECT_EQ(shaperTexts(result.microphoneWords), c.kept) << c.name;
        ASSERT_EQ(result.removals.size(), c.removals.size()) << c.name;
        std::int64_t removed = 0;
        for (std::size_t i = 0; i < c.removals.size(); ++i) {
            EXPECT_EQ(result.removals[i].reason, c.removals[i].first) << c.name;
            EXPECT_EQ(shaperTexts(result.removals[i].words), c.removals[i].second) << c.name;
            removed += std::int64_t(c.removals[i].second.size());
        }
        EXPECT_EQ(result.removedWordCount, removed) << c.name;
    }
    EXPECT_EQ(Reconciler::reconcile({}, shaperWordRun({"one"})), Reconciler::Result{});
}

TEST(MeetingTranscriptSourceReconcilerTests, EditDistanceCountsCharacters) {
    EXPECT_TRUE(Reconciler::editDistanceIsAtMostOne("don't", "dont"));
    EXPECT_TRUE(Reconciler::editDistanceIsAtMostOne("plan", "plans"));
    EXPECT_TRUE(Reconciler::editDistanceIsAtMostOne("café", "cafe"));
    EXPECT_TRUE(Reconciler::editDistanceIsAtMostOne("cafe\u0301s", "cafés"));
    EXPECT_FALSE(Reconciler::editDistanceIsAtMostOne("alpha", "alpah"));
    EXPECT_FALSE(Reconciler::editDistanceIsAtMostOne("plan", "planes"));
}

// ---------------------------------------------------------------- finalizer

using Finalizer = MeetingTranscriptFinalizer;

Finalizer::SourceTranscript shaperSource(AudioSource source, std::string text, std::vector<TimestampedWord> words,
                                         std::int64_t offsetMs = 0) {
    STTResult result;
    result.text = std::move(text);
    result.words = std::move(words);
    return {source, std::move(result), offsetMs};
}

// Gives each word the turn it overlaps most; none without overlap.
class OverlapSpeakerMerger final : public SpeakerMerging {
public:
    std::vector<WordTimestamp> mergeWordTimestampsWithSpeakers(const std::vector<WordTimestamp>& words,
                                                               const std::vector<SpeakerSegment>& segments) const override {
        auto merged = words;
        for (auto& word : merged) {
            std::int64_t best = 0;
            for (const auto& segment : segments) {
                const auto overlap = std::min(word.endMs, segment.endMs) - std::max(word.startMs, segment.startMs);
                if (overlap > best) {
                    best = overlap;
                    word.speakerId = segment.speakerId;
                }
            }
        }
        return merged;
    }
};

TEST(MeetingTranscriptFinalizerTests, PlacesAndOrdersTheSources) {
    const auto result = Finalizer::finalize(
        {shaperSource(AudioSource::system, "Hello there.", {{"Hello", 700, 900, 0.9}, {"there.", 1000, 1200, 0.9}}, 300),
         shaperSource(AudioSource::microphone, "Yes.", {{"Yes.", 1000, 1100, 0.9}})},
        std::nullopt);
    EXPECT_EQ(result.words,
              (std::vector<WordTimestamp>{shaperWord("Yes.", 1000, 1100, 0.9, "microphone"),
                                          shaperWord("Hello", 1000, 1200, 0.9, "system"),
                                          shaperWord("there.", 1300, 1500, 0.9, "system")}));
    EXPECT_EQ(result.durationMs, 1500);

    const auto shifted = Finalizer::finalize({shaperSource(AudioSource::system, "Hi", {{"Hi", 0, 200, 0.9}}, 300)},
                                             std::nullopt);
    EXPECT_EQ(shifted.words, (std::vector<WordTimestamp>{shaperWord("Hi", 300, 500, 0.9, "system")}));
    EXPECT_EQ(shifted.speakers, (std::vector<SpeakerInfo>{{"system", "Others"}}));

    const auto empty = Finalizer::finalize({}, std::nullopt);
    EXPECT_EQ(empty, Finalizer::FinalizedTranscript{});
}

TEST(MeetingTranscriptFinalizerTests, ComposesTheRawText) {
    const auto microphone = shaperSource(AudioSource::microphone, " Hi there. \n",
                                         {{"Hi", 0, 400, 0.9}, {"there.", 500, 1000, 0.9}});
    const auto system = shaperSource(AudioSource::system, "Hello.", {{"Hello.", 2000, 3000, 0.9}});
    EXPECT_EQ(Finalizer::finalize({system, microphone}, std::nullopt).rawTranscript, "Hi there. Hello.");
    EXPECT_EQ(Finalizer::finalize({microphone}, std::nullopt).rawTranscript, "Hi there.");

    auto turnTaking = microphone;
    turnTaking.result.text = "Hi there. Bye.";
    turnTaking.result.words.push_back({"Bye.", 4000, 4500, 0.9});
    EXPECT_EQ(Finalizer::finalize({turnTaking, system}, std::nullopt).rawTranscript, "Hi there. Hello. Bye.");

    const auto wordless = Finalizer::finalize(
        {shaperSource(AudioSource::system, "Far.", {}), shaperSource(AudioSource::microphone, "Near.", {})},
        std::nullopt);
    EXPECT_EQ(wordless.rawTranscript, "Near.\n\nFar.");

    // An echo removal rebuilds the text from the kept words.
    const auto echoed = Finalizer::finalize(
        {shaperSource(AudioSource::microphone, "one two three", {{"one", 0, 150, 0.9}, {"two", 200, 350, 0.9}, {"three", 400, 550, 0.9}}),
         shaperSource(AudioSource::system, "", {{"one", 0, 150, 0.9}, {"two", 200, 350, 0.9}, {"three", 400, 550, 0.9}})},
        std::nullopt);
    EXPECT_EQ(echoed.rawTranscript, "one two three");
    EXPECT_EQ(echoed.speakers, (std::vector<SpeakerInfo>{{"system", "Others"}}));

    EXPECT_EQ(Finalizer::transcriptText({shaperWord("hello", 0, 1), shaperWord(" , ", 1, 2), shaperWord("world", 2, 3),
                                         shaperWord("!", 3, 4), shaperWord("(aside)", 4, 5)}),
              "hello, world! (aside)");
}

TEST(MeetingTranscriptFinalizerTests, SpeakersAndTurns) {
    const auto microphone = shaperSource(AudioSource::microphone, "Hi.", {{"Hi.", 0, 400, 0.9}});
    const auto system = shaperSource(AudioSource::system, "Hello you.",
                                     {{"Hello", 2000, 2400, 0.9}, {"you.", 9000, 9400, 0.9}});
    const Finalizer::SystemDiarization diarization{
        {{"system:1", "Alice"}, {"system:2", "Bob"}},
        {{"system:1", 1900, 2500}},
        std::make_shared<OverlapSpeakerMerger>()};
    const auto result = Finalizer::finalize({microphone, system}, diarization);
    EXPECT_EQ(result.speakers, (std::vector<SpeakerInfo>{{"microphone", "Me"}, {"system", "Unattributed"},
                                                         {"system:1", "Alice"}}));
    EXPECT_EQ(result.words[1].speakerId, "system:1");
    EXPECT_EQ(result.words[2].speakerId, "system");

    auto claimed = diarization;
    claimed.segments.push_back({"system:1", 8900, 9500});
    EXPECT_EQ(Finalizer::finalize({microphone, system}, claimed).speakers,
              (std::vector<SpeakerInfo>{{"microphone", "Me"}, {"system:1", "Alice"}}));

    for (const auto& [gap, turns] : {std::pair<std::int64_t, std::size_t>{1500, 1}, {1501, 2}}) {
        const auto joined = Finalizer::finalize(
            {shaperSource(AudioSource::microphone, "a b", {{"a", 0, 100, 0.9}, {"b", 100 + gap, 200 + gap, 0.9}})},
            std::nullopt);
        EXPECT_EQ(joined.diarizationSegments.size(), turns) << gap;
        EXPECT_EQ(joined.diarizationSegments.front(), (DiarizationSegmentRecord{"microphone", 0, turns == 1 ? 200 + gap : 100}));
    }
}

// ---------------------------------------------------------------- vocabulary applier

CustomWord shaperCustomWord(std::string word, std::optional<std::string> replacement = std::nullopt,
                            bool enabled = true) {
    CustomWord custom;
    custom.word = std::move(word);
    custom.replacement = std::move(replacement);
    custom.isEnabled = enabled;
    return custom;
}

TEST(MeetingTranscriptVocabularyApplierTests, RewritesQualifyingWords) {
    const std::vector<WordTimestamp> words{shaperWord("acme,", 0, 100, 0.5, "system"), shaperWord("acme-2", 100, 200),
                                           shaperWord("acmes", 200, 300), shaperWord("new", 300, 400),
                                           shaperWord("york", 400, 500), shaperWord("in new york", 500, 600)};
    const std::vector<CustomWord> custom{shaperCustomWord("Acme"), shaperCustomWord("New York"),
                                         shaperCustomWord("acme", "ignored", false)};
    const auto result =
        MeetingTranscriptVocabularyApplier::apply("we use acme, in new york", words, custom);
    EXPECT_EQ(result.rawTranscript, "we use Acme, in New York");
    EXPECT_EQ(shaperTexts(result.words),
              (std::vector<std::string>{"Acme,", "Acme-2", "acmes", "new", "york", "in new york"}));
    EXPECT_EQ(result.words[0], shaperWord("Acme,", 0, 100, 0.5, "system"));

    // A custom word without word characters offers every timed word to the rules.
    auto withPunctuation = custom;
    withPunctuation.push_back(shaperCustomWord("!!"));
    const auto offered = MeetingTranscriptVocabularyApplier::apply("", words, withPunctuation);
    EXPECT_EQ(offered.rawTranscript, "");
    EXPECT_EQ(offered.words[5].word, "in New York");

    const auto untouched = MeetingTranscriptVocabularyApplier::apply("acme", words, {});
    EXPECT_EQ(untouched.rawTranscript, "acme");
    EXPECT_EQ(untouched.words, words);
}

// ---------------------------------------------------------------- live assembler

STTResult shaperTimedResult(std::vector<TimestampedWord> words) {
    STTResult result;
    for (const auto& word : words) result.text += (result.text.empty() ? "" : " ") + word.word;
    result.words = std::move(words);
    return result;
}

STTResult shaperTextResult(std::string text) {
    STTResult result;
    result.text = std::move(text);
    return result;
}

AudioChunker::AudioChunk shaperChunk(std::int64_t startMs, std::int64_t endMs) { return {{}, startMs, endMs}; }

TEST(MeetingTranscriptAssemblerTests, CommitsOnlyNewWords) {
    MeetingTranscriptAssembler assembler;
    EXPECT_EQ(assembler.apply(STTResult{}, shaperChunk(0, 10), AudioSource::microphone), MeetingTranscriptUpdate{});

    assembler.apply(shaperTimedResult({{"later", 0, 500, 0.9}}), shaperChunk(8000, 13000), AudioSource::microphone);
    EXPECT_EQ(assembler.lastCommittedEndMs.at(AudioSource::microphone), 8500);
    // A chunk delivered late adds only what ends after the later chunk's last word.
    assembler.apply(shaperTimedResult({{"early", 0, 1000, 0.9}, {"straddling", 4200, 4600, 0.9}}),
                    shaperChunk(4000, 9000), AudioSource::microphone);
    EXPECT_EQ(shaperTexts(assembler.wordsBySource.at(AudioSource::microphone)),
              (std::vector<std::string>{"later", "straddling"}));

    const auto update = assembler.apply(shaperTimedResult({{"far", 0, 400, 0.8}}), shaperChunk(8000, 13000),
                                        AudioSource::system);
    EXPECT_EQ(update.words, (std::vector<WordTimestamp>{shaperWord("later", 0, 500, 0.9, "microphone"),
                                                        shaperWord("far", 0, 400, 0.8, "system"),
                                                        shaperWord("straddling", 200, 600, 0.9, "microphone")}));
    EXPECT_EQ(update.speakers, (std::vector<SpeakerInfo>{{"microphone", "Me"}, {"system", "Others"}}));
    EXPECT_FALSE(update.isTranscriptionLagging);
}

TEST(MeetingTranscriptAssemblerTests, SpreadsTextOnlyResults) {
    MeetingTranscriptAssembler spread;
    EXPECT_EQ(spread.apply(shaperTextResult("a b\nc"), shaperChunk(0, 10), AudioSource::system).words,
              (std::vector<WordTimestamp>{shaperWord("a", 0, 3, 0, "system"), shaperWord("b", 3, 6, 0, "system"),
                                          shaperWord("c", 6, 10, 0, "system")}));

    const auto committed = [] {
        MeetingTranscriptAssembler assembler;
        assembler.apply(shaperTimedResult({{"we", 1000, 2000, 0.9}, {"the", 2000, 3000, 0.9}, {"Plan.", 3000, 4000, 0.9}}),
                        shaperChunk(0, 5000), AudioSource::microphone);
        return assembler;
    };
    // Starting before the committed end, a repeated prefix is trimmed.
    auto overlapping = committed();
    overlapping.apply(shaperTextResult("THE plan next steps"), shaperChunk(3000, 8000), AudioSource::microphone);
    const auto& trimmedWords = overlapping.wordsBySource.at(AudioSource::microphone);
    EXPECT_EQ(std::vector<WordTimestamp>(trimmedWords.begin() + 3, trimmedWords.end()),
              (std::vector<WordTimestamp>{shaperWord("next", 4000, 6000, 0, "microphone"),
                                          shaperWord("steps", 6000, 8000, 0, "microphone")}));
    // Starting at the committed end, nothing is trimmed.
    auto adjacent = committed();
    adjacent.apply(shaperTextResult("THE plan next steps"), shaperChunk(4000, 8000), AudioSource::microphone);
    EXPECT_EQ(shaperTexts(adjacent.wordsBySource.at(AudioSource::microphone)),
              (std::vector<std::string>{"we", "the", "Plan.", "THE", "plan", "next", "steps"}));
    // A chunk ending at the committed end yields nothing.
    auto stale = committed();
    stale.apply(shaperTextResult("late words"), shaperChunk(0, 4000), AudioSource::microphone);
    EXPECT_EQ(stale.wordsBySource.at(AudioSource::microphone).size(), 3u);
}

// ---------------------------------------------------------------- speaker prior

MeetingCalendarPerson shaperAttendee(std::optional<std::string> name, std::optional<std::string> email,
                                     std::optional<std::string> status = std::nullopt,
                                     std::optional<std::string> kind = std::nullopt) {
    return {std::move(name), std::move(email), std::move(status), std::move(kind)};
}

MeetingCalendarSnapshot shaperSnapshot(std::vector<MeetingCalendarPerson> attendees) {
    MeetingCalendarSnapshot snapshot;
    snapshot.eventIdentifier = "E";
    snapshot.title = "Sync";
    snapshot.attendees = std::move(attendees);
    return snapshot;
}

TEST(MeetingSpeakerPriorTests, BoundsFromCountedAttendees) {
    std::vector<MeetingCalendarPerson> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(shaperAttendee("P" + std::to_string(i), std::nullopt));
    auto nine = eight;
    nine.push_back(shaperAttendee(std::nullopt, std::nullopt));
    const struct {
        const char* name;
        std::optional<MeetingCalendarSnapshot> snapshot;
        std::string label;
        std::optional<SpeakerDiarizationConstraint> hint;
    } cases[] = {
        {"no snapshot", std::nullopt, "unconstrained_no_attendee_count", std::nullopt},
        {"only skipped attendees",
         shaperSnapshot({shaperAttendee("A", "a@x", "declined"), shaperAttendee("Room 1", std::nullopt, std::nullopt, "room"),
                         shaperAttendee("Team", std::nullopt, std::nullopt, "group"),
                         shaperAttendee("Beamer", std::nullopt, std::nullopt, "resource")}),
         "unconstrained_no_attendee_count", std::nullopt},
        {"one e-mail in two spellings",
         shaperSnapshot({shaperAttendee("Ann", " Ann@Example.com "), shaperAttendee("Annie", "ann@example.COM\n"),
                         shaperAttendee("Bo", std::nullopt)}),
         "bounds_1_3", SpeakerDiarizationConstraint::range(1, 3)},
        {"e-mail and name keys differ; unnamed never merge",
         shaperSnapshot({shaperAttendee(std::nullopt, "x"), shaperAttendee("x", std::nullopt),
                         shaperAttendee(std::nullopt, std::nullopt), shaperAttendee(" ", "")}),
         "bounds_1_5", SpeakerDiarizationConstraint::range(1, 5)},
        {"capitalised status and kind are not special",
         shaperSnapshot({shaperAttendee("A", std::nullopt, "Declined"), shaperAttendee("B", std::nullopt, std::nullopt, "Room")}),
         "bounds_1_3", SpeakerDiarizationConstraint::range(1, 3)},
        {"eight", shaperSnapshot(eight), "bounds_1_9", SpeakerDiarizationConstraint::range(1, 9)},
        {"nine", shaperSnapshot(nine), "unconstrained_large_attendee_count", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto prior = MeetingSpeakerPrior::derive(c.snapshot);
        EXPECT_EQ(prior.diagnosticsLabel(), c.label) << c.name;
        const auto policy = MeetingSpeakerPolicy::resolve(prior, std::nullopt);
        EXPECT_EQ(policy, MeetingSpeakerPolicy{prior}) << c.name;
        EXPECT_EQ(policy.diagnosticsLabel(), c.label) << c.name;
        EXPECT_EQ(policy.speakerConstraintHint(), c.hint) << c.name;

        const auto explicitPolicy = MeetingSpeakerPolicy::resolve(prior, SpeakerDiarizationConstraint::exact(2));
        EXPECT_EQ(explicitPolicy.diagnosticsLabel(), "explicit_cli") << c.name;
        EXPECT_EQ(explicitPolicy.speakerConstraintHint(), std::nullopt) << c.name;
    }
    EXPECT_EQ(MeetingSpeakerPrior::deriveForRemoteAttendeeCount(0),
              MeetingSpeakerPrior{MeetingSpeakerPrior::Unconstrained{MeetingSpeakerPrior::UnconstrainedReason::noAttendeeCount}});
    EXPECT_EQ(fromRaw<MeetingSpeakerPrior::UnconstrainedReason>("large_attendee_count"),
              MeetingSpeakerPrior::UnconstrainedReason::largeAttendeeCount);
}

}  // namespace
}  // namespace tolvane
