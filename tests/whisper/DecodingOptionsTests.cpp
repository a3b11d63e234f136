#include "whisper/DecodingOptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "tests/support/TempState.hpp"
#include "whisper/Lyrebox.hpp"
#include "whisper/LyreboxConfig.hpp"
#include "whisper/RecordDecodingError.hpp"
#include "whisper/TextUtilities.hpp"
#include "whisper/TranscriptionResult.hpp"
#include "whisper/TranscriptionSegment.hpp"

namespace {

using lyrebox::ChunkingStrategy;
using lyrebox::DecodingOptions;
using lyrebox::DecodingTask;
using lyrebox::RecordDecodingError;
using Clips = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(DecodingOptionsRecord, DefaultsAndResolvedArguments) {
    const DecodingOptions options;
    EXPECT_FALSE(options.verbose);
    EXPECT_EQ(options.task, DecodingTask::transcribe);
    EXPECT_EQ(options.language, std::nullopt);
    EXPECT_EQ(options.temperature, 0.0f);
    EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(options.temperatureFallbackCount, 5);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_EQ(options.topK, 5);
    EXPECT_TRUE(options.usePrefillPrompt);
    EXPECT_TRUE(options.usePrefillCache);
    EXPECT_FALSE(options.detectLanguage);
    EXPECT_FALSE(options.skipSpecialTokens);
    EXPECT_FALSE(options.withoutTimestamps);
    EXPECT_FALSE(options.wordTimestamps);
    EXPECT_EQ(options.maxInitialTimestamp, std::nullopt);
    EXPECT_EQ(options.maxWindowSeek, std::nullopt);
    EXPECT_TRUE(options.clipTimestamps.empty());
    EXPECT_EQ(options.windowClipTime, 1.0f);
    EXPECT_EQ(options.promptTokens, std::nullopt);
    EXPECT_EQ(options.prefixTokens, std::nullopt);
    EXPECT_FALSE(options.suppressBlank);
    EXPECT_TRUE(options.supressTokens.empty());
    EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(options.logProbThreshold, -1.0f);
    EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(options.noSpeechThreshold, 0.6f);
    EXPECT_EQ(options.concurrentWorkerCount, 16);
    EXPECT_EQ(options.chunkingStrategy, std::nullopt);
    EXPECT_EQ(DecodingOptions(DecodingOptions::Init{}), options);

    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = false, .detectLanguage = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = true}).detectLanguage);
    const DecodingOptions given({.supressTokens = std::vector<std::int64_t>{7}, .concurrentWorkerCount = 2});
    EXPECT_EQ(given.supressTokens, std::vector<std::int64_t>{7});
    EXPECT_EQ(given.concurrentWorkerCount, 2);
}

TEST(DecodingOptionsRecord, JSONWritesPlainFieldsAndPresentOptionalsInOrder) {
    const std::string text = DecodingOptions().toJSON();
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "verbose", "task", "temperature", "temperatureIncrementOnFallback", "temperatureFallbackCount",
                        "sampleLength", "topK", "usePrefillPrompt", "usePrefillCache", "detectLanguage",
                        "skipSpecialTokens", "withoutTimestamps", "wordTimestamps", "clipTimestamps", "windowClipTime",
                        "suppressBlank", "supressTokens", "compressionRatioThreshold", "logProbThreshold",
                        "firstTokenLogProbThreshold", "noSpeechThreshold", "concurrentWorkerCount"}));
    EXPECT_NE(text.find(R"("task":{"transcribe":{}})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("temperature":0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("compressionRatioThreshold":2.4,)"), std::string::npos) << text;
    EXPECT_EQ(DecodingOptions::fromJSON(text), DecodingOptions());

    const DecodingOptions full({.task = DecodingTask::translate,
                                .language = "de",
                                .maxInitialTimestamp = 1.5f,
                                .maxWindowSeek = 3,
                                .clipTimestamps = {0.5f, 2.25f},
                                .promptTokens = std::vector<std::int64_t>{1, 2},
                                .prefixTokens = std::vector<std::int64_t>{},
                                .supressTokens = std::vector<std::int64_t>{9},
                                .compressionRatioThreshold = std::nullopt,
                                .chunkingStrategy = ChunkingStrategy::vad});
    const std::string fullText = full.toJSON();
    EXPECT_NE(fullText.find(R"("task":{"translate":{}})"), std::string::npos);
    EXPECT_NE(fullText.find(R"("chunkingStrategy":"vad")"), std::string::npos);
    EXPECT_EQ(fullText.find("compressionRatioThreshold"), std::string::npos);
    EXPECT_EQ(DecodingOptions::fromJSON(fullText), full);
}

TEST(DecodingOptionsRecord, JSONReadingRequiresPlainKeysAndKnownStrategies) {
    nlohmann::json base = nlohmann::json::parse(DecodingOptions().toJSON());
    base["unknownKey"] = 1;
    EXPECT_EQ(DecodingOptions::fromJSON(base.dump()), DecodingOptions());

    const auto failure = [](const nlohmann::json& value) -> std::optional<RecordDecodingError> {
        try {
            (void)DecodingOptions::fromJSON(value.dump());
        } catch (const RecordDecodingError& error) {
            return error;
        }
        return std::nullopt;
    };
    nlohmann::json noTopK = base;
    noTopK.erase("topK");
    const auto missing = failure(noTopK);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->errorCase(), RecordDecodingError::Case::keyNotFound);
    EXPECT_NE(missing->description().find("topK"), std::string::npos);

    nlohmann::json mistyped = base;
    mistyped["verbose"] = "yes";
    const auto wrongType = failure(mistyped);
    ASSERT_TRUE(wrongType);
    EXPECT_NE(wrongType->description().find("verbose"), std::string::npos);

    nlohmann::json automatic = base;
    automatic["chunkingStrategy"] = "auto";
    const auto strategy = failure(automatic);
    ASSERT_TRUE(strategy);
    EXPECT_NE(strategy->description().find("chunkingStrategy"), std::string::npos);

    nlohmann::json twoTasks = base;
    twoTasks["task"] = {{"transcribe", nlohmann::json::object()}, {"translate", nlohmann::json::object()}};
    EXPECT_TRUE(failure(twoTasks));
}

TEST(DecodingOptionsRecord, SeekClipsPairPositionsWithoutSortingOrClamping) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<std::vector<float>, Clips>> cases = {
        {{}, {{0, 480000}}},
        {{5.0f}, {{80000, 480000}}},
        {{1.0f, 2.0f, 7.5f}, {{16000, 32000}, {120000, 480000}}},
        {{2.0f, 1.0f}, {{32000, 16000}}},
        {{nan}, {{0, 480000}}},
        {{0.00003125f}, {{1, 480000}}},  // 0.5 samples rounds away from zero
        {{-infinity, infinity},
         {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}}},
    };
    for (const auto& [timestamps, expected] : cases) {
        DecodingOptions options;
        options.clipTimestamps = timestamps;
        EXPECT_EQ(options.prepareSeekClips(480000), expected) << ::testing::PrintToString(timestamps);
    }
}

TEST(PackageText, NormalizingTrimmingAndSegmentMembership) {
    EXPECT_EQ(lyrebox::normalized("  Hello-World,  again!  "), "hello world again");
    EXPECT_EQ(lyrebox::normalized("\n\xC2\xBF Qu\xC3\x89 \xE2\x80\x94 tal?\t"), "qué tal");
    EXPECT_EQ(lyrebox::trimmingSpecialTokenCharacters("<|en|>"), "en");
    EXPECT_EQ(lyrebox::trimmingSpecialTokenCharacters("<|a|b|>"), "a|b");
    EXPECT_EQ(lyrebox::trimmingSpecialTokenCharacters("<||>"), "");

    lyrebox::TranscriptionSegment first;
    first.start = 1.5f;
    first.end = 2.0f;
    first.text = "one";
    lyrebox::TranscriptionSegment sameStart;
    sameStart.start = 1.5f;
    sameStart.end = 9.0f;
    sameStart.text = "other";
    lyrebox::TranscriptionSegment later = first;
    later.start = 1.50001f;
    EXPECT_TRUE(lyrebox::contains({first}, sameStart));
    EXPECT_FALSE(lyrebox::contains({first}, later));
    EXPECT_FALSE(lyrebox::contains({}, first));
}

TEST(PackageText, OptionalArraysKeepOrderWithAbsentFailures) {
    const auto result = std::make_shared<lyrebox::TranscriptionResult>();
    const std::vector<lyrebox::TranscriptionOutcome> outcomes = {
        lyrebox::TranscriptionOutcome::failure(std::make_exception_ptr(std::runtime_error("first"))),
        lyrebox::TranscriptionOutcome::success({result}),
        lyrebox::TranscriptionOutcome::failure(std::make_exception_ptr(std::runtime_error("third"))),
    };
    const auto arrays = lyrebox::toOptionalArrays(outcomes);
    ASSERT_EQ(arrays.size(), 3u);
    EXPECT_FALSE(arrays[0]);
    ASSERT_TRUE(arrays[1]);
    EXPECT_EQ(arrays[1]->front(), result);
    EXPECT_FALSE(arrays[2]);
}

TEST(PackageText, ConfigurationDefaultsAndEntryClassValues) {
    const lyrebox::LyreboxConfig config;
    EXPECT_FALSE(config.verbose);
    EXPECT_EQ(config.logLevel, quorvexcore::Logging::LogLevel::info);
    EXPECT_FALSE(config.download);
    EXPECT_FALSE(config.useBackgroundDownloadSession);
    EXPECT_FALSE(config.model || config.load || config.prewarm || config.logitsFilters);
    EXPECT_FALSE(lyrebox::Lyrebox::isRunningOnSimulator);
    EXPECT_EQ(lyrebox::Lyrebox::formatModelFiles({"openai_whisper-base/a", "openai_whisper-tiny/b"}),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-base"}));

    tolvane::testing::TempState state;
    EXPECT_EQ(lyrebox::resolveAbsolutePath("/a/b"), "/a/b");
    EXPECT_TRUE(lyrebox::resolveAbsolutePath("rel/x").starts_with("/"));
}

}  // namespace
