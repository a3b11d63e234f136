#include <gtest/gtest.h>

#include "whisper/TranscriptionUtilities.hpp"

namespace lyrebox {
namespace {

std::shared_ptr<TranscriptionResult> mergeInput(std::string text, std::vector<TranscriptionSegment> segments = {},
                                                std::string language = "en", TranscriptionTimings timings = {}) {
    return std::make_shared<TranscriptionResult>(TranscriptionResultStruct{
        .text = std::move(text), .segments = std::move(segments), .language = std::move(language), .timings = timings});
}

TranscriptionTimings mergeTimingsRanAt(double start, double duration) {
    TranscriptionTimings timings;
    timings.pipelineStart = start;
    timings.fullPipeline = duration;
    return timings;
}

TEST(TranscriptionUtilitiesTests, textJoinsWithOneSpacePerEntryAndConfirmedWordsReplaceIt) {
    const std::vector<std::shared_ptr<TranscriptionResult>> results = {mergeInput("one"), nullptr, mergeInput("two")};
    EXPECT_EQ(mergeTranscriptionResults(results)->text(), "one  two");
    const std::vector<WordTiming> confirmed = {{.word = " Hi"}, {.word = " there"}};
    EXPECT_EQ(mergeTranscriptionResults(results, confirmed)->text(), " Hi there");
    EXPECT_EQ(mergeTranscriptionResults(results, std::vector<WordTiming>{})->text(), "");
}

TEST(TranscriptionUtilitiesTests, nothingPresentGivesEnglishNoSegmentsZeroTimingsAndTheSeparators) {
    for (const std::size_t absent : {0U, 1U, 3U}) {
        const auto merged = mergeTranscriptionResults(std::vector<std::shared_ptr<TranscriptionResult>>(absent));
        EXPECT_EQ(merged->text(), std::string(absent > 0 ? absent - 1 : 0, ' '));
        EXPECT_EQ(merged->language(), "en");
        EXPECT_TRUE(merged->segments().empty());
        TranscriptionTimings zero(TranscriptionTimings::Stages{});
        zero.pipelineStart = 0;
        zero.firstTokenTime = 0;
        zero.inputAudioSeconds = 0;
        EXPECT_EQ(merged->timings(), zero) << absent;
        EXPECT_EQ(merged->seekTime(), std::nullopt);
    }
}

TEST(TranscriptionUtilitiesTests, segmentsAreCopiedInOrderWithIdsByResultAndSegmentIndex) {
    std::vector<TranscriptionSegment> first;
    std::vector<TranscriptionSegment> second;
    for (int index = 0; index < 3; ++index) {
        first.push_back({.id = 7, .seek = 100, .start = 1.0F * index, .text = "a"});
        second.push_back({.id = 9, .seek = 480000, .start = 30.0F + index, .text = "b"});
    }
    const auto firstResult = mergeInput("a", first, "de");
    const auto merged = mergeTranscriptionResults({nullptr, firstResult, mergeInput("b", second, "fr")});
    std::vector<std::int64_t> ids;
    for (const TranscriptionSegment& segment : merged->segments()) ids.push_back(segment.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(merged->segments().at(4).start, 31.0F);
    EXPECT_EQ(merged->segments().at(4).seek, 480000);
    EXPECT_EQ(merged->language(), "de");
    EXPECT_EQ(firstResult->segments().at(0).id, 7);  // the inputs stay as they were
}

TEST(TranscriptionUtilitiesTests, timingsTakeMinimumMaximumSumOrZeroAndTheWallClockSpan) {
    TranscriptionTimings a = mergeTimingsRanAt(10.0, 5.0);
    a.firstTokenTime = 10.5;
    a.inputAudioSeconds = 30;
    a.modelLoading = 2;
    a.encoderSpecializationTime = 4;
    a.decodingLoop = 1.5;
    a.totalDecodingWindows = 1;
    TranscriptionTimings b = mergeTimingsRanAt(10.0, 5.0);
    b.firstTokenTime = 10.25;
    b.inputAudioSeconds = 12;
    b.modelLoading = 3;
    b.decodingLoop = 2;
    b.totalDecodingWindows = 2;
    const auto concurrent = mergeTranscriptionResults({mergeInput("a", {}, "en", a), mergeInput("b", {}, "en", b)});
    const TranscriptionTimings merged = concurrent->timings();
    EXPECT_EQ(merged.pipelineStart, 10.0);
    EXPECT_EQ(merged.firstTokenTime, 10.25);
    EXPECT_EQ(merged.inputAudioSeconds, 42);
    EXPECT_EQ(merged.modelLoading, 3);
    EXPECT_EQ(merged.encoderSpecializationTime, 0);
    EXPECT_EQ(merged.decodingLoop, 3.5);
    EXPECT_EQ(merged.totalDecodingWindows, 3);
    EXPECT_EQ(merged.fullPipeline, 5.0);

    const auto sequential = mergeTranscriptionResults(
        {mergeInput("a", {}, "en", mergeTimingsRanAt(10.0, 5.0)), mergeInput("b", {}, "en", mergeTimingsRanAt(15.0, 5.0))});
    EXPECT_EQ(sequential->timings().fullPipeline, 10.0);
}

TEST(TranscriptionUtilitiesTests, updateSegmentTimingsShiftsTimesWordsAndSeek) {
    TranscriptionSegment segment{.id = 4, .seek = 16000, .start = 1.0F, .end = 2.5F, .text = " Hi"};
    segment.words = std::vector<WordTiming>{{.word = " Hi", .start = 1.0F, .end = 2.0F}};
    const TranscriptionSegment shifted = updateSegmentTimings(segment, 30.0F);
    EXPECT_EQ(shifted.seek, 496000);
    EXPECT_EQ(shifted.start, 31.0F);
    EXPECT_EQ(shifted.end, 32.5F);
    EXPECT_EQ(shifted.words->at(0).start, 31.0F);
    EXPECT_EQ(shifted.words->at(0).end, 32.0F);
    EXPECT_EQ(shifted.id, 4);
    EXPECT_EQ(shifted.text, " Hi");
    EXPECT_EQ(updateSegmentTimings(TranscriptionSegment{}, 30.0F).words, std::nullopt);
}

TEST(TranscriptionUtilitiesTests, formatSegmentsWithAndWithoutTimestamps) {
    const std::vector<TranscriptionSegment> segments = {{.start = 1.0F, .end = 2.5F, .text = " Hello"},
                                                        {.start = 62.125F, .end = 63.0F, .text = "x"}};
    EXPECT_EQ(formatSegments(segments, true), (std::vector<std::string>{"[1.00 --> 2.50]  Hello", "[62.12 --> 63.00] x"}));
    EXPECT_EQ(formatSegments(segments, false), (std::vector<std::string>{" Hello", "x"}));
}

std::vector<WordTiming> prefixWords(const std::vector<std::string>& texts) {
    std::vector<WordTiming> words;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        words.push_back({.word = texts[index], .start = static_cast<float>(index)});
    }
    return words;
}

TEST(TranscriptionUtilitiesTests, commonPrefixComparesNormalisedWordsAndAnswersTheSecondList) {
    const auto first = prefixWords({"Hello,", "well-known", "Fact", "one"});
    const auto second = prefixWords({" hello", "well known", " fact!", " two", " three"});
    const auto prefix = findLongestCommonPrefix(first, second);
    ASSERT_EQ(prefix.size(), 3U);
    EXPECT_EQ(prefix[0].word, " hello");
    EXPECT_EQ(findLongestDifferentSuffix(first, second), std::vector<WordTiming>(second.begin() + 3, second.end()));
    EXPECT_EQ(findLongestDifferentSuffix(prefixWords({"x"}), second), second);
    EXPECT_TRUE(findLongestCommonPrefix({}, second).empty());
}

}  // namespace
}  // namespace lyrebox
