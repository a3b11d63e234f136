#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/fs/FileError.hpp"
#include "tests/support/TempState.hpp"
#include "whisper/ResultWriting.hpp"

namespace lyrebox {
namespace {

std::string writtenFileText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

TranscriptionResult helloResult(std::optional<std::vector<WordTiming>> words = std::nullopt) {
    TranscriptionSegment segment{.start = 0.0F, .end = 2.5F, .text = " Hello"};
    segment.words = std::move(words);
    return TranscriptionResult(TranscriptionResultStruct{.text = " Hello", .segments = {segment}, .language = "en"});
}

class ResultWritingTests : public ::testing::Test {
protected:
    tolvane::testing::TempState state;
    std::filesystem::path folder = state.root() / "out";
    void SetUp() override { std::filesystem::create_directories(folder); }
};

TEST_F(ResultWritingTests, subtitlesOfOneSegmentAreWrittenByteForByte) {
    const TranscriptionResult result = helloResult();
    WriteSRT srt(folder.string());
    const auto written = srt.write(result, "talk");
    ASSERT_TRUE(written.isSuccess());
    EXPECT_EQ(written.value(), "file://" + (folder / "talk.srt").string());
    EXPECT_EQ(writtenFileText(folder / "talk.srt"), "1\n00:00:00,000 --> 00:00:02,500\n Hello\n\n");
    ASSERT_TRUE(WriteVTT(folder.string()).write(result, "talk").isSuccess());
    EXPECT_EQ(writtenFileText(folder / "talk.vtt"), "WEBVTT\n\n00:00.000 --> 00:02.500\n Hello\n\n");
}

TEST_F(ResultWritingTests, wordsBecomeCuesAndTheCounterRunsAcrossSegments) {
    TranscriptionSegment worded{.start = 1.0F, .end = 2.0F, .text = " a b c"};
    worded.words = std::vector<WordTiming>{
        {.word = " a", .start = 1.0F, .end = 1.25F}, {.word = " b", .start = 1.25F, .end = 1.5F},
        {.word = " c", .start = 1.5F, .end = 2.0F}};
    TranscriptionSegment emptyWords{.start = 2.0F, .end = 3.0F, .text = " d"};
    emptyWords.words = std::vector<WordTiming>{};
    const TranscriptionResult result(TranscriptionResultStruct{.segments = {worded, emptyWords}});
    ASSERT_TRUE(WriteSRT(folder.string()).write(result, "words").isSuccess());
    EXPECT_EQ(writtenFileText(folder / "words.srt"),
              "1\n00:00:01,000 --> 00:00:01,250\n a\n\n"
              "2\n00:00:01,250 --> 00:00:01,500\n b\n\n"
              "3\n00:00:01,500 --> 00:00:02,000\n c\n\n"
              "4\n00:00:02,000 --> 00:00:03,000\n d\n\n");
    ASSERT_TRUE(WriteVTT(folder.string()).write(result, "words").isSuccess());
    EXPECT_EQ(writtenFileText(folder / "words.vtt"),
              "WEBVTT\n\n00:01.000 --> 00:01.250\n a\n\n00:01.250 --> 00:01.500\n b\n\n"
              "00:01.500 --> 00:02.000\n c\n\n00:02.000 --> 00:03.000\n d\n\n");
}

TEST_F(ResultWritingTests, anEmptyResultGivesAnEmptySRTAHeaderOnlyVTTAndAnEmptySegmentList) {
    const TranscriptionResult result;
    ASSERT_TRUE(WriteSRT(folder.string()).write(result, "empty").isSuccess());
    ASSERT_TRUE(WriteVTT(folder.string()).write(result, "empty").isSuccess());
    const auto json = WriteJSON(folder.string()).write(result, "empty");
    ASSERT_TRUE(json.isSuccess());
    EXPECT_EQ(json.value(), "file://" + (folder / "empty.json").string());
    EXPECT_EQ(std::filesystem::file_size(folder / "empty.srt"), 0U);
    EXPECT_EQ(writtenFileText(folder / "empty.vtt"), "WEBVTT\n\n");
    const std::string text = writtenFileText(folder / "empty.json");
    EXPECT_NE(text.find("\"segments\" : [],"), std::string::npos) << text;
    EXPECT_EQ(nlohmann::json::parse(text)["segments"], nlohmann::json::array());
}

TEST_F(ResultWritingTests, jsonIsPrettyWithKeysInFieldOrderAndReplacesAnOldFile) {
    { std::ofstream(folder / "r.json") << std::string(5000, 'x'); }
    const TranscriptionResult result = helloResult();
    ASSERT_TRUE(WriteJSON(folder.string()).write(result, "r").isSuccess());
    const std::string text = writtenFileText(folder / "r.json");
    EXPECT_EQ(text.rfind("{\n  \"text\" : \" Hello\",\n  \"segments\" : [\n", 0), 0U) << text;
    const std::size_t language = text.find("\n  \"language\" : \"en\"");
    const std::size_t timings = text.find("\n  \"timings\" : {");
    const std::size_t seekTime = text.find("\n  \"seekTime\" : null");
    EXPECT_TRUE(language != std::string::npos && language < timings && timings < seekTime) << text;
    EXPECT_EQ(TranscriptionResult(nlohmann::json::parse(text)).segments(), result.segments());
}

TEST_F(ResultWritingTests, aMissingFolderFailsWithTheFileSystemErrorAndCreatesNothing) {
    const std::filesystem::path missing = folder / "missing";
    const TranscriptionResult result = helloResult();
    std::vector<Outcome<std::string>> outcomes;
    outcomes.push_back(WriteSRT(missing.string()).write(result, "x"));
    outcomes.push_back(WriteVTT(missing.string()).write(result, "x"));
    outcomes.push_back(WriteJSON(missing.string()).write(result, "x"));
    for (const Outcome<std::string>& outcome : outcomes) {
        ASSERT_FALSE(outcome.isSuccess());
        try {
            std::rethrow_exception(outcome.error());
        } catch (const platform::FileError& error) {
            EXPECT_EQ(error.code(), ENOENT) << error.description();
        } catch (...) {
            ADD_FAILURE() << "not a file-system error: " << tolvane::describeError(std::current_exception());
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ResultWritingTests, jsonThatCannotBeEncodedFailsAndWritesNothing) {
    TranscriptionSegment segment{.start = std::numeric_limits<float>::quiet_NaN()};
    const TranscriptionResult result(TranscriptionResultStruct{.segments = {segment}});
    EXPECT_FALSE(WriteJSON(folder.string()).write(result, "nan").isSuccess());
    EXPECT_FALSE(std::filesystem::exists(folder / "nan.json"));
}

TEST(ResultWritingFormatTimeTests, fieldsAreTruncatedAndHoursWidenOrAppearOnlyWhenNeeded) {
    const WriteSRT writer("unused");
    struct Case {
        float seconds;
        bool alwaysIncludeHours;
        std::string_view marker;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {3.5F, true, ",", "00:00:03,500"},
        {65.25F, false, ".", "01:05.250"},
        {3725.0F, false, ".", "01:02:05.000"},
        {1.9999F, false, ".", "00:01.999"},
        {0.0F, true, ",", "00:00:00,000"},
        {0.0F, false, ".", "00:00.000"},
        {360000.0F, false, ".", "100:00:00.000"},
        // Not finite, negative or beyond an int of hours: the zero time.
        {std::numeric_limits<float>::quiet_NaN(), true, ",", "00:00:00,000"},
        {std::numeric_limits<float>::infinity(), false, ".", "00:00.000"},
        {-std::numeric_limits<float>::infinity(), false, ".", "00:00.000"},
        {-1.0F, true, ",", "00:00:00,000"},
        {1e30F, false, ".", "00:00.000"},
        {std::numeric_limits<float>::max(), true, ",", "00:00:00,000"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(writer.formatTime(item.seconds, item.alwaysIncludeHours, item.marker), item.expected) << item.seconds;
    }
}

}  // namespace
}  // namespace lyrebox
