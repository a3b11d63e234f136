#include "core/capture/AudioCaptureProblem.hpp"
#include "core/capture/AudioProcessorError.hpp"
#include "core/capture/AudioSource.hpp"

#include <gtest/gtest.h>

namespace {

using tolvane::AudioCaptureProblem;
using tolvane::AudioProcessorError;
using tolvane::AudioSource;

TEST(AudioProcessorErrorTest, DescribesEveryCase) {
    const struct {
        AudioProcessorError error;
        const char* caseName;
        const char* description;
    } cases[] = {
        {AudioProcessorError::recordingFailed("disk full"), "recordingFailed", "Recording failed: disk full"},
        {AudioProcessorError::conversionFailed("bad data"), "conversionFailed", "Audio conversion failed: bad data"},
        {AudioProcessorError::unsupportedFormat("txt"), "unsupportedFormat", "Unsupported audio format: txt"},
        {AudioProcessorError::fileTooLarge("3 GB"), "fileTooLarge", "File too large: 3 GB"},
        {AudioProcessorError::inputUnavailable(AudioCaptureProblem::engineStartFailed), "inputUnavailable",
         "Microphone failed to start. Try again."},
        {AudioProcessorError::inputUnavailable(AudioCaptureProblem::noInputBuffers), "inputUnavailable",
         "No microphone input detected. Check your input device and try again."},
        {AudioProcessorError::inputUnavailable(AudioCaptureProblem::silentInput), "inputUnavailable",
         "No microphone signal detected. Check your input device and try again."},
        {AudioProcessorError::microphonePermissionDenied(), "microphonePermissionDenied",
         "Microphone permission denied"},
        {AudioProcessorError::microphoneNotAvailable(), "microphoneNotAvailable", "No microphone available"},
        {AudioProcessorError::insufficientSamples(), "insufficientSamples", "Recording too short"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.caseName(), c.caseName);
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.typeName(), "AudioProcessorError");
    }
    EXPECT_EQ(AudioProcessorError::conversionFailed("a"), AudioProcessorError::conversionFailed("a"));
    EXPECT_FALSE(AudioProcessorError::conversionFailed("a") == AudioProcessorError::unsupportedFormat("a"));
    EXPECT_FALSE(AudioProcessorError::inputUnavailable(AudioCaptureProblem::silentInput) ==
                 AudioProcessorError::inputUnavailable(AudioCaptureProblem::noInputBuffers));
}

TEST(AudioCaptureProblemTest, RawValuesMatchExactly) {
    EXPECT_EQ(tolvane::fromRaw<AudioCaptureProblem>("silent_input"), AudioCaptureProblem::silentInput);
    EXPECT_EQ(tolvane::rawValue(AudioCaptureProblem::engineStartFailed), "engine_start_failed");
    EXPECT_EQ(tolvane::fromRaw<AudioCaptureProblem>("SILENT_INPUT"), std::nullopt);
    EXPECT_EQ(tolvane::fromRaw<AudioCaptureProblem>("silentInput"), std::nullopt);
}

TEST(AudioSourceTest, RawValuesLabelsAndCaptureTracks) {
    EXPECT_EQ(tolvane::fromRaw<AudioSource>("microphone"), AudioSource::microphone);
    EXPECT_EQ(tolvane::fromRaw<AudioSource>("system"), AudioSource::system);
    EXPECT_EQ(tolvane::rawValue(AudioSource::system), "system");
    EXPECT_EQ(tolvane::displayLabel(AudioSource::microphone), "Me");
    EXPECT_EQ(tolvane::displayLabel(AudioSource::system), "Others");
    EXPECT_TRUE(tolvane::isMeetingCaptureTrack("microphone"));
    EXPECT_TRUE(tolvane::isMeetingCaptureTrack("system"));
    for (const char* text : {"Microphone", " system", "System", "system ", "", "speaker_0"}) {
        EXPECT_EQ(tolvane::fromRaw<AudioSource>(text), std::nullopt) << '"' << text << '"';
        EXPECT_FALSE(tolvane::isMeetingCaptureTrack(text)) << '"' << text << '"';
    }
}

}  // namespace
