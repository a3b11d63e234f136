// The diarization services of the running application: the live factory's
// choice of service, model cache clearing through it, and the offline
// service end to end over the level-coded model set (pre-placed at the
// pinned revision, hub offline).

#include "core/diarization/DiarizationService.hpp"
#include "core/diarization/LiveDiarizationServices.hpp"
#include "core/diarization/MockDiarizationService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/core/StderrCapture.hpp"
#include "tests/support/OfflineDiarizerTestModels.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Constraint = SpeakerDiarizationConstraint;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class LiveDiarizationServicesTest : public ::testing::Test {
protected:
    void TearDown() override {
        installAutomaticDiarizationServiceMaker(nullptr);
        installDiarizationModelCacheClearer(nullptr);
    }
    testing::TempState state_;
};

TEST_F(LiveDiarizationServicesTest, AConstraintGetsANewOfflineServiceBuiltForIt) {
    const auto factory = liveDiarizationServiceFactory();
    for (const auto& constraint : {Constraint::exact(3), Constraint::range(2, std::nullopt),
                                   Constraint::range(std::nullopt, std::nullopt)}) {
        const auto first = std::dynamic_pointer_cast<DiarizationService>(factory.make(constraint));
        const auto second = std::dynamic_pointer_cast<DiarizationService>(factory.make(constraint));
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->explicitSpeakerConstraint(), constraint);
        EXPECT_FALSE(first->isReady());  // nothing is loaded at construction
    }
}

TEST_F(LiveDiarizationServicesTest, NoConstraintGetsTheInstalledMakersServiceOrTheFallback) {
    const auto factory = liveDiarizationServiceFactory();
    const auto fallback = std::dynamic_pointer_cast<DiarizationService>(factory.make(std::nullopt));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->explicitSpeakerConstraint(), std::nullopt);
    EXPECT_EQ(fallback->modelIdentity(), DiarizationService::defaultModelIdentity());

    int made = 0;
    installAutomaticDiarizationServiceMaker([&] {
        ++made;
        return std::make_shared<MockDiarizationService>();
    });
    const auto first = factory.make(std::nullopt);
    const auto second = factory.make(std::nullopt);
    EXPECT_TRUE(std::dynamic_pointer_cast<MockDiarizationService>(first));
    EXPECT_NE(first, second);
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<DiarizationService>(factory.make(Constraint::exact(2))));
}

TEST_F(LiveDiarizationServicesTest, ClearingCachesRemovesTheOfflineModelsThenCallsTheClearer) {
    const fs::path root = state_.root() / "models";
    fs::create_directories(root / "speaker-diarization" / "FBank.mlmodelc");
    std::vector<std::optional<fs::path>> cleared;
    installDiarizationModelCacheClearer([&](const std::optional<fs::path>& directory) {
        EXPECT_FALSE(fs::exists(root / "speaker-diarization"));
        cleared.push_back(directory);
        throw std::runtime_error("busy");  // ignored
    });
    EXPECT_NO_THROW(clearDiarizationModelCaches(root));
    EXPECT_EQ(cleared, (std::vector<std::optional<fs::path>>{root}));
}

TEST(MockDiarizationServiceTest, AnswersAsConfiguredAndRecordsCalls) {
    MockDiarizationService mock;
    EXPECT_EQ(mock.diarize("a.wav", {}), TolvaneDiarizationResult{});
    TolvaneDiarizationResult result;
    result.speakerCount = 1;
    mock.configure(result);
    EXPECT_EQ(mock.diarize("a.wav", Constraint::exact(2), {}), result);
    mock.configure(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_THROW((void)mock.diarize("a.wav", {}), std::runtime_error);
    EXPECT_TRUE(mock.diarizeCalled());
    EXPECT_EQ(mock.receivedSpeakerConstraints(),
              (std::vector<std::optional<Constraint>>{std::nullopt, Constraint::exact(2), std::nullopt}));

    bool reported = false;
    mock.configurePrepareModels(std::make_exception_ptr(std::runtime_error("y")));
    EXPECT_THROW(mock.prepareModels([&](const std::string&) { reported = true; }, {}), std::runtime_error);
    EXPECT_FALSE(mock.isReady());
    mock.configurePrepareModels(nullptr);
    mock.prepareModels([&](const std::string&) { reported = true; }, {});
    EXPECT_TRUE(mock.prepareModelsCalled());
    EXPECT_TRUE(mock.isReady());
    EXPECT_TRUE(mock.hasCachedModels());
    EXPECT_FALSE(reported);
    mock.configureExplicitConstraint(Constraint::exact(4));
    EXPECT_EQ(mock.explicitSpeakerConstraint(), Constraint::exact(4));
}

class DiarizationServiceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("REGISTRY_URL", "http://127.0.0.1:9");  // no hub
        sonarith::ModelHub::setOfflineMode(true);
        models_ = state_.root() / "models";
        testing::writeLevelCodedDiarizerSet(models_ / "speaker-diarization",
                                            std::string(sonarith::revision(sonarith::Repo::diarizer)));
    }
    void TearDown() override { sonarith::ModelHub::setOfflineMode(false); }

    testing::TempState state_;
    fs::path models_;
};

TEST_F(DiarizationServiceEndToEndTest, AnExactCountOverLevelBlocks) {
    const fs::path wav = state_.root() / "three.wav";
    testing::writeWav(wav, testing::levelBlocks({{5, 0.1f}, {5, 0.2f}, {5, 0.1f}}), 16000, 1,
                      testing::WavSampleFormat::float32);
    DiarizationService service(Constraint::exact(2), models_);
    EXPECT_TRUE(service.hasCachedModels());

    testing::StderrCapture capture(state_.root() / "stderr.txt");
    const auto result = service.diarize(wav, std::nullopt, {});
    const std::string errorText = capture.text();
    capture.restore();

    const std::vector<SpeakerSegment> segments = {{"S1", 0, 5000}, {"S2", 5000, 10000}, {"S1", 10000, 15000}};
    EXPECT_EQ(result.segments, segments);
    EXPECT_EQ(result.speakerCount, 2);
    EXPECT_EQ(result.speechMsBySpeaker, (std::map<std::string, std::int64_t>{{"S1", 10000}, {"S2", 5000}}));
    ASSERT_EQ(result.speakerEmbeddings.size(), 2U);
    const auto& first = result.speakerEmbeddings.at("S1");
    const auto& second = result.speakerEmbeddings.at("S2");
    const SpeakerModelIdentity identity{"sonarith-wespeaker-256", "02929cd690fb426c"};
    EXPECT_EQ(first.identity(), identity);
    EXPECT_EQ(second.identity(), identity);
    ASSERT_TRUE(first.cosineDistance(second));
    EXPECT_NEAR(*first.cosineDistance(second), 1.0, 1e-6);
    EXPECT_TRUE(service.isReady());

    EXPECT_EQ(occurrences(errorText, "[Profiling] Segmentation timings: windows=15 "), 1U) << errorText;
    EXPECT_EQ(occurrences(errorText, "[Profiling] Embedding timings: fbankTotal="), 1U) << errorText;
}

}  // namespace
}  // namespace tolvane
