#include "core/transcription/TranscriptSegmenter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

WordTimestamp word(std::string text, std::int64_t startMs, std::optional<std::string> speaker = std::nullopt) {
    return {std::move(text), startMs, startMs + 300, 0.9, std::move(speaker)};
}

// Words 400 ms apart ("w0", "w1", ...), all by `speaker`.
std::vector<WordTimestamp> evenSegmenterWords(std::size_t count, std::optional<std::string> speaker = std::nullopt) {
    std::vector<WordTimestamp> words;
    for (std::size_t i = 0; i < count; ++i) {
        words.push_back(word("w" + std::to_string(i), static_cast<std::int64_t>(i) * 400, speaker));
    }
    return words;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const std::vector<WordTimestamp>& words) {
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    for (const auto& range : TranscriptSegmenter::editableWordRanges(words)) {
        result.emplace_back(range.startIndex, range.endIndexExclusive);
    }
    return result;
}

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(TranscriptSegmenter, CutsLinesAtLengthPauseAndSentenceEnd) {
    EXPECT_TRUE(TranscriptSegmenter::materializeSegments({}, std::nullopt).empty());
    EXPECT_TRUE(TranscriptSegmenter::editableWordRanges({}).empty());
    EXPECT_TRUE(TranscriptSegmenter::groupIntoSegments({}).empty());

    EXPECT_EQ(ranges(evenSegmenterWords(40)), (Ranges{{0, 40}}));
    EXPECT_EQ(ranges(evenSegmenterWords(41)), (Ranges{{0, 40}, {40, 41}}));

    // A gap of exactly 1,500 ms keeps the line; 1,501 ms splits it.
    const auto gap = [](std::int64_t gapMs) {
        return std::vector<WordTimestamp>{{"one", 0, 300, 1, {}}, {"two", 300 + gapMs, 600 + gapMs, 1, {}}};
    };
    EXPECT_EQ(ranges(gap(1500)), (Ranges{{0, 2}}));
    EXPECT_EQ(ranges(gap(1501)), (Ranges{{0, 1}, {1, 2}}));

    // "Yes." and "No." are too early to end a line; the third word's "?" ends it.
    EXPECT_EQ(ranges({word("Yes.", 0), word("No.", 400), word("really?", 800), word("fine", 1200)}),
              (Ranges{{0, 3}, {3, 4}}));
    // Only the very last character counts: a closing quote after the stop does not end the line.
    EXPECT_EQ(ranges({word("he", 0), word("said", 400), word("\"stop.\"", 800), word("then", 1200)}), (Ranges{{0, 4}}));
    EXPECT_EQ(ranges({word("he", 0), word("said", 400), word("stop!", 800), word("then", 1200)}),
              (Ranges{{0, 3}, {3, 4}}));
}

TEST(TranscriptSegmenter, KeepsOneSpeakerPerLine) {
    // A word without speaker between A2 and B1 joins A's line.
    const std::vector<WordTimestamp> words = {word("a1", 0, "A"), word("a2", 400, "A"), word("x", 800),
                                              word("b1", 1200, "B")};
    const auto segments = TranscriptSegmenter::groupIntoSegments(words);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (TranscriptSegment{0, "a1 a2 x", "A"}));
    EXPECT_EQ(segments[1], (TranscriptSegment{1200, "b1", "B"}));
    const auto records = TranscriptSegmenter::materializeSegments(words, std::nullopt);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].endMs, 1100);

    // Words without speaker, then speaker A: an unknown line, then A's own line.
    const auto unknownFirst =
        TranscriptSegmenter::materializeSegments({word("hi", 0), word("there", 400), word("a", 800, "A")}, std::nullopt);
    ASSERT_EQ(unknownFirst.size(), 2u);
    EXPECT_EQ(unknownFirst[0].speakerId, std::nullopt);
    EXPECT_EQ(unknownFirst[0].speakerLabel, "Unknown Speaker");
    EXPECT_EQ(unknownFirst[1].speakerId, "A");
    EXPECT_EQ(unknownFirst[1].wordRange, (TranscriptSegmentWordRange{2, 3}));
}

TEST(TranscriptSegmenter, MaterializesLabelsAndStableIdentifiers) {
    const std::vector<SpeakerInfo> speakers = {
        {"microphone", "  "}, {"spk1", " Anna "}, {"spk1", "Later entry"}, {"system", "Remote team"}};
    // Each speaker's words end in a sentence so that every line is its own.
    const std::vector<WordTimestamp> words = {
        word("me", 0, "microphone"), word("anna", 5000, "spk1"), word("unknown", 10000, "spk7"),
        word("others", 15000, "system"), word("nobody", 20000, "system"),
    };
    auto counter = [n = std::uint8_t{0}]() mutable {
        UUID::Bytes bytes{};
        bytes[15] = ++n;
        return UUID(bytes);
    };
    const auto first = TranscriptSegmenter::materializeSegments(words, speakers, counter);
    std::vector<std::string> labels;
    for (const auto& record : first) labels.push_back(record.speakerLabel);
    EXPECT_EQ(labels, (std::vector<std::string>{"Me", "Anna", "spk7", "Remote team", "Remote team"}));
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0].id.bytes()[15], 1);
    EXPECT_EQ(first[4].id.bytes()[15], 5);
    EXPECT_EQ(first[0].isTextEdited, std::nullopt);
    EXPECT_EQ(first[0].anchorTranscriptSegmentIDs, std::nullopt);

    auto again = [n = std::uint8_t{0}]() mutable {
        UUID::Bytes bytes{};
        bytes[15] = ++n;
        return UUID(bytes);
    };
    EXPECT_EQ(TranscriptSegmenter::materializeSegments(words, speakers, again), first);
    EXPECT_EQ(TranscriptSegmenter::materializeSegments({word("x", 0, "system")}, std::nullopt)[0].speakerLabel,
              "Others");
}

TEST(TranscriptSegmenter, GroupsSpeakerTurns) {
    const std::vector<TranscriptSegment> segments = {
        {0, "a", "A"}, {10, "b", std::nullopt}, {20, "c", "B"}, {30, "d", "A"}};
    int calls = 0;
    const auto turns = TranscriptSegmenter::groupIntoSpeakerTurns(segments, [&](const std::string& id) {
        ++calls;
        return "Label " + id;
    });
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[0].speakerId, "A");
    EXPECT_EQ(turns[0].segments.size(), 2u);
    EXPECT_EQ(turns[1].speakerLabel, "Label B");
    EXPECT_EQ(calls, 3);

    const auto anonymous = TranscriptSegmenter::groupIntoSpeakerTurns({{0, "x", std::nullopt}}, [](const auto&) {
        return std::string("none");
    });
    ASSERT_EQ(anonymous.size(), 1u);
    EXPECT_EQ(anonymous[0].speakerId, "");
    EXPECT_TRUE(TranscriptSegmenter::groupIntoSpeakerTurns({}, [](const auto&) { return std::string(); }).empty());
}

TEST(TranscriptSegmenter, ComputesSpeakerStatistics) {
    const std::vector<DiarizationSegmentRecord> diarization = {{"A", 0, 3000}, {"A", 5000, 4000}, {"B", 100, 200}};
    const std::vector<WordTimestamp> words = {word("x", 0, "A"), word("y", 1, "C"), word("z", 2)};
    const auto stats = TranscriptSegmenter::computeSpeakerStats(diarization, words);
    EXPECT_EQ(stats.at("A"), (SpeakerStatistics{2000, 1}));  // the reversed segment subtracts 1,000 ms
    EXPECT_EQ(stats.at("B"), (SpeakerStatistics{100, 0}));
    EXPECT_EQ(stats.at("C"), (SpeakerStatistics{0, 1}));
    EXPECT_EQ(stats.size(), 3u);
    EXPECT_TRUE(TranscriptSegmenter::computeSpeakerStats(std::nullopt, std::nullopt).empty());
}

TEST(TranscriptSegmenter, SanitizesExportStems) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Team: Q3/Q4 review.m4a", "Team  Q3 Q4 review"},
        {"a.b.c.txt", "a.b.c"},
        {" ", "transcript"},
        {":", "transcript"},
        {"", "transcript"},
        {"folder/notes.txt/", "folder notes"},
        {".hidden", ".hidden"},
        {"back\\slash", "back slash"},
        {std::string("nul\0byte.wav", 12), "nul byte"},
        {"  Weekly sync  ", "Weekly sync"},
        // Controls and the line breaks beyond ASCII, as the transcribe command's names forbid them.
        {"\x1b]52;c;aGk=\x07title.mp3", "]52;c;aGk= title"},
        {"a\tb\x7f\xC2\x85" "c\xE2\x80\xA8" "d\xE2\x80\xA9" "e", "a b  c d e"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(TranscriptSegmenter::sanitizedExportStem(name), stem) << name;
}

}  // namespace
}  // namespace tolvane
