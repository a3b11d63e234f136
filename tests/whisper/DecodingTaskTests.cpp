#include "whisper/DecodingTask.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "whisper/RecordDecodingError.hpp"

namespace lyrebox {
namespace {

using nlohmann::json;
using Case = RecordDecodingError::Case;

std::string compactDecodingJSON(const nlohmann::ordered_json& value) {
    return tolvane::JSONEncoder({.pretty = false, .sortedKeys = false}).encode(value);
}

TEST(DecodingTask, WritesOneMemberNamedAfterTheCaseAndReadsItBack) {
    EXPECT_EQ(compactDecodingJSON(toJSON(DecodingTask::transcribe)), R"({"transcribe":{}})");
    EXPECT_EQ(compactDecodingJSON(toJSON(DecodingTask::translate)), R"({"translate":{}})");
    for (const DecodingTask task : allCases<DecodingTask>) {
        EXPECT_EQ(decodingTaskFromJSON(json::parse(compactDecodingJSON(toJSON(task)))), task);
    }
    EXPECT_EQ(description(DecodingTask::translate), "translate");
    // Members with other names are ignored, and so is the case member's content.
    EXPECT_EQ(decodingTaskFromJSON(json::parse(R"({"translate":{"x":1},"language":"de"})")), DecodingTask::translate);
}

TEST(DecodingTask, NoneOrBothCaseMembersFail) {
    for (const char* text : {R"({"transcribe":{},"translate":{}})", R"({})", R"({"Translate":{}})"}) {
        try {
            (void)decodingTaskFromJSON(json::parse(text), "task");
            ADD_FAILURE() << text << " was read";
        } catch (const RecordDecodingError& error) {
            EXPECT_EQ(error.errorCase(), Case::typeMismatch) << text;
            EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.") << text;
            EXPECT_EQ(error.codingPath(), "task") << text;
        }
    }
    // Not an object, or a case member that is not one.
    for (const char* text : {R"("translate")", R"(["translate"])", R"({"translate":true})", R"({"transcribe":null})"}) {
        try {
            (void)decodingTaskFromJSON(json::parse(text));
            ADD_FAILURE() << text << " was read";
        } catch (const RecordDecodingError& error) {
            EXPECT_EQ(error.errorCase(), Case::typeMismatch) << text;
        }
    }
}

TEST(ChunkingStrategy, IsItsExactStringValue) {
    EXPECT_EQ(fromRaw<ChunkingStrategy>("vad"), ChunkingStrategy::vad);
    EXPECT_EQ(fromRaw<ChunkingStrategy>("none"), ChunkingStrategy::none);
    EXPECT_EQ(fromRaw<ChunkingStrategy>("VAD"), std::nullopt);
    EXPECT_EQ(fromRaw<ChunkingStrategy>("None"), std::nullopt);

    EXPECT_EQ(compactDecodingJSON(toJSON(ChunkingStrategy::vad)), R"("vad")");
    EXPECT_EQ(chunkingStrategyFromJSON(json("none")), ChunkingStrategy::none);
    try {
        (void)chunkingStrategyFromJSON(json("VAD"));
        ADD_FAILURE() << "VAD was read";
    } catch (const RecordDecodingError& error) {
        EXPECT_EQ(error.errorCase(), Case::dataCorrupted);
    }
    try {
        (void)chunkingStrategyFromJSON(json::object({{"vad", json::object()}}));
        ADD_FAILURE() << "an object was read";
    } catch (const RecordDecodingError& error) {
        EXPECT_EQ(error.errorCase(), Case::typeMismatch);
    }
    EXPECT_EQ(std::hash<ChunkingStrategy>{}(ChunkingStrategy::vad), std::hash<std::string_view>{}("vad"));
}

}  // namespace
}  // namespace lyrebox
