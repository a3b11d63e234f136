#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/nemotron/NemotronTestSupport.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using testing::kSamples2240;
using testing::pcmBuffer;
using testmodels::BandCodedSpeech;
using testmodels::NemotronTestModelOptions;

constexpr std::string_view kEncoderProgram = "nemotron_coreml_2240ms/encoder/encoder_int8.mlmodelc/model.mil";

class NemotronLoadingTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        for (std::string_view name : HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }

    fs::path models() const { return state_.root() / "Models"; }
    fs::path folder() const { return models() / "nemotron-streaming" / "2240ms"; }

    // The 2240 ms build offered by `hub` in its folder of the hub repository.
    void publish(FakeHub& hub, const NemotronTestModelOptions& options = {}) {
        hub.putFolder("nemotron_coreml_2240ms", testing::bandCodedFolder(state_, "published", options));
        hub.publish();
    }

    static bool logged(const platform::ScopedLogCapture& log, const std::string& prefix) {
        const auto messages = log.messages();
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& message) { return message.starts_with(prefix); });
    }

    tolvane::testing::TempState state_;
};

TEST_F(NemotronLoadingTests, AnEncoderThatAnswersZerosIsFetchedOnceMoreThenReported) {
    FakeHub hub(state_, std::string(remotePath(Repo::nemotronStreaming2240)));
    publish(hub, {.zeroEncoder = true});
    platform::ScopedLogCapture log;
    StreamingNemotronAsrManager manager;
    try {
        manager.loadModels(StreamingNemotronAsrManager::DownloadRequest{.to = models()});
        ADD_FAILURE() << "expected the probe to fail";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::encoderInstantiationFailed);
        EXPECT_EQ(error.description(),
                  "Encoder ANE program failed to instantiate: Nemotron int8 encoder returned all-zero output on a "
                  "load-time probe \u2014 the ANE program did not instantiate (see CoreML "
                  "ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start failure in issue #739; "
                  "re-download or update the encoder model.");
    }
    EXPECT_TRUE(logged(log, "First load failed: "));
    EXPECT_EQ(hub.fileRequestCount(std::string(kEncoderProgram)), 2U);
    EXPECT_TRUE(fs::exists(folder() / ModelNames::NemotronStreaming::encoderInt8File / "model.mil"));
}

TEST_F(NemotronLoadingTests, OfflineAFailedProbeKeepsTheFolder) {
    FakeHub hub(state_, std::string(remotePath(Repo::nemotronStreaming2240)));
    testmodels::writeNemotronModelSet(folder(), {.zeroEncoder = true});
    ModelHub::setOfflineMode(true);
    StreamingNemotronAsrManager manager;
    try {
        manager.loadModels(StreamingNemotronAsrManager::DownloadRequest{.to = models()});
        ADD_FAILURE() << "expected the probe to fail";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::encoderInstantiationFailed);
    }
    EXPECT_EQ(hub.server.requestCount(), 0U);
    EXPECT_TRUE(fs::exists(folder() / ModelNames::NemotronStreaming::encoderInt8File / "model.mil"));
}

TEST_F(NemotronLoadingTests, TonesBecomeTimedWordsStreamedOrAppendedAtOnce) {
    FakeHub hub(state_, std::string(remotePath(Repo::nemotronStreaming2240)));
    publish(hub);
    BandCodedSpeech speech;
    speech.say("hello", 0.4).say("world", 2.56, 0.4);
    const std::vector<float> samples = speech.render(3 * 16000 + 200);

    StreamingNemotronAsrManager streamed;
    std::vector<double> progress;
    streamed.loadModels(StreamingNemotronAsrManager::DownloadRequest{
        .to = models(), .progressHandler = [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); }});
    EXPECT_FALSE(progress.empty());
    std::vector<std::string> partials;
    streamed.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const std::size_t end = std::min(samples.size(), at + 1600);
        EXPECT_EQ(streamed.process(pcmBuffer(std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                                                samples.begin() + std::ptrdiff_t(end)))),
                  "");
    }
    EXPECT_EQ(streamed.getPartialTranscript(), "hello");
    const auto result = streamed.finishWithTokenTimings();
    EXPECT_EQ(result.text, speech.text());
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));
    ASSERT_EQ(result.timings.size(), 2U);
    const std::vector<double> starts{0.4, 2.56};
    for (std::size_t k = 0; k < 2; ++k) {
        const TokenTiming& timing = result.timings[k];
        EXPECT_NEAR(timing.startTime, starts[k], 1e-9);
        EXPECT_NEAR(timing.endTime - timing.startTime, 0.08, 1e-9);
        const double frames = timing.startTime / 0.08;
        EXPECT_NEAR(frames, std::round(frames), 1e-9);
    }
    EXPECT_EQ(result.timings[0].token, "\xE2\x96\x81hello");

    // The folder is in place now: no second download.
    const std::size_t requests = hub.server.requestCount();
    StreamingNemotronAsrManager appended;
    appended.loadModels(StreamingNemotronAsrManager::DownloadRequest{.to = models()});
    EXPECT_EQ(hub.server.requestCount(), requests);
    appended.appendAudio(pcmBuffer(samples));
    const auto whole = appended.finishWithTokenTimings();
    EXPECT_EQ(whole.text, result.text);
    EXPECT_EQ(whole.timings, result.timings);
}

}  // namespace
}  // namespace sonarith
