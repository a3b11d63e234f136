#include "core/transcription/TranscriptAIContextFormatter.hpp"
#include "core/transcription/TranscriptSegmentClipboard.hpp"
#include "core/transcription/Transcription.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

Transcription timedTranscription() {
    Transcription t;
    t.fileName = "talk.m4a";
    t.rawTranscript = "raw words";
    t.cleanTranscript = "  Clean words.  ";
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Anna"}, {"S1", "Second Anna"}};
    t.wordTimestamps = std::vector<WordTimestamp>{
        {"Hello", 65400, 65600, 0.9, "S1"},     {"there.", 65700, 65900, 0.9, "S1"},
        {"Anyone?", 3725000, 3725300, 0.9, {}}, {"Yes", 3800000, 3800200, 0.9, "S9"},
    };
    return t;
}

TEST(TranscriptAIContextFormatter, RendersTimestampedSpeakerLines) {
    const auto t = timedTranscription();
    EXPECT_EQ(TranscriptAIContextFormatter::format(t, TranscriptAIContextMode::richTranscript),
              "[1:05] Anna: Hello there.\n[1:02:05] Anyone?\n[1:03:20] S9: Yes");
    EXPECT_EQ(TranscriptAIContextFormatter::format(t, TranscriptAIContextMode::plainTranscript), "Clean words.");
    EXPECT_EQ(TranscriptAIContextFormatter::format(SpeakerAttributionProjection::uncorrected(t),
                                                   TranscriptAIContextMode::richTranscript),
              TranscriptAIContextFormatter::format(t, TranscriptAIContextMode::richTranscript));

    for (const auto& [ms, label] : std::vector<std::pair<std::int64_t, std::string>>{
             {-5, "0:00"}, {59999, "0:59"}, {3599999, "59:59"}, {3600000, "1:00:00"}, {36610000, "10:10:10"}}) {
        EXPECT_EQ(TranscriptAIContextFormatter::timeLabel(ms), label);
    }
}

TEST(TranscriptAIContextFormatter, FallsBackToThePreferredText) {
    // Whole text edited: the trimmed clean text, without timestamps.
    auto edited = timedTranscription();
    edited.isTranscriptEdited = true;
    EXPECT_EQ(TranscriptAIContextFormatter::format(edited, TranscriptAIContextMode::richTranscript), "Clean words.");
    // Edited to blank: no cues either, so the (blank) preferred text.
    edited.cleanTranscript = " \n";
    EXPECT_EQ(TranscriptAIContextFormatter::format(edited, TranscriptAIContextMode::richTranscript), "");

    // No words: the preferred text; an empty but present clean text wins over the raw text.
    auto untimed = timedTranscription();
    untimed.wordTimestamps.reset();
    untimed.cleanTranscript = "";
    EXPECT_EQ(TranscriptAIContextFormatter::format(untimed, TranscriptAIContextMode::richTranscript), "");
    untimed.cleanTranscript.reset();
    EXPECT_EQ(TranscriptAIContextFormatter::format(untimed, TranscriptAIContextMode::richTranscript), "raw words");
    untimed.rawTranscript.reset();
    EXPECT_EQ(TranscriptAIContextFormatter::format(untimed, TranscriptAIContextMode::plainTranscript), "");
}

TEST(TranscriptSegmentClipboard, PrefixesTheTimeLabel) {
    EXPECT_EQ(TranscriptSegmentClipboard::text("0:42", " hello\n", true), "[0:42] hello");
    EXPECT_EQ(TranscriptSegmentClipboard::text(" 0:42 ", "  ", true), "[0:42]");
    EXPECT_EQ(TranscriptSegmentClipboard::text("  ", " hello ", true), "hello");
    EXPECT_EQ(TranscriptSegmentClipboard::text("0:42", " hello ", false), "hello");
}

}  // namespace
}  // namespace tolvane
