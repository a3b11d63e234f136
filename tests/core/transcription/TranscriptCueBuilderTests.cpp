#include "core/transcription/TranscriptCueBuilder.hpp"
#include "core/transcription/TranscriptParagraphBuilder.hpp"
#include "core/transcription/Transcription.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

WordTimestamp word(std::string text, std::int64_t startMs, std::int64_t endMs,
                   std::optional<std::string> speaker = std::nullopt) {
    return {std::move(text), startMs, endMs, 0.9, std::move(speaker)};
}

// `count` words without punctuation, each 200 ms long and 100 ms apart.
std::vector<WordTimestamp> evenWords(std::size_t count) {
    std::vector<WordTimestamp> words;
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = static_cast<std::int64_t>(i) * 300;
        words.push_back(word("w" + std::to_string(i), start, start + 200));
    }
    return words;
}

std::vector<std::size_t> cueSizes(const std::vector<WordTimestamp>& words) {
    std::vector<std::size_t> sizes;
    for (const auto& cue : TranscriptCueBuilder::build(words)) {
        sizes.push_back(static_cast<std::size_t>(std::count(cue.text.begin(), cue.text.end(), ' ')) + 1);
    }
    return sizes;
}

std::vector<std::size_t> paragraphSizes(const std::vector<WordTimestamp>& words) {
    std::vector<std::size_t> sizes;
    for (const auto& paragraph : TranscriptParagraphBuilder::build(words)) {
        sizes.push_back(static_cast<std::size_t>(std::count(paragraph.text.begin(), paragraph.text.end(), ' ')) + 1);
    }
    return sizes;
}

using Sizes = std::vector<std::size_t>;

TEST(TranscriptCueBuilder, BreaksAtLengthGapSpanAndSentenceEnd) {
    EXPECT_TRUE(TranscriptCueBuilder::build(std::vector<WordTimestamp>{}).empty());

    const auto thirteen = TranscriptCueBuilder::build(evenWords(13));
    ASSERT_EQ(thirteen.size(), 2u);
    EXPECT_EQ(thirteen[0], (TranscriptCue{0, 3500, "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11", std::nullopt}));
    EXPECT_EQ(thirteen[1], (TranscriptCue{3600, 3800, "w12", std::nullopt}));

    EXPECT_EQ(cueSizes({word("a", 0, 100), word("b", 900, 1000)}), (Sizes{2}));
    EXPECT_EQ(cueSizes({word("a", 0, 100), word("b", 901, 1000)}), (Sizes{1, 1}));

    // The word ending 7,001 ms after the cue's start is its last; 7,000 ms is not the end.
    EXPECT_EQ(cueSizes({word("a", 0, 3000), word("b", 3500, 7001), word("c", 7100, 7200)}), (Sizes{2, 1}));
    EXPECT_EQ(cueSizes({word("a", 0, 3000), word("b", 3500, 7000), word("c", 7100, 7200)}), (Sizes{3}));

    // One word ending in "." closes nothing; the second one does. "end. " with a space does not.
    EXPECT_EQ(cueSizes({word("One.", 0, 100), word("two.", 200, 300), word("three", 400, 500)}), (Sizes{2, 1}));
    const auto spaced = TranscriptCueBuilder::build(std::vector<WordTimestamp>{
        word("one", 0, 100), word("end. ", 200, 300), word("three", 400, 500)});
    ASSERT_EQ(spaced.size(), 1u);
    EXPECT_EQ(spaced[0].text, "one end.  three");
}

TEST(TranscriptCueBuilder, BreaksAtEverySpeakerChange) {
    const std::vector<WordTimestamp> words = {word("a", 0, 100, "A"), word("b", 200, 300, "A"), word("c", 400, 500),
                                              word("d", 600, 700, "A")};
    const auto cues = TranscriptCueBuilder::build(words);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0], (TranscriptCue{0, 300, "a b", "A"}));
    EXPECT_EQ(cues[1], (TranscriptCue{400, 500, "c", std::nullopt}));
    EXPECT_EQ(cues[2], (TranscriptCue{600, 700, "d", "A"}));
    EXPECT_EQ(TranscriptParagraphBuilder::build(words).size(), 3u);
}

TEST(TranscriptParagraphBuilder, BreaksAtGapsSentencesAndLength) {
    EXPECT_TRUE(TranscriptParagraphBuilder::build(std::vector<WordTimestamp>{}).empty());
    EXPECT_EQ(paragraphSizes({word("a", 0, 100), word("b", 2599, 2700)}), (Sizes{2}));
    EXPECT_EQ(paragraphSizes({word("a", 0, 100), word("b", 2600, 2700)}), (Sizes{1, 1}));

    EXPECT_EQ(paragraphSizes(evenWords(80)), (Sizes{80}));
    EXPECT_EQ(paragraphSizes(evenWords(81)), (Sizes{80, 1}));

    // The third sentence end closes; a trailing space does not hide a stop.
    const std::vector<WordTimestamp> sentences = {word("One.", 0, 100),   word("Two", 200, 300),
                                                  word("too. ", 400, 500), word("Three!", 600, 700),
                                                  word("more", 800, 900)};
    const auto paragraphs = TranscriptParagraphBuilder::build(sentences);
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0], (TranscriptParagraph{0, 700, "One. Two too.  Three!", std::nullopt}));
    EXPECT_EQ(paragraphs[1], (TranscriptParagraph{800, 900, "more", std::nullopt}));
}

class TranscriptionCueTest : public ::testing::Test {
protected:
    Transcription transcription() {
        Transcription t;
        t.fileName = "call.m4a";
        t.wordTimestamps = std::vector<WordTimestamp>{word("hello", 0, 100, "A"), word("there", 200, 300, "A"),
                                                      word("how", 5000, 5100, "B"), word("are", 5200, 5300, "B"),
                                                      word("you", 5400, 5500, "B")};
        return t;
    }
    static TranscriptSegmentRecord line(std::int64_t start, std::int64_t end, std::string text,
                                        TranscriptSegmentWordRange range, std::optional<bool> edited = std::nullopt) {
        TranscriptSegmentRecord record;
        record.startMs = start;
        record.endMs = end;
        record.speakerId = "B";
        record.speakerLabel = "B";
        record.text = std::move(text);
        record.wordRange = range;
        record.isTextEdited = edited;
        return record;
    }
};

TEST_F(TranscriptionCueTest, FollowsTheTextAlignment) {
    auto automatic = transcription();
    EXPECT_EQ(automatic.transcriptTextAlignment(), TranscriptTextAlignment::automatic);
    EXPECT_EQ(TranscriptCueBuilder::build(automatic).size(), 2u);

    auto untimed = transcription();
    untimed.isTranscriptEdited = true;
    EXPECT_TRUE(TranscriptCueBuilder::build(untimed).empty());

    // An edited line gives one cue of its own; an unedited line is cut from its words (so
    // "hello" and "there" stay apart here although the word cues would join them).
    auto segmentAligned = transcription();
    segmentAligned.transcriptSegments = std::vector<TranscriptSegmentRecord>{
        line(0, 100, "hello", {0, 1}), line(200, 300, "there", {1, 2}),
        line(5000, 5500, "How are you?", {2, 5}, true)};
    ASSERT_EQ(segmentAligned.transcriptTextAlignment(), TranscriptTextAlignment::segment);
    const auto cues = TranscriptCueBuilder::build(segmentAligned);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0], (TranscriptCue{0, 100, "hello", "A"}));
    EXPECT_EQ(cues[1], (TranscriptCue{200, 300, "there", "A"}));
    EXPECT_EQ(cues[2], (TranscriptCue{5000, 5500, "How are you?", "B"}));

    // Empty, negative and overlong word ranges give one cue from the line's own fields.
    for (const auto range : {TranscriptSegmentWordRange{2, 2}, TranscriptSegmentWordRange{-1, 3},
                             TranscriptSegmentWordRange{2, 9}}) {
        auto broken = transcription();
        broken.transcriptSegments = std::vector<TranscriptSegmentRecord>{line(4000, 6000, "own text", range)};
        const auto own = TranscriptCueBuilder::build(broken);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0], (TranscriptCue{4000, 6000, "own text", "B"}));
    }

    auto noLines = transcription();
    noLines.transcriptSegments = std::vector<TranscriptSegmentRecord>{};
    ASSERT_EQ(noLines.transcriptTextAlignment(), TranscriptTextAlignment::segment);
    EXPECT_TRUE(TranscriptCueBuilder::build(noLines).empty());
}

}  // namespace
}  // namespace tolvane
