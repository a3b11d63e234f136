#include "speech/core/ASRError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sonarith {
namespace {

TEST(ASRErrorTests, Descriptions) {
    const std::runtime_error inner("disk gone");
    const std::vector<std::pair<ASRError, std::string>> cases{
        {ASRError::processingFailed("x"), "ASR processing failed: x"},
        {ASRError::unsupportedPlatform("Needs more."), "Needs more."},
        {ASRError::streamingConversionFailed(inner), "Streaming audio conversion failed: disk gone"},
        {ASRError::fileAccessFailed("/tmp/a b.wav", inner), "Failed to access audio file at /tmp/a b.wav: disk gone"},
        {ASRError::encoderInstantiationFailed("m"), "Encoder ANE program failed to instantiate: m"},
        {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
    EXPECT_EQ(ASRError::processingFailed("x").caseName(), "processingFailed");
    EXPECT_EQ(ASRError::processingFailed("x"), ASRError::processingFailed("x"));
    EXPECT_FALSE(ASRError::processingFailed("x") == ASRError::processingFailed("y"));
}

}  // namespace
}  // namespace sonarith
