#include "whisper/TranscriptionTimings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "whisper/RecordDecodingError.hpp"

namespace lyrebox {
namespace {

using nlohmann::json;

json timingsAsPlainJSON(const TranscriptionTimings& timings) {
    return json::parse(tolvane::JSONEncoder({.pretty = false, .sortedKeys = false}).encode(timings.toJSON()));
}

TEST(TranscriptionTimings, AFreshSheet) {
    const TranscriptionTimings fresh;
    const auto value = fresh.toJSON();
    ASSERT_EQ(value.size(), 34u);
    for (const auto& [key, number] : value.items()) {
        const double expected = key == "pipelineStart" || key == "firstTokenTime" ? 1.7976931348623157e308
                                : key == "inputAudioSeconds"                      ? 0.001
                                                                                  : 0;
        EXPECT_EQ(number.get<double>(), expected) << key;
    }
    EXPECT_TRUE(std::isnan(fresh.tokensPerSecond()));
    EXPECT_EQ(fresh.speedFactor(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(fresh.realTimeFactor(), 0);
}

TEST(TranscriptionTimings, TheStagesFillFieldsFourToThirtyFourInOrder) {
    // Stage k given the value k + 1 must come out as field k + 4.
    std::array<double, 31> numbers{};
    for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = static_cast<double>(k + 1);
    const TranscriptionTimings timings(std::bit_cast<TranscriptionTimings::Stages>(numbers));
    const auto written = timings.toJSON();
    std::size_t position = 0;
    for (const auto& [key, number] : written.items()) {
        const double expected =
            position < 3 ? TranscriptionTimings().toJSON()[key].get<double>() : static_cast<double>(position - 2);
        EXPECT_EQ(number.get<double>(), expected) << key;
        ++position;
    }
    EXPECT_EQ(TranscriptionTimings({.decodingTimestampAlignment = 2}).decodingWordTimestamps, 2);
}

TEST(TranscriptionTimings, JSONKeepsFieldOrderAndNeedsEveryKey) {
    TranscriptionTimings timings({.audioLoading = 1.5, .fullPipeline = 3.0});
    timings.pipelineStart = 787000000.25;
    const auto written = timings.toJSON();
    EXPECT_EQ(written.begin().key(), "pipelineStart");
    EXPECT_EQ((--written.end()).key(), "fullPipeline");

    json plain = timingsAsPlainJSON(timings);
    EXPECT_EQ(TranscriptionTimings::fromJSON(plain), timings);
    plain["somethingElse"] = "ignored";
    EXPECT_EQ(TranscriptionTimings::fromJSON(plain), timings);

    for (const auto& [key, number] : written.items()) {
        json missing = timingsAsPlainJSON(timings);
        missing.erase(key);
        EXPECT_THROW((void)TranscriptionTimings::fromJSON(missing), RecordDecodingError) << key;
        json null = timingsAsPlainJSON(timings);
        null[key] = nullptr;
        EXPECT_THROW((void)TranscriptionTimings::fromJSON(null), RecordDecodingError) << key;
    }
    json text = timingsAsPlainJSON(timings);
    text["logmels"] = "0";
    try {
        (void)TranscriptionTimings::fromJSON(text);
        ADD_FAILURE() << "a text was read as a number";
    } catch (const RecordDecodingError& error) {
        EXPECT_EQ(error.errorCase(), RecordDecodingError::Case::typeMismatch);
        EXPECT_EQ(error.description(), "\"logmels\" is not a number");
    }
}

TEST(TranscriptionTimings, AbsoluteTimesCountFromTheReferenceDate) {
    const double before = tolvane::Date().secondsSinceReferenceDate();
    const double now = TranscriptionTimings::currentAbsoluteTime();
    const double after = tolvane::Date().secondsSinceReferenceDate();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace lyrebox
