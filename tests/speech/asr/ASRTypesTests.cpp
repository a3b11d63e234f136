#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/ASRResult.hpp"

namespace sonarith {
namespace {

const std::string kMarker = "\xE2\x96\x81";

std::string compact(const nlohmann::json& value) {
    return tolvane::JSONEncoder({.pretty = false, .sortedKeys = true}).encode(value);
}

TEST(ASRResultTests, AbsentOptionalsLeaveOnlyTheFourRequiredKeys) {
    const ASRResult result{.text = "hi", .confidence = 0.9f, .duration = 30, .processingTime = 0.5};
    EXPECT_EQ(compact(result.toJSON()), R"({"confidence":0.9,"duration":30,"processingTime":0.5,"text":"hi"})");
    const ASRResult decoded = ASRResult::fromJSON(result.toJSON());
    EXPECT_EQ(decoded, result);
    EXPECT_FALSE(decoded.tokenTimings);
    EXPECT_FALSE(decoded.performanceMetrics);
    EXPECT_FALSE(decoded.ctcDetectedTerms);
    EXPECT_FALSE(decoded.ctcAppliedTerms);
}

TEST(ASRResultTests, FullResultRoundTripsAndKeepsKeyNames) {
    ASRResult result{.text = "Hello world",
                     .confidence = 0.75f,
                     .duration = 2.5,
                     .processingTime = 0.25,
                     .tokenTimings = std::vector<TokenTiming>{{kMarker + "Hello", 42, 0.0, 0.4, 0.9f}},
                     .performanceMetrics = ASRPerformanceMetrics{.preprocessorTime = 0.1,
                                                                 .encoderTime = 0.2,
                                                                 .decoderTime = 0.3,
                                                                 .totalProcessingTime = 0.6,
                                                                 .rtfx = 4.5f,
                                                                 .peakMemoryMB = 512.5f},
                     .ctcDetectedTerms = std::vector<std::string>{"Tolvane"},
                     .ctcAppliedTerms = std::vector<std::string>{}};
    const std::string text = compact(result.toJSON());
    EXPECT_NE(text.find(R"("tokenTimings":[{"confidence":0.9,"endTime":0.4,"startTime":0,"token":")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("tokenId":42)"), std::string::npos);
    EXPECT_NE(text.find(R"("peakMemoryMB":512.5,"preprocessorTime":0.1,"rtfx":4.5)"), std::string::npos) << text;
    EXPECT_EQ(text.find("gpuUtilization"), std::string::npos);
    EXPECT_NE(text.find(R"("ctcAppliedTerms":[],"ctcDetectedTerms":["Tolvane"])"), std::string::npos) << text;
    EXPECT_EQ(ASRResult::fromJSON(nlohmann::json::parse(text)), result);
}

TEST(ASRResultTests, MissingOrMistypedRequiredKeysFailTheWholeObject) {
    const auto parse = [](const char* text) { return ASRResult::fromJSON(nlohmann::json::parse(text)); };
    EXPECT_THROW(parse(R"({"confidence":1,"duration":1,"processingTime":1})"), ASRResultDecodingError);
    EXPECT_THROW(parse(R"({"text":"a","confidence":"1","duration":1,"processingTime":1})"), ASRResultDecodingError);
    EXPECT_THROW(parse(R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[{"token":"a"}]})"),
                 ASRResultDecodingError);
    EXPECT_THROW(parse(R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[)"
                       R"({"token":"a","tokenId":1.5,"startTime":0,"endTime":1,"confidence":1}]})"),
                 ASRResultDecodingError);
    EXPECT_THROW(parse(R"([1])"), ASRResultDecodingError);
}

TEST(ASRResultTests, RealTimeFactorAndRescoring) {
    ASRResult result{.text = "a", .confidence = 0.5f, .duration = 30, .processingTime = 0.5};
    EXPECT_EQ(result.rtfx(), 60.0f);
    result.processingTime = 0;
    EXPECT_EQ(result.rtfx(), std::numeric_limits<float>::infinity());
    result.duration = 0;
    EXPECT_TRUE(std::isnan(result.rtfx()));

    result.tokenTimings = std::vector<TokenTiming>{{"a", 1, 0, 1, 1}};
    const ASRResult rescored = result.withRescoring("b", std::vector<std::string>{"x"}, std::nullopt);
    EXPECT_EQ(rescored.text, "b");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"x"});
    EXPECT_FALSE(rescored.ctcAppliedTerms);
    EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
    EXPECT_EQ(rescored.confidence, result.confidence);
}

TEST(BuildWordTimingsTests, JoinsPiecesIntoWords) {
    const std::vector<TokenTiming> tokens{{kMarker + "Hel", 1, 0.0, 0.1, 1},
                                          {"lo", 2, 0.1, 0.2, 1},
                                          {"<blank>", 3, 0.2, 0.3, 1},
                                          {kMarker + "world", 4, 0.3, 0.5, 1},
                                          {".", 5, 0.5, 0.6, 1}};
    EXPECT_EQ(buildWordTimings(tokens), (std::vector<WordTiming>{{"Hello", 0.0, 0.2}, {"world.", 0.3, 0.6}}));
}

TEST(BuildWordTimingsTests, EdgeCases) {
    EXPECT_TRUE(buildWordTimings({}).empty());
    EXPECT_TRUE(buildWordTimings({{"<blank>", 1, 0, 1, 1}, {"<pad>", 2, 1, 2, 1}, {"", 3, 2, 3, 1}}).empty());
    // A first piece without a marker starts a word; a lone marker opens an
    // empty word whose times are dropped; a space marker works like "▁".
    EXPECT_EQ(buildWordTimings({{"ab", 1, 0.5, 0.6, 1},
                                {kMarker, 2, 0.6, 0.7, 1},
                                {"cd", 3, 0.8, 0.9, 1},
                                {" ef", 4, 1.0, 1.1, 1},
                                {"\tg\n", 5, 1.1, 1.2, 1}}),
              (std::vector<WordTiming>{{"ab", 0.5, 0.6}, {"cd", 0.8, 0.9}, {"ef\tg\n", 1.0, 1.2}}));
}

TEST(ASRConfigTests, DefaultsAndClamping) {
    const ASRConfig& defaults = ASRConfig::defaultConfig();
    EXPECT_EQ(defaults.sampleRate, 16000);
    EXPECT_EQ(defaults.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(defaults.tdtConfig.blankId, 8192);
    EXPECT_EQ(defaults.parallelChunkConcurrency, 4);
    EXPECT_EQ(defaults.streamingThreshold, 480000);
    EXPECT_TRUE(defaults.melChunkContext());
    EXPECT_TRUE(defaults.seamGapRepair);
    EXPECT_FALSE(defaults.dualDecodeArbitration);

    struct Case {
        int concurrency;
        double minGap;
        int storedConcurrency;
        double storedGap;
    };
    for (const Case& c :
         std::vector<Case>{{0, 0.2, 1, 0.5}, {-3, std::nan(""), 1, 0.5}, {1, 0.5, 1, 0.5}, {2, 2.0, 2, 2.0}}) {
        const ASRConfig config(ASRConfig::Parameters{.parallelChunkConcurrency = c.concurrency,
                                                     .melChunkContext = false,
                                                     .seamGapRepairMinGapSeconds = c.minGap});
        EXPECT_EQ(config.parallelChunkConcurrency, c.storedConcurrency);
        EXPECT_EQ(config.seamGapRepairMinGapSeconds, c.storedGap);
        EXPECT_FALSE(config.melChunkContext());
    }
}

TEST(ASRConstantsTests, FrameArithmeticAndPunctuationIds) {
    for (const auto& [samples, frames] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}}) {
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
    }
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);

    const TokenVocabulary vocabulary{
        {5, kMarker + "."},         {6, "?"}, {7, " !"}, {8, "a."}, {9, kMarker + kMarker + "."}, {10, "\xE3\x80\x82"},
        {11, kMarker + "\xCC\x81."}};
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::unordered_set<int>{5, 6, 7, 10}));
}

TEST(ASRPerformanceMetricsTests, SummaryFormatsEachFigureAndMarksAMissingGpuFigure) {
    ASRPerformanceMetrics metrics{.preprocessorTime = 0.0004,
                                  .encoderTime = 1.5,
                                  .decoderTime = 0.25,
                                  .totalProcessingTime = 1.75,
                                  .rtfx = 37.26f,
                                  .peakMemoryMB = 512,
                                  .gpuUtilization = std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.000s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 1.750s\n"
              "- RTFx: 37.3x real-time\n- Peak Memory: 512.0 MB\n- GPU Utilization: N/A");
    metrics.gpuUtilization = 45;
    EXPECT_TRUE(metrics.summary().ends_with(" MB\n- GPU Utilization: 45.0%")) << metrics.summary();
}

TEST(ASRPerformanceMetricsTests, DecodingReadsNullAsAbsentAndRejectsMissingOrMistypedFigures) {
    const auto parse = [](const char* text) { return ASRPerformanceMetrics::fromJSON(nlohmann::json::parse(text)); };
    const auto decoded = parse(R"({"preprocessorTime":0.1,"encoderTime":0.2,"decoderTime":0.3,)"
                               R"("totalProcessingTime":0.6,"rtfx":4.5,"peakMemoryMB":100,"gpuUtilization":null})");
    EXPECT_FALSE(decoded.gpuUtilization);
    EXPECT_EQ(decoded.rtfx, 4.5f);
    EXPECT_THROW(parse(R"({"preprocessorTime":0.1,"encoderTime":0.2,"decoderTime":0.3,)"
                       R"("totalProcessingTime":0.6,"peakMemoryMB":100})"),
                 ASRResultDecodingError);
    EXPECT_THROW(parse(R"({"preprocessorTime":0.1,"encoderTime":0.2,"decoderTime":0.3,)"
                       R"("totalProcessingTime":0.6,"rtfx":4.5,"peakMemoryMB":100,"gpuUtilization":"x"})"),
                 ASRResultDecodingError);
}

}  // namespace
}  // namespace sonarith
