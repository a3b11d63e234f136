#include "core/stt/STTError.hpp"
#include "core/stt/STTTranscribing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tolvane {
namespace {

TEST(STTError, Descriptions) {
    EXPECT_EQ(STTError::engineStartFailed("").description(), "Failed to start speech engine: ");
    EXPECT_EQ(STTError::transcriptionFailed("disk full.").description(), "Transcription failed: disk full.");
    EXPECT_EQ(STTError(STTError::Kind::modelDownloadFailed).description(),
              "Speech model isn't downloaded yet \u2014 check your internet connection and try again.");
    EXPECT_EQ(STTError(STTError::Kind::engineBusy).caseName(), "engineBusy");
    EXPECT_STREQ(STTError(STTError::Kind::timeout).what(), "STT request timed out");

    EXPECT_EQ(STTLiveDictationTranscriptionError::unsupportedEngine(SpeechEnginePreference::whisper).description(),
              "Whisper does not support live dictation partials.");
    EXPECT_EQ(STTLiveDictationTranscriptionError::unsupportedEngine(SpeechEnginePreference::cohere).description(),
              "Cohere does not support live dictation partials.");
    EXPECT_EQ(STTLiveDictationTranscriptionError::unsupportedEngine(SpeechEnginePreference::cohere),
              STTLiveDictationTranscriptionError::unsupportedEngine(SpeechEnginePreference::cohere));
    EXPECT_FALSE(STTLiveDictationTranscriptionError::unsupportedEngine(SpeechEnginePreference::cohere) ==
                 STTLiveDictationTranscriptionError::unsupportedEngine(SpeechEnginePreference::whisper));
}

TEST(STTWarmUpState, EqualityComparesCaseAndPayload) {
    EXPECT_NE(STTWarmUpState::working("Loading"), STTWarmUpState::working("Loading", 0.0));
    EXPECT_EQ(STTWarmUpState::working("Loading", 0.5), STTWarmUpState::working("Loading", 0.5));
    EXPECT_NE(STTWarmUpState::idle(), STTWarmUpState::ready());
    EXPECT_NE(STTWarmUpState::failed("x"), STTWarmUpState::working("x"));
    EXPECT_EQ(STTWarmUpState(), STTWarmUpState::idle());
}

// A provider that records what reaches its virtual members.
class RecordingProvider final : public SpeechEngineRoutedTranscribing, public SpeechEngineSwitching {
public:
    using SpeechEngineRoutedTranscribing::transcribe;

    STTResult transcribe(const std::string& audioPath, STTJobKind, const STTProgressCallback& onProgress,
                         std::stop_token) override {
        plainCalls.push_back({audioPath, static_cast<bool>(onProgress)});
        STTResult result;
        result.text = "plain";
        return result;
    }
    STTResult transcribe(const std::string&, STTJobKind, const SpeechEngineSelection& speechEngine,
                         const STTProgressCallback&, std::stop_token) override {
        STTResult result;
        result.engine = speechEngine.engine;
        return result;
    }

    void setSpeechEngine(SpeechEnginePreference engine, std::stop_token) override {
        events.push_back("switch " + std::string(rawValue(engine)));
    }
    void setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                         std::stop_token stop) override {
        setSpeechEngineAnnouncingPreparation(engine, onProgress, std::move(stop));
    }
    void setParakeetModelVariant(ParakeetModelVariant, const STTStatusCallback&, std::stop_token) override {}
    void setNemotronModelVariant(NemotronModelVariant, const STTStatusCallback&, std::stop_token) override {}

    std::vector<std::pair<std::string, bool>> plainCalls;
    std::vector<std::string> events;
};

TEST(STTTranscribing, CapabilitiesAreDiscoveredAndDefaultsForward) {
    auto provider = std::make_shared<RecordingProvider>();
    std::shared_ptr<STTTranscribing> held = provider;

    EXPECT_EQ(held->transcribe("/a.wav", STTJobKind::fileTranscription, std::stop_token()).text, "plain");
    EXPECT_EQ(provider->plainCalls, (std::vector<std::pair<std::string, bool>>{{"/a.wav", false}}));

    auto routed = std::dynamic_pointer_cast<SpeechEngineRoutedTranscribing>(held);
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->transcribe("/a.wav", STTJobKind::dictation, SpeechEngineSelection(SpeechEnginePreference::cohere, "en"),
                                 {}, std::stop_token())
                  .engine,
              SpeechEnginePreference::cohere);
    EXPECT_FALSE(std::dynamic_pointer_cast<STTLiveDictationTranscribing>(held));

    auto switching = std::dynamic_pointer_cast<SpeechEngineSwitching>(held);
    ASSERT_TRUE(switching);
    switching->setSpeechEngine(
        SpeechEnginePreference::parakeet,
        [&](const std::string& status) { provider->events.push_back("status " + status); }, std::stop_token());
    switching->setSpeechEngine(SpeechEnginePreference::whisper, STTStatusCallback{}, std::stop_token());
    EXPECT_EQ(provider->events,
              (std::vector<std::string>{"status Preparing Parakeet...", "switch parakeet", "switch whisper"}));
}

}  // namespace
}  // namespace tolvane
