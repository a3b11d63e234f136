#include "whisper/TranscriptionResult.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/RecordDecodingError.hpp"

namespace lyrebox {
namespace {

using nlohmann::json;
using Level = quorvexcore::Logging::LogLevel;

std::string resultJSONText(const nlohmann::ordered_json& value) {
    return tolvane::JSONEncoder({.pretty = false, .sortedKeys = false, .escapeSlashes = true}).encode(value);
}

WordTiming resultTestWord(std::string text, float start, float end) {
    return WordTiming{.word = std::move(text), .tokens = {2425}, .start = start, .end = end, .probability = 0.9f};
}

TranscriptionSegment resultTestSegment(std::int64_t id, float start, float end, std::string text,
                                       std::optional<std::vector<WordTiming>> words) {
    return TranscriptionSegment{
        .id = id,
        .seek = 0,
        .start = start,
        .end = end,
        .text = std::move(text),
        .tokens = {50364, 2425, 50574},
        .tokenLogProbs = {{{50364, -0.25f}}, {{2425, -0.5f}}, {{50574, -1.0f}}},
        .temperature = 0,
        .avgLogprob = -0.3f,
        .compressionRatio = 1.2f,
        .noSpeechProb = 0.01f,
        .words = std::move(words),
    };
}

TEST(TranscriptionSegment, JSONInFieldOrderWithTokenIdsAsDecimalKeys) {
    const auto segment = resultTestSegment(0, 0, 4.2f, " Hello.", std::vector{resultTestWord(" Hello.", 0, 4.2f)});
    EXPECT_EQ(resultJSONText(segment.toJSON()),
              R"({"id":0,"seek":0,"start":0,"end":4.2,"text":" Hello.","tokens":[50364,2425,50574],)"
              R"("tokenLogProbs":[{"50364":-0.25},{"2425":-0.5},{"50574":-1}],"temperature":0,"avgLogprob":-0.3,)"
              R"("compressionRatio":1.2,"noSpeechProb":0.01,"words":[{"word":" Hello.","tokens":[2425],"start":0,)"
              R"("end":4.2,"probability":0.9}]})");
    EXPECT_EQ(TranscriptionSegment::fromJSON(json::parse(resultJSONText(segment.toJSON()))), segment);
}

TEST(TranscriptionSegment, AbsentWordsAreLeftOutAndANullReadsAsAbsent) {
    const auto segment = resultTestSegment(1, 4.2f, 6, " World.", std::nullopt);
    json value = json::parse(resultJSONText(segment.toJSON()));
    EXPECT_FALSE(value.contains("words"));
    EXPECT_EQ(TranscriptionSegment::fromJSON(value), segment);
    value["words"] = nullptr;
    EXPECT_EQ(TranscriptionSegment::fromJSON(value), segment);
    value["words"] = json::array();
    EXPECT_EQ(TranscriptionSegment::fromJSON(value).words, std::vector<WordTiming>{});
}

TEST(TranscriptionSegment, ReadingFailures) {
    const json good = json::parse(resultJSONText(resultTestSegment(0, 0, 1, "x", std::nullopt).toJSON()));
    const struct {
        const char* name;
        std::function<void(json&)> change;
        RecordDecodingError::Case expected;
    } cases[] = {
        {"token key not decimal",
         [](json& v) {
             v["tokenLogProbs"][0] = {{"5x", -1.0}};
         },
         RecordDecodingError::Case::dataCorrupted},
        {"token key empty",
         [](json& v) {
             v["tokenLogProbs"][0] = {{"", -1.0}};
         },
         RecordDecodingError::Case::dataCorrupted},
        {"entry not an object", [](json& v) { v["tokenLogProbs"][0] = -1.0; }, RecordDecodingError::Case::typeMismatch},
        {"start missing", [](json& v) { v.erase("start"); }, RecordDecodingError::Case::keyNotFound},
        {"id a text", [](json& v) { v["id"] = "0"; }, RecordDecodingError::Case::typeMismatch},
        {"float out of range", [](json& v) { v["end"] = 1e300; }, RecordDecodingError::Case::dataCorrupted},
        {"word without probability",
         [](json& v) {
             v["words"] = json::array({{{"word", "a"}, {"tokens", json::array()}, {"start", 0}, {"end", 1}}});
         },
         RecordDecodingError::Case::keyNotFound},
    };
    for (const auto& testCase : cases) {
        json value = good;
        testCase.change(value);
        try {
            (void)TranscriptionSegment::fromJSON(value);
            ADD_FAILURE() << testCase.name << " was read";
        } catch (const RecordDecodingError& error) {
            EXPECT_EQ(error.errorCase(), testCase.expected) << testCase.name << ": " << error.description();
        }
    }
}

TEST(TranscriptionSegment, ZerosOfEitherSignCompareEqualAndHashAlike) {
    auto positive = resultTestSegment(0, 0.0f, 1, "x", std::vector{resultTestWord("x", 0.0f, 1)});
    auto negative = positive;
    negative.start = -0.0f;
    negative.temperature = -0.0f;
    (*negative.words)[0].start = -0.0f;
    negative.tokenLogProbs[0][50364] = positive.tokenLogProbs[0][50364];
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(std::hash<TranscriptionSegment>{}(positive), std::hash<TranscriptionSegment>{}(negative));
    EXPECT_EQ(std::hash<WordTiming>{}((*positive.words)[0]), std::hash<WordTiming>{}((*negative.words)[0]));

    // An absent word list and an empty one differ, in equality and in hash.
    auto absent = resultTestSegment(0, 0, 1, "x", std::nullopt);
    auto empty = resultTestSegment(0, 0, 1, "x", std::vector<WordTiming>{});
    EXPECT_NE(absent, empty);
    EXPECT_NE(std::hash<TranscriptionSegment>{}(absent), std::hash<TranscriptionSegment>{}(empty));
    empty.start = 0.5f;
    EXPECT_NE(std::hash<TranscriptionSegment>{}(absent), std::hash<TranscriptionSegment>{}(empty));
}

TEST(TranscriptionResult, JSONKeysInFieldOrderAndTheSeekTimeRules) {
    const TranscriptionResultStruct fields{
        .text = " Hello.",
        .segments = {resultTestSegment(0, 0, 4.2f, " Hello.", std::nullopt)},
        .language = "en",
        .timings = {},
        .seekTime = std::nullopt,
    };
    const auto result = std::make_shared<TranscriptionResult>(fields);
    const auto written = result->toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings", "seekTime"}));
    EXPECT_TRUE(written["seekTime"].is_null());

    // The struct leaves the key out when absent and writes it when present.
    EXPECT_FALSE(fields.toJSON().contains("seekTime"));
    auto chunk = fields;
    chunk.seekTime = 30.5f;
    EXPECT_EQ(chunk.toJSON()["seekTime"].get<double>(), 30.5);

    json plain = json::parse(resultJSONText(written));
    const TranscriptionResult readBack(plain);
    EXPECT_EQ(readBack.text(), " Hello.");
    EXPECT_EQ(readBack.segments(), fields.segments);
    EXPECT_EQ(readBack.language(), "en");
    EXPECT_EQ(readBack.timings(), TranscriptionTimings());
    EXPECT_EQ(readBack.seekTime(), std::nullopt);
    EXPECT_EQ(TranscriptionResultStruct::fromJSON(plain).seekTime, std::nullopt);

    plain["seekTime"] = 12.25;
    EXPECT_EQ(TranscriptionResult(plain).seekTime(), 12.25f);
    EXPECT_EQ(TranscriptionResultStruct::fromJSON(plain).seekTime, 12.25f);

    plain.erase("seekTime");
    EXPECT_EQ(TranscriptionResultStruct::fromJSON(plain).seekTime, std::nullopt);
    try {
        TranscriptionResult missing(plain);
        ADD_FAILURE() << "a result without the seekTime key was read";
    } catch (const RecordDecodingError& error) {
        EXPECT_EQ(error.errorCase(), RecordDecodingError::Case::keyNotFound);
        EXPECT_EQ(error.description(), "\"seekTime\" is missing");
    }
    // The keys are read in order: the first failing one is reported.
    json broken = json::parse(resultJSONText(written));
    broken.erase("language");
    broken["timings"].erase("logmels");
    try {
        TranscriptionResult failed(broken);
        ADD_FAILURE() << "a result without language was read";
    } catch (const RecordDecodingError& error) {
        EXPECT_EQ(error.description(), "\"language\" is missing");
    }
}

TEST(TranscriptionResult, AllWordsSkipsSegmentsWithoutWords) {
    const auto result = std::make_shared<TranscriptionResult>(TranscriptionResultStruct{
        .text = "a b c",
        .segments = {resultTestSegment(0, 0, 1, "a", std::vector{resultTestWord("a", 0, 1)}),
                     resultTestSegment(1, 1, 2, "-", std::nullopt),
                     resultTestSegment(2, 2, 3, "-", std::vector<WordTiming>{}),
                     resultTestSegment(3, 3, 5, "b c",
                                       std::vector{resultTestWord("b", 3, 4), resultTestWord("c", 4, 5)})},
        .language = "en",
    });
    std::vector<std::string> words;
    for (const WordTiming& word : result->allWords()) words.push_back(word.word);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(TranscriptionResult().allWords().empty());
}

TEST(TranscriptionResult, FieldsChangeUnderTheirOwnLocks) {
    const auto result = std::make_shared<TranscriptionResult>();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                result->modifySegments([](auto& segments) { segments.push_back(TranscriptionSegment{}); });
                result->modifyText([](std::string& text) { text += "x"; });
                (void)result->allWords();
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(result->segments().size(), 1000u);
    EXPECT_EQ(result->text().size(), 1000u);
    result->setSeekTime(1.5f);
    EXPECT_EQ(result->seekTime(), 1.5f);
}

TEST(TranscriptionResult, LogSegmentsWritesOneDebugLinePerSegment) {
    const auto result = std::make_shared<TranscriptionResult>(TranscriptionResultStruct{
        .segments = {resultTestSegment(7, 0, 4.2f, " Hello.", std::nullopt),
                     resultTestSegment(8, 4.2f, 65.125f, " World.", std::nullopt)},
    });
    testing::LyreboxLogCapture log(Level::debug);
    result->logSegments();
    EXPECT_EQ(log.messages, (std::vector<std::string>{"[Segment 0] [0.00 --> 4.20]  Hello.",
                                                      "[Segment 1] [4.20 --> 65.12]  World."}));
    log.messages.clear();
    TranscriptionResult().logSegments();
    EXPECT_TRUE(log.messages.empty());
}

std::vector<std::string> timingReportLines(const TranscriptionResult& result) {
    testing::LyreboxLogCapture log(Level::info);
    result.logTimings();
    EXPECT_EQ(log.messages.size(), 1u);
    std::vector<std::string> lines;
    if (log.messages.empty()) return lines;
    const std::string& message = log.messages.front();
    EXPECT_FALSE(message.ends_with("\n"));
    std::size_t begin = 0;
    for (std::size_t end; (end = message.find('\n', begin)) != std::string::npos; begin = end + 1) {
        lines.push_back(message.substr(begin, end - begin));
    }
    lines.push_back(message.substr(begin));
    return lines;
}

TEST(TranscriptionResult, TheTimingReport) {
    TranscriptionTimings timings({.audioLoading = 1.5,
                                  .decodingLoop = 2.0,
                                  .decodingPredictions = 1.0,
                                  .decodingWindowing = 0.5,
                                  .decodingTimestampAlignment = 0.2,
                                  .totalAudioProcessingRuns = 2,
                                  .totalDecodingLoops = 30,
                                  .totalTimestampAlignmentRuns = 1,
                                  .totalDecodingFallbacks = 2,
                                  .totalDecodingWindows = 2,
                                  .fullPipeline = 3.0});
    timings.pipelineStart = 100;
    timings.firstTokenTime = 100.25;
    timings.inputAudioSeconds = 60;
    TranscriptionResult result(TranscriptionResultStruct{
        .segments = {resultTestSegment(0, 0, 1, "a", std::nullopt), resultTestSegment(1, 1, 2, "b", std::nullopt)},
        .timings = timings,
    });
    const std::vector<std::string> expected = {
        "---- Transcription Timings ----",
        "Audio Load:           1500.00 ms /      1 runs ( 1500.00 ms/run) 50.00%",
        "Audio Processing:        0.00 ms /      2 runs (    0.00 ms/run)  0.00%",
        "Mels:                    0.00 ms /      0 runs (    0.00 ms/run)  0.00%",
        "Encoding:                0.00 ms /      0 runs (    0.00 ms/run)  0.00%",
        "Matrices Init:           0.00 ms /      1 runs (    0.00 ms/run)  0.00%",
        "Prefill:                 0.00 ms /      1 runs (    0.00 ms/run)  0.00%",
        "Decoding:             1000.00 ms /     30 runs (   33.33 ms/run) 33.33%",
        "Non-inference:           0.00 ms /     30 runs (    0.00 ms/run)  0.00%",
        "- Logit Filtering:       0.00 ms /     30 runs (    0.00 ms/run)  0.00%",
        "- Sampling:              0.00 ms /     30 runs (    0.00 ms/run)  0.00%",
        "- Kv Caching:            0.00 ms /      0 runs (    0.00 ms/run)  0.00%",
        "- Word Timestamps:     200.00 ms /      1 runs (  200.00 ms/run)  6.67%",
        "- Windowing:           300.00 ms /      2 runs (  150.00 ms/run) 10.00%",
        "Fallbacks:               0.00 ms /      2 runs (    0.00 ms/run)  0.00%",
        "Decoding Full Loop:   2000.00 ms /     30 runs (   66.67 ms/run) 66.67%",
        "-------------------------------",
        "Model Load Time:               0.00 seconds",
        "- Prewarm:                     0.00 seconds",
        "- Encoder:                     0.00 seconds",
        "- Decoder:                     0.00 seconds",
        "- Tokenizer:                   0.00 seconds",
        "Inference Duration (Global):   3.00 seconds",
        "- Decoding Loop (Avg/window):  1.00 seconds",
        "- Audio Windows:               2.00",
        "Time to first token:           0.25 seconds",
        "Total Tokens:                  6",
        "Tokens per Second:             10.00 tok/s",
        "Real Time Factor:              0.050",
        "Speed Factor:                  20.000",
        "Fallbacks:                     2.0",
    };
    EXPECT_EQ(timingReportLines(result), expected);
}

TEST(TranscriptionResult, TheTimingReportOfAnEmptyResult) {
    // A fresh sheet divides by zero: the C library's texts, no failure.
    const auto lines = timingReportLines(TranscriptionResult());
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[1], "Audio Load:              0.00 ms /      1 runs (    0.00 ms/run)   nan%");
    EXPECT_EQ(lines[23], "- Decoding Loop (Avg/window):  nan seconds");
    EXPECT_EQ(lines[25], "Time to first token:           0.00 seconds");
    EXPECT_EQ(lines[26], "Total Tokens:                  0");
    EXPECT_EQ(lines[27], "Tokens per Second:             nan tok/s");
    EXPECT_EQ(lines[28], "Real Time Factor:              0.000");
    EXPECT_EQ(lines[29], "Speed Factor:                  inf");
    EXPECT_EQ(lines[30], "Fallbacks:                     0.0");
}

}  // namespace
}  // namespace lyrebox
