// The FSMN detector: the frame decision on scripted probabilities, window
// scoring through generated models, its failures, and the model folder with
// the fake hub on 127.0.0.1.

#include "speech/vad/FsmnVadManager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/vad/FsmnVadTestModels.hpp"
#include "tests/speech/vad/VadTestModels.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::frameLevelSignal;
using Segments = std::vector<FsmnVadSegment>;

// Silence probabilities of runs of speech (0) and silence (1) frames.
struct FrameRun {
    bool speech;
    int frames;
};
std::vector<float> scripted(const std::vector<FrameRun>& runs) {
    std::vector<float> probabilities;
    for (const FrameRun& run : runs) probabilities.insert(probabilities.end(), run.frames, run.speech ? 0.0F : 1.0F);
    return probabilities;
}
constexpr FrameRun speech(int frames) { return {true, frames}; }
constexpr FrameRun silence(int frames) { return {false, frames}; }

TEST(FsmnVadDecision, FramesBecomeSegments) {
    struct Case {
        const char* name;
        std::vector<FrameRun> runs;
        Segments expected;
    };
    const std::vector<Case> cases = {
        {"empty audio", {}, {}},
        // 15 of 20 at frame 14; the 35-frame look-back stops at 0. The window
        // last holds 16 speech frames at frame 103; 80 frames later the
        // segment closes, ending 10 frames after 103.
        {"speech from the first frame", {speech(100), silence(200)}, {{0, 1130}}},
        {"closed at the 80th frame after", {speech(100), silence(84)}, {{0, 1130}}},
        {"one frame short of closing ends with the recording", {speech(100), silence(83)}, {{0, 1830}}},
        {"look-back of 35 frames", {silence(100), speech(100), silence(200)}, {{790, 2130}}},
        {"recording ending in speech", {silence(100), speech(100)}, {{790, 2000}}},
        // After 5 silent frames the sum is 15 while holding: a silent frame
        // (last good frame 43). A speech frame then keeps 15, now not holding:
        // the counter goes back (last good frame 45).
        {"sum of 15 while holding counts silence", {speech(40), silence(205)}, {{0, 530}}},
        {"sum of 15 while not holding resets", {speech(40), silence(5), speech(1), silence(200)}, {{0, 550}}},
        // Cut at frame 6000; speech goes on, so the next segment starts at
        // 6001 − 35 and overlaps by 340 ms.
        {"cut after 60 s", {speech(7000), silence(200)}, {{0, 60000}, {59660, 70130}}},
        {"sparse speech never starts", {speech(14), silence(6), speech(14), silence(100)}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FsmnVadManager::decide(scripted(c.runs)), c.expected) << c.name;
    }
}

// A model around `model` that remembers the shape of input `name` at each call.
std::shared_ptr<platform::MLModel> recording(std::shared_ptr<platform::MLModel> model, const std::string& name,
                                             std::vector<std::vector<std::int64_t>>& shapes,
                                             std::vector<float>* firstValues = nullptr) {
    auto description = model->modelDescription();
    return platform::MLModel::makeFunctionModel(
        std::move(description), [model, name, &shapes, firstValues](const platform::MLFeatureProvider& input,
                                                                    platform::MLState*) {
            const auto array = input.featureValue(name)->multiArrayValue();
            shapes.push_back(array->shape());
            if (firstValues != nullptr) firstValues->push_back(static_cast<float>(array->value(0)));
            const auto output = model->prediction(input);
            testing::ModelOutputs outputs;
            for (const auto& feature : output->featureNames()) outputs[feature] = *output->featureValue(feature);
            return outputs;
        });
}

class FsmnVadTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");  // log texts in the clear
        folder_ = state_.root() / "bundles";
        testing::writeFsmnModelFolder(folder_);
    }

    FsmnVadModels models() { return FsmnVadModels::load(folder_); }

    template <typename Call>
    std::string failure(Call call) {
        try {
            call();
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            return error.description();
        }
        return "no failure";
    }

    tolvane::testing::TempState state_;
    fs::path folder_;
};

TEST_F(FsmnVadTest, LongRecordingIsScoredInOverlappingWindowsWithoutRepeatedFrames) {
    auto loaded = models();
    std::vector<std::vector<std::int64_t>> waveforms;
    std::vector<float> windowStarts;
    std::vector<std::vector<std::int64_t>> feats;
    loaded.preprocessor = recording(loaded.preprocessor, "waveform", waveforms, &windowStarts);
    loaded.scorer = recording(loaded.scorer, "feats", feats);
    FsmnVadManager vad(loaded);

    // 40 s, every frame with its own level: frame k has level (k mod 1000) / 1000.
    std::vector<float> levels(4000);
    for (std::size_t k = 0; k < levels.size(); ++k) levels[k] = static_cast<float>(k % 1000) / 1000.0F;
    const auto probabilities = vad.silenceProbabilities(frameLevelSignal(levels));

    ASSERT_EQ(probabilities.size(), levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k) {
        ASSERT_NEAR(probabilities[k], 1.0F - levels[k], 1e-4) << "frame " << k;
    }
    // 3,052 frames, then the rest from 2 frames before the first window's end.
    EXPECT_EQ(waveforms, (std::vector<std::vector<std::int64_t>>{{1, 488'320}, {1, 640'000 - 488'000}}));
    ASSERT_EQ(windowStarts.size(), 2U);
    EXPECT_NEAR(windowStarts[1], levels[3050] * 32768.0F, 1e-2);
    EXPECT_EQ(feats, (std::vector<std::vector<std::int64_t>>{{1, 3072, 400}, {1, 1024, 400}}));
}

TEST_F(FsmnVadTest, ScorerSeesOnlyTheFourFrameCounts) {
    auto loaded = models();
    std::vector<std::vector<std::int64_t>> feats;
    loaded.scorer = recording(loaded.scorer, "feats", feats);
    FsmnVadManager vad(loaded);
    const std::vector<std::pair<std::size_t, std::int64_t>> cases = {
        {1, 512}, {512, 512}, {513, 1024}, {1024, 1024}, {2000, 2048}, {3052, 3072}};
    for (const auto& [frames, bucket] : cases) {
        feats.clear();
        EXPECT_EQ(vad.silenceProbabilities(frameLevelSignal(std::vector<float>(frames, 0.5F))).size(), frames);
        EXPECT_EQ(feats, (std::vector<std::vector<std::int64_t>>{{1, bucket, 400}})) << frames << " frames";
    }
    feats.clear();
    EXPECT_TRUE(vad.detect(std::vector<float>{}).empty());
    EXPECT_TRUE(feats.empty());
}

TEST_F(FsmnVadTest, DetectsSpeechInSamplesAndFiles) {
    FsmnVadManager vad(models());
    std::vector<float> levels(100, 0.0F);
    levels.insert(levels.end(), 100, 0.9F);
    levels.insert(levels.end(), 200, 0.0F);
    const auto samples = frameLevelSignal(levels);
    EXPECT_EQ(vad.detect(samples), (Segments{{790, 2130}}));

    const fs::path file = state_.root() / "clip.wav";
    tolvane::testing::writeWav(file, samples, 16000, 1, tolvane::testing::WavSampleFormat::float32);
    EXPECT_EQ(vad.detect(file), (Segments{{790, 2130}}));
}

TEST_F(FsmnVadTest, MissingModelsAndOutputsFail) {
    EXPECT_EQ(failure([&] { (void)FsmnVadModels::load(state_.root() / "empty"); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
    fs::remove_all(folder_ / std::string(ModelNames::FsmnVad::scorerFile));
    EXPECT_EQ(failure([&] { (void)FsmnVadModels::load(folder_); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    testing::writeFsmnScorerBundle(folder_ / std::string(ModelNames::FsmnVad::scorerFile));

    const auto drop = [](const char* name) { return [name](testing::ModelOutputs& outputs) { outputs.erase(name); }; };
    const auto audio = frameLevelSignal(std::vector<float>(50, 0.5F));
    auto withoutFeatures = models();
    withoutFeatures.preprocessor = testing::wrappedModel(withoutFeatures.preprocessor, drop("features"));
    EXPECT_EQ(failure([&] { (void)FsmnVadManager(withoutFeatures).detect(audio); }),
              "ASR processing failed: FSMN-VAD preprocessor produced no `features`");
    auto withoutScores = models();
    withoutScores.scorer = testing::wrappedModel(withoutScores.scorer, drop("scores"));
    EXPECT_EQ(failure([&] { (void)FsmnVadManager(withoutScores).detect(audio); }),
              "ASR processing failed: FSMN-VAD scorer produced no `scores`");
}

TEST_F(FsmnVadTest, OutputsOfTheWrongSizeFailWithoutReadingPastThem) {
    const auto audio = frameLevelSignal(std::vector<float>(3052, 0.5F));

    // A front end of 40-sample frames gives 4 × 3,052 frames for one window.
    auto tooManyFrames = models();
    testing::writeFsmnPreprocessorBundle(state_.root() / "fine" / "pre.mlmodelc", 40);
    tooManyFrames.preprocessor = platform::MLModel::load(state_.root() / "fine" / "pre.mlmodelc");
    EXPECT_EQ(failure([&] { (void)FsmnVadManager(tooManyFrames).detect(audio); }),
              "ASR processing failed: FSMN-VAD preprocessor produced 12208 frames; at most 3072 fit");

    const auto scoresOf = [](std::vector<std::int64_t> shape) {
        return [shape](testing::ModelOutputs& outputs) {
            outputs["scores"] = platform::MLFeatureValue::fromMultiArray(
                std::make_shared<platform::MLMultiArray>(shape, platform::MLMultiArrayDataType::float32));
        };
    };
    for (const auto& shape : std::vector<std::vector<std::int64_t>>{{1, 3000, 2}, {1, 3072, 0}, {3072, 2}}) {
        auto shortScores = models();
        shortScores.scorer = testing::wrappedModel(shortScores.scorer, scoresOf(shape));
        EXPECT_EQ(failure([&] { (void)FsmnVadManager(shortScores).detect(audio); }),
                  "ASR processing failed: FSMN-VAD scorer produced too few scores")
            << shape.size() << "-d scores";
    }
}

TEST_F(FsmnVadTest, FrontEndGivingTooFewFramesEndsTheRecording) {
    // Two frames per window would send the next window back to sample 0.
    auto stuck = models();
    stuck.preprocessor = testing::wrappedModel(stuck.preprocessor, [](testing::ModelOutputs& outputs) {
        outputs["features"] = platform::MLFeatureValue::fromMultiArray(std::make_shared<platform::MLMultiArray>(
            std::vector<std::int64_t>{1, 2, 400}, platform::MLMultiArrayDataType::float32));
    });
    FsmnVadManager vad(stuck);
    EXPECT_EQ(vad.silenceProbabilities(std::vector<float>(640'000, 0.0F)), (std::vector<float>{1.0F, 1.0F}));
}

TEST_F(FsmnVadTest, PackageOnlyModelFailsWithTheRuntimeError) {
    const fs::path package = folder_ / (std::string(ModelNames::FsmnVad::preprocessor) + ".mlpackage");
    fs::remove_all(folder_ / std::string(ModelNames::FsmnVad::preprocessorFile));
    fs::create_directories(package);
    testing::writeText(package / "Manifest.json", "{}");
    try {
        (void)FsmnVadModels::load(folder_);
        FAIL() << "loaded a package";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::compilationUnavailable);
        EXPECT_THAT(error.description(), ::testing::HasSubstr("FsmnVadPreprocessor.mlpackage"));
    }
}

std::vector<std::string> infoMessages(const platform::ScopedLogCapture& capture) {
    std::vector<std::string> found;
    for (const auto& record : capture.records()) {
        if (record.category == "FsmnVadModels" && record.level == platform::LogLevel::info) found.push_back(record.message);
    }
    return found;
}

TEST_F(FsmnVadTest, ModelsComeFromTheHubIntoTheModelsFolder) {
    testing::FakeHub hub(state_, std::string(rawValue(Repo::fsmnVad)));
    hub.putFolder(std::string(ModelNames::FsmnVad::preprocessorFile), folder_ / std::string(ModelNames::FsmnVad::preprocessorFile));
    hub.putFolder(std::string(ModelNames::FsmnVad::scorerFile), folder_ / std::string(ModelNames::FsmnVad::scorerFile));
    hub.publish();
    const fs::path modelFolder = defaultModelsDirectory(Repo::fsmnVad);
    EXPECT_EQ(modelFolder.filename(), "fsmn-vad");
    platform::ScopedLogCapture capture;

    const auto vad = FsmnVadManager::load();
    EXPECT_TRUE(FsmnVadModels::modelsExist(modelFolder));
    EXPECT_EQ(vad->models().preprocessor->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(vad->models().scorer->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_THAT(infoMessages(capture), ::testing::ElementsAre("Downloading FSMN-VAD models from HuggingFace...",
                                                              "Loaded FSMN-VAD models"));
    const std::size_t requests = hub.fileRequestCount();
    EXPECT_GT(requests, 0U);

    // Present now: no request.
    capture.clear();
    EXPECT_EQ(FsmnVadModels::download(), modelFolder);
    EXPECT_THAT(infoMessages(capture),
                ::testing::ElementsAre("FSMN-VAD models already present at: " + modelFolder.string()));
    EXPECT_EQ(hub.fileRequestCount(), requests);

    // Forced: the folder goes first, then the repository comes again.
    testing::writeText(modelFolder / "stray.txt", "left over");
    EXPECT_EQ(FsmnVadModels::download(true), modelFolder);
    EXPECT_FALSE(fs::exists(modelFolder / "stray.txt"));
    EXPECT_TRUE(FsmnVadModels::modelsExist(modelFolder));
    EXPECT_GT(hub.fileRequestCount(), requests);
}

}  // namespace
}  // namespace sonarith
