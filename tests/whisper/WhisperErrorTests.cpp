#include "whisper/WhisperError.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/EnumTableChecks.hpp"
#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/DecodingTask.hpp"
#include "whisper/RecordDecodingError.hpp"
#include "whisper/TranscriptionProgress.hpp"

namespace lyrebox {
namespace {

using Level = quorvexcore::Logging::LogLevel;

TEST(LyreboxEnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<WhisperError::Case, RecordDecodingError::Case, DecodingTask,
                                                ChunkingStrategy, TranscriptionState>();
}

TEST(WhisperError, EqualityTakesTheCaseAndTheMessage) {
    const auto decoding = WhisperError::decodingFailed("Unable to decode");
    EXPECT_EQ(decoding, WhisperError::decodingFailed("Unable to decode"));
    EXPECT_NE(decoding, WhisperError::transcriptionFailed("Unable to decode"));
    EXPECT_NE(decoding, WhisperError::decodingFailed("Unable to decode."));
    EXPECT_NE(static_cast<const tolvane::Error&>(decoding),
              static_cast<const tolvane::Error&>(
                  RecordDecodingError(RecordDecodingError::Case::dataCorrupted, "Unable to decode")));
    EXPECT_EQ(decoding.errorCase(), WhisperError::Case::decodingFailed);
    EXPECT_EQ(decoding.typeName(), "WhisperError");
    EXPECT_EQ(decoding.caseName(), "decodingFailed");
}

TEST(WhisperError, EveryReadOfTheDescriptionLogsTheMessageAtErrorLevel) {
    const auto error = WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    {
        testing::LyreboxLogCapture log(Level::error);
        // Comparing, what() and the message do not log.
        EXPECT_EQ(error, WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
        EXPECT_STREQ(error.what(), "Tokenizer is unavailable");
        EXPECT_EQ(error.message(), "Tokenizer is unavailable");
        EXPECT_TRUE(log.messages.empty());

        EXPECT_EQ(error.description(), "Tokenizer is unavailable");
        EXPECT_EQ(error.description(), "Tokenizer is unavailable");
        EXPECT_EQ(log.messages, (std::vector<std::string>(2, "Tokenizer is unavailable")));
    }
    // Error-level lines are all the description writes: a logger that lets
    // nothing through sees nothing.
    testing::LyreboxLogCapture silent(Level::none);
    EXPECT_EQ(error.description(), "Tokenizer is unavailable");
    EXPECT_TRUE(silent.messages.empty());
}

TEST(WhisperError, ThrowsAsAnErrorOfThePackage) {
    try {
        throw WhisperError::loadAudioFailed("Resource path does not exist /tmp/missing.wav");
    } catch (const tolvane::Error& error) {
        EXPECT_EQ(error.caseName(), "loadAudioFailed");
        EXPECT_STREQ(error.what(), "Resource path does not exist /tmp/missing.wav");
    }
}

}  // namespace
}  // namespace lyrebox
