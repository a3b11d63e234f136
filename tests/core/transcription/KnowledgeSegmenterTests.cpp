#include "core/transcription/KnowledgeSegmenter.hpp"

#include "core/transcription/Transcription.hpp"
#include "platform/text/Text.hpp"

#include <gtest/gtest.h>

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


WordTimestamp word(std::string text, std::int64_t startMs, std::int64_t endMs,
                   std::optional<std::string> speakerId = std::nullopt) {
    return WordTimestamp{std::move(text), startMs, endMs, 1.0, std::move(speakerId)};
}

std::vector<TranscriptSegmentRecord> materialize(const std::vector<WordTimestamp>& words,
                                                 const std::optional<std::vector<SpeakerInfo>>& speakers = std::nullopt) {
    return KnowledgeSegmenter::materializeFileTranscriptSegments(words, speakers);
}

Transcription completedTranscription() {
    Transcription t;
    t.fileName = "a.m4a";
    t.status = Transcription::TranscriptionStatus::completed;
    return t;
}

TEST(KnowledgeSegmenter, WordsGroupAtPausesSentenceEndsAndLength) {
    const auto records = materialize({word("Hello", 0, 400), word("there.", 500, 900), word("Next", 2900, 3200)});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "Hello there.");
    EXPECT_EQ(records[0].wordRange, (TranscriptSegmentWordRange{0, 2}));
    EXPECT_EQ(records[0].speakerLabel, "Unknown Speaker");
    EXPECT_EQ(records[1].startMs, 2900);

    EXPECT_EQ(materialize({word("a", 0, 100), word("b", 1600, 1700)}).size(), 1u);  // exactly 1500 ms
    EXPECT_EQ(materialize({word("a", 0, 100), word("b", 1601, 1700)}).size(), 2u);

    // A sentence end closes a record once its text holds 200 scalars.
    const std::string filler199(196, 'x');
    EXPECT_EQ(materialize({word(filler199, 0, 1), word("a.", 2, 3), word("b", 4, 5)}).size(), 1u);  // 199 + "."
    const std::string filler200(197, 'x');
    EXPECT_EQ(materialize({word(filler200, 0, 1), word("a.", 2, 3), word("b", 4, 5)}).size(), 2u);

    // 500 scalars stay in one record; 501 open a new one at the word.
    const std::string half(249, 'y');
    EXPECT_EQ(materialize({word(half, 0, 1), word(half, 2, 3)}).size(), 1u);  // 249 + 1 + 249 = 499
    EXPECT_EQ(materialize({word(half, 0, 1), word(half + "y", 2, 3)}).size(), 1u);  // exactly 500
    const auto split = materialize({word(half, 0, 1), word(half + "yy", 2, 3)});
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1].wordRange, (TranscriptSegmentWordRange{1, 2}));
    const auto single = materialize({word(std::string(600, 'z'), 0, 1)});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(platform::scalarCount(single[0].text), 600u);
}

TEST(KnowledgeSegmenter, SpeakerChangesAndLabels) {
    const auto records = materialize({word("hi", 0, 1, "microphone"), word("yo", 2, 3, "system"),
                                      word("ok", 4, 5, "S1"), word("fine", 6, 7, "S1")},
                                     std::vector<SpeakerInfo>{{"S1", "Ann"}, {"S1", "Other"}});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].speakerLabel, "Me");
    EXPECT_EQ(records[1].speakerLabel, "Others");
    EXPECT_EQ(records[2].speakerLabel, "Ann");
    EXPECT_EQ(records[2].text, "ok fine");
}

TEST(KnowledgeSegmenter, TokensJoinAroundPunctuationAndQuotes) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"(", "word", ")"}, "(word)"},
        {{"word", ","}, "word,"},
        {{"word", " ,"}, "word,"},
        {{"I", " 'm"}, "I 'm"},
        {{"I", "'m"}, "I'm"},
        {{"a", "  b  "}, "a b"},
    };
    for (const auto& [tokens, expected] : cases) EXPECT_EQ(KnowledgeSegmenter::joinedTokenText(tokens), expected);
    EXPECT_EQ(KnowledgeSegmenter::joinedTokenText({" ", ""}), std::nullopt);
}

TEST(KnowledgeSegmenter, PseudoSegmentsCutAtSentencesSpacesOrHard) {
    const auto lengths = [](const std::string& text) {
        std::vector<std::size_t> result;
        for (const auto& piece : KnowledgeSegmenter::pseudoSegment(text)) result.push_back(platform::scalarCount(piece));
        return result;
    };
    EXPECT_EQ(lengths(std::string(450, 'a')), (std::vector<std::size_t>{450}));
    EXPECT_EQ(lengths(std::string(1200, 'a')), (std::vector<std::size_t>{500, 500, 200}));
    std::string mixed;
    for (int i = 0; i < 249; ++i) mixed += "\xE3\x81\x82";  // あ
    mixed += "\xE3\x80\x82 " + std::string(600, 'b');        // 。
    EXPECT_EQ(lengths(mixed), (std::vector<std::size_t>{250, 500, 100}));
    EXPECT_EQ(KnowledgeSegmenter::pseudoSegment("  one\t\n two  "), (std::vector<std::string>{"one two"}));
    EXPECT_TRUE(KnowledgeSegmenter::pseudoSegment(" \n").empty());
}

TEST(KnowledgeSegmenter, DerivationChoosesStoredLinesWordsOrText) {
    auto t = completedTranscription();
    t.cleanTranscript = "  Clean text.  ";
    t.rawTranscript = "raw";
    TranscriptSegmentRecord blank;
    blank.text = "   ";
    blank.speakerId = "S1";
    TranscriptSegmentRecord line;
    line.text = " Hello ";
    line.startMs = 5;
    line.endMs = 9;
    line.speakerId = "S1";
    line.speakerLabel = " Unknown Speaker ";
    t.transcriptSegments = std::vector<TranscriptSegmentRecord>{blank, line};
    t.wordTimestamps = std::vector<WordTimestamp>{word("ignored", 0, 1)};

    auto segments = KnowledgeSegmenter::deriveSegments(t);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].seq, 0);
    EXPECT_EQ(segments[0].text, "Hello");
    EXPECT_EQ(segments[0].speaker, std::nullopt);
    EXPECT_EQ(segments[0].startMs, 5);
    EXPECT_EQ(segments[0].segmenterVersion, 6);
    EXPECT_EQ(segments[0].transcriptionId, t.id);

    t.transcriptSegments.reset();
    segments = KnowledgeSegmenter::deriveSegments(t);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "ignored");

    t.isTranscriptEdited = true;
    segments = KnowledgeSegmenter::deriveSegments(t);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "Clean text.");
    EXPECT_EQ(segments[0].startMs, std::nullopt);

    t.status = Transcription::TranscriptionStatus::processing;
    EXPECT_TRUE(KnowledgeSegmenter::deriveSegments(t).empty());
}

TEST(KnowledgeSegmenter, EffectiveAttributionRulesTheLines) {
    auto t = completedTranscription();
    t.rawTranscript = "fallback text";
    EffectiveSpeakerAttribution attribution;
    attribution.speakers = {{"S1", " Ann "}, {"S2", "Unknown Speaker"}};
    attribution.words = {word("Hi", 0, 100), word("there", 100, 200), word("you", 300, 400)};
    EffectiveDurableSegment durable;
    durable.speakerRuns = {{{0, 2}, SpeakerAssignment::speaker("S1")},
                           {{2, 3}, SpeakerAssignment::speaker("S2")},
                           {{2, 9}, SpeakerAssignment::speaker("S1")}};  // out of range: skipped
    attribution.durableSegments = {durable};

    auto segments = KnowledgeSegmenter::deriveSegments(t, attribution);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "Hi there");
    EXPECT_EQ(segments[0].speaker, "Ann");
    EXPECT_EQ(segments[0].endMs, 200);
    EXPECT_EQ(segments[1].speaker, std::nullopt);

    attribution.durableSegments[0].speakerRuns = {{{5, 9}, SpeakerAssignment::speaker("S1")}};
    segments = KnowledgeSegmenter::deriveSegments(t, attribution);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "fallback text");

    attribution.hasTextCorrections = true;
    attribution.editableSegments = {editableSegment(0, 100, "  ", SpeakerAssignment::speaker("system")),
                                    editableSegment(100, 200, " Edited ", SpeakerAssignment::speaker("microphone")),
                                    editableSegment(200, 300, "Next", SpeakerAssignment::unassigned())};
    segments = KnowledgeSegmenter::deriveSegments(t, attribution);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].seq, 0);
    EXPECT_EQ(segments[0].text, "Edited");
    EXPECT_EQ(segments[0].speaker, "Me");
    EXPECT_EQ(segments[1].seq, 1);
    EXPECT_EQ(segments[1].speaker, std::nullopt);
}

}  // namespace
}  // namespace tolvane
