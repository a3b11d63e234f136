// The chunked diarizer and its parts over the level-coded stand-in models
// (ChunkedDiarizerTestModels.hpp): recordings are stretches of levels, and
// each level is one voice.

#include "speech/diarization/offline/DiarizerManager.hpp"
#include "speech/diarization/offline/DiarizerModels.hpp"
#include "speech/diarization/offline/EmbeddingExtractor.hpp"
#include "speech/diarization/offline/SegmentationProcessor.hpp"

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/DiarizerError.hpp"
#include "tests/speech/diarization/ChunkedDiarizerTestModels.hpp"
#include "tests/speech/diarization/SpeakerTestSupport.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::append;
using testing::ModelOutputs;
using testing::values;

constexpr std::size_t samplesPerSecond = 16000;
constexpr std::size_t samplesPerFrame = testing::frameSamples;

template <typename Call>
std::string diarizerFailure(Call call) {
    try {
        call();
    } catch (const DiarizerError& error) {
        return error.description();
    }
    return "no failure";
}

float embeddingNorm(const std::vector<float>& v) {
    return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f));
}

class ChunkedDiarizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        folder_ = state_.root() / "bundles";
        testing::writeDiarizerBundles(folder_);
        models_ = DiarizerModels::load(folder_ / std::string(ModelNames::Diarizer::segmentationFile),
                                       folder_ / std::string(ModelNames::Diarizer::embeddingFile));
    }

    // A model that records the inputs it gets, then runs `model`.
    std::shared_ptr<platform::MLModel> recording(const std::shared_ptr<platform::MLModel>& model,
                                                 const std::string& input, std::vector<std::vector<float>>& seen) {
        return testing::functionModel(model, [model, input, &seen](const platform::MLFeatureProvider& features) {
            seen.push_back(values(features, input));
            return testing::predict(*model, features);
        });
    }

    DiarizerManager ready(DiarizerConfig config = {}) {
        DiarizerManager manager(config);
        manager.initialize(models_);
        return manager;
    }

    tolvane::testing::TempState state_;
    fs::path folder_;
    DiarizerModels models_;
};

// MARK: - Models

TEST_F(ChunkedDiarizerTest, DefaultConfigurationFollowsCI) {
    const struct {
        std::optional<std::string> ci;
        platform::MLComputeUnits expected;
    } rows[] = {
        {"true", platform::MLComputeUnits::cpuAndNeuralEngine},
        {"", platform::MLComputeUnits::cpuAndNeuralEngine},
        {std::nullopt, platform::MLComputeUnits::all},
    };
    for (const auto& row : rows) {
        state_.setEnv("CI", row.ci);
        const auto configuration = DiarizerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, row.expected) << row.ci.value_or("unset");
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

TEST_F(ChunkedDiarizerTest, HubStepGetsTheParentOfTheRepositoryFolder) {
    std::vector<fs::path> roots;
    std::vector<platform::MLComputeUnits> units;
    std::map<std::string, std::shared_ptr<platform::MLModel>> answer = {
        {std::string(ModelNames::Diarizer::segmentationFile), models_.segmentationModel},
        {std::string(ModelNames::Diarizer::embeddingFile), models_.embeddingModel},
    };
    const DiarizerModels::HubLoader seam = [&](const fs::path& root, platform::MLComputeUnits computeUnits,
                                               const DownloadProgressHandler&, std::stop_token) {
        roots.push_back(root);
        units.push_back(computeUnits);
        return answer;
    };
    state_.setEnv("CI", std::nullopt);
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization");
    const auto loaded = DiarizerModels::load(std::nullopt, {.hubLoader = seam});
    EXPECT_EQ(loaded.segmentationModel, models_.segmentationModel);
    EXPECT_GE(loaded.compilationDuration, 0);
    platform::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::MLComputeUnits::cpuOnly;
    (void)DiarizerModels::download({.to = fs::path("/a/b"), .configuration = cpuOnly, .hubLoader = seam});
    EXPECT_THAT(roots, ElementsAre(DiarizerModels::defaultModelsDirectory().parent_path(), fs::path("/a")));
    EXPECT_THAT(units, ElementsAre(platform::MLComputeUnits::all, platform::MLComputeUnits::cpuOnly));

    answer.erase(std::string(ModelNames::Diarizer::embeddingFile));
    EXPECT_EQ(diarizerFailure([&] { (void)DiarizerModels::downloadIfNeeded({.hubLoader = seam}); }),
              "Failed to download required models.");
}

TEST_F(ChunkedDiarizerTest, HubDownloadStoresTheModelsBesideTheGivenFolder) {
    testing::FakeHub hub(state_, std::string(rawValue(Repo::diarizer)), std::string(kDiarizerPinnedRevision));
    for (const auto& name : DiarizerModels::requiredModelNames()) hub.putFolder(name, folder_ / name);
    hub.publish();
    testing::CategoryLog log("DiarizerModels", false);

    const fs::path given = state_.root() / "a" / "b";
    const auto downloaded = DiarizerModels::download({.to = given});
    EXPECT_TRUE(fs::exists(state_.root() / "a" / "speaker-diarization" /
                           std::string(ModelNames::Diarizer::embeddingFile) / "model.mil"));
    EXPECT_FALSE(fs::exists(given));
    EXPECT_THAT(log.all(), ElementsAre("Checking for diarizer models..."));
    ASSERT_NE(downloaded.embeddingModel, nullptr);
    EXPECT_GT(hub.fileRequestCount(), 0u);

    // The models work: a voice over the whole window is one speaker.
    DiarizerManager manager;
    manager.initialize(downloaded);
    EXPECT_EQ(manager.extractSpeakerEmbedding(testing::voice(0.1f, 10 * samplesPerSecond)),
              ready().extractSpeakerEmbedding(testing::voice(0.1f, 10 * samplesPerSecond)));

    const std::size_t requests = hub.fileRequestCount();
    (void)DiarizerModels::downloadIfNeeded({.to = given});
    EXPECT_EQ(hub.fileRequestCount(), requests);  // nothing missing, nothing fetched
}

TEST_F(ChunkedDiarizerTest, LocalLoadFailsOnAMissingSegmentationModel) {
    EXPECT_THROW((void)DiarizerModels::load(folder_ / "missing.mlmodelc",
                                            folder_ / std::string(ModelNames::Diarizer::embeddingFile)),
                 platform::MLModelError);
}

// MARK: - Segmentation

TEST_F(ChunkedDiarizerTest, SegmentationInputIsCutOrZeroPadded) {
    std::vector<std::vector<float>> seen;
    const auto model = recording(models_.segmentationModel, "audio", seen);
    const SegmentationProcessor processor;
    const auto result = processor.getSegments(std::vector<float>(1000, 0.5f), *model, 160000);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].size(), 160000u);
    EXPECT_EQ(std::count(seen[0].begin(), seen[0].begin() + 1000, 0.5f), 1000);
    EXPECT_EQ(std::count(seen[0].begin() + 1000, seen[0].end(), 0.0f), 159000);
    ASSERT_EQ(result.segments.size(), 1u);
    ASSERT_EQ(result.segments[0].size(), testing::segmentationFrames);
    EXPECT_NE(result.output, nullptr);

    std::vector<float> longChunk(170000, 0.25f);
    longChunk[160000] = 9;
    (void)processor.getSegments(longChunk, *model, 160000);
    EXPECT_EQ(seen[1], std::vector<float>(160000, 0.25f));
}

TEST_F(ChunkedDiarizerTest, PowersetClassesTiesAndOutsideTheTable) {
    const auto scores = [&](std::vector<std::int64_t> shape, std::vector<float> values) {
        return testing::functionModel(models_.segmentationModel, [=](const platform::MLFeatureProvider&) {
            return ModelOutputs{{"segments", testing::floatArray(shape, values)}};
        });
    };
    const SegmentationProcessor processor;
    const auto result = processor.getSegments({}, *scores({1, 4, 7}, {
                                                                         9, 1, 1, 1, 1, 1, 1,  // class 0
                                                                         0, 0, 0, 0, 0, 3, 0,  // class 5
                                                                         0, 0, 0, 0, 0, 0, 3,  // class 6
                                                                         0, 5, 0, 0, 5, 0, 0,  // 1 and 4 tie
                                                                     }),
                                              160000);
    EXPECT_THAT(result.segments[0], ElementsAre(ElementsAre(0, 0, 0), ElementsAre(1, 0, 1), ElementsAre(0, 1, 1),
                                                ElementsAre(1, 0, 0)));

    testing::CategoryLog log("Segmentation", false);
    const auto wide = processor.getSegments({}, *scores({1, 3, 8}, {0, 0, 0, 0, 0, 0, 0, 7,   //
                                                                    0, 0, 0, 0, 0, 0, 0, 7,   //
                                                                    0, 0, 4, 0, 0, 0, 0, 1}),
                                            160000);
    EXPECT_THAT(wide.segments[0], ElementsAre(ElementsAre(0, 0, 0), ElementsAre(0, 0, 0), ElementsAre(0, 1, 0)));
    EXPECT_EQ(log.all().size(), 1u);

    const auto noFrames = processor.getSegments({}, *scores({1, 0, 7}, {}), 160000);
    EXPECT_TRUE(noFrames.segments[0].empty());
    DiarizerModels frameless = models_;
    frameless.segmentationModel = scores({1, 0, 7}, {});
    DiarizerManager manager;
    manager.initialize(frameless);
    EXPECT_TRUE(manager.performCompleteDiarization(testing::voice(0.1f, 12 * samplesPerSecond)).segments.empty());

    const auto silent = testing::functionModel(models_.segmentationModel, [](const platform::MLFeatureProvider&) {
        return ModelOutputs{{"other", testing::floatArray({1}, {0})}};
    });
    EXPECT_EQ(diarizerFailure([&] { (void)processor.getSegments({}, *silent, 160000); }),
              "Processing failed: Missing segments output from segmentation model");
}

// MARK: - Embedding extraction

TEST_F(ChunkedDiarizerTest, ExtractorThresholdsAndEmptyMasks) {
    std::vector<std::vector<float>> seen;
    const EmbeddingExtractor extractor(recording(models_.embeddingModel, "mask", seen));
    const auto audio = testing::voice(0.2f, 10 * samplesPerSecond);
    EXPECT_TRUE(extractor.getEmbeddings(audio, {}, 10).empty());

    std::vector<float> exactly(testing::segmentationFrames, 0.0f);
    std::fill_n(exactly.begin(), 40, 0.25f);  // sums to 10 exactly
    std::vector<float> below = exactly;
    below[0] = 0.24f;
    const auto embeddings = extractor.getEmbeddings(audio, {below, exactly}, 10);
    ASSERT_EQ(embeddings.size(), 2u);
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 0.0f));
    EXPECT_GT(embeddingNorm(embeddings[1]), 1.0f);
    EXPECT_EQ(seen.size(), 1u);  // the mask below the threshold never reached the model
}

TEST_F(ChunkedDiarizerTest, ShortAudioIsTiledAndMasksRepeatTheCoveredFrames) {
    std::vector<std::vector<float>> waveforms;
    std::vector<std::vector<float>> masks;
    const auto model = testing::functionModel(models_.embeddingModel, [&](const platform::MLFeatureProvider& input) {
        waveforms.push_back(values(input, "waveform"));
        masks.push_back(values(input, "mask"));
        return testing::predict(*models_.embeddingModel, input);
    });
    const EmbeddingExtractor extractor(model);

    std::vector<float> clip(40000);
    std::iota(clip.begin(), clip.end(), 1.0f);
    std::vector<float> mask(testing::segmentationFrames);
    std::iota(mask.begin(), mask.end(), 1.0f);
    (void)extractor.getEmbeddings(clip, {mask}, 10);
    ASSERT_EQ(waveforms.size(), 1u);
    for (std::size_t i = 0; i < 160000; ++i) ASSERT_EQ(waveforms[0][i], clip[i % 40000]) << i;
    EXPECT_EQ(std::count(waveforms[0].begin() + 160000, waveforms[0].end(), 0.0f), 320000);
    for (std::size_t f = 0; f < testing::segmentationFrames; ++f) ASSERT_EQ(masks[0][f], mask[f % 147]) << f;
    EXPECT_EQ(std::count(masks[0].begin() + 589, masks[0].end(), 0.0f), 2 * 589);

    (void)extractor.getEmbeddings({}, {mask}, 10);  // no audio: silent waveform, no mask frame covered
    EXPECT_EQ(waveforms[1], std::vector<float>(480000, 0.0f));
    EXPECT_EQ(masks[1], std::vector<float>(3 * 589, 0.0f));

    (void)extractor.getEmbeddings(testing::voice(0.1f, 160000), {mask}, 10);  // a full window: no repetition
    EXPECT_TRUE(std::equal(mask.begin(), mask.end(), masks[2].begin()));
}

TEST_F(ChunkedDiarizerTest, LongClipsAndMissingOutputs) {
    const EmbeddingExtractor extractor(models_.embeddingModel);
    const std::vector<float> ones(testing::segmentationFrames, 1.0f);
    auto clip = testing::voice(0.3f, 10 * samplesPerSecond);
    append(clip, 0.5f, 30 * samplesPerSecond);  // 40 s: only the first 10 s count
    EXPECT_EQ(extractor.getEmbeddings(clip, {ones}, 10),
              extractor.getEmbeddings(testing::voice(0.3f, 10 * samplesPerSecond), {ones}, 10));

    const EmbeddingExtractor empty(testing::functionModel(models_.embeddingModel, [](const platform::MLFeatureProvider&) {
        return ModelOutputs{};
    }));
    EXPECT_EQ(empty.getEmbeddings(clip, {ones, ones}, 10),
              (std::vector<std::vector<float>>(2, std::vector<float>(256, 0.0f))));
}

// MARK: - Pipeline

TEST_F(ChunkedDiarizerTest, WithoutModelsNothingRuns) {
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    const std::string expected = "Diarization system not initialized. Call initialize() first.";
    EXPECT_EQ(
        diarizerFailure([&] { (void)manager.performCompleteDiarization(testing::voice(0.1f, samplesPerSecond)); }),
        expected);
    EXPECT_EQ(diarizerFailure([&] { (void)manager.extractSpeakerEmbedding(testing::voice(0.1f, samplesPerSecond)); }),
              expected);

    manager.initialize(models_);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.speakerManager().speakerThreshold, DiarizerConfig{}.clusteringThreshold * 1.2f);
    EXPECT_EQ(manager.speakerManager().embeddingThreshold, DiarizerConfig{}.clusteringThreshold * 0.8f);
    (void)manager.performCompleteDiarization(testing::voice(0.1f, 3 * samplesPerSecond));
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.segmentationModel(), nullptr);
    EXPECT_EQ(manager.speakerManager().speakerCount(), 1u);  // the database stays
    EXPECT_EQ(
        diarizerFailure([&] { (void)manager.performCompleteDiarization(testing::voice(0.1f, samplesPerSecond)); }),
        expected);
}

TEST_F(ChunkedDiarizerTest, ChunksProgressAndOffsets) {
    std::vector<std::vector<float>> seen;
    DiarizerModels watched = models_;
    watched.segmentationModel = recording(models_.segmentationModel, "audio", seen);
    DiarizerManager manager;
    manager.initialize(watched);

    const auto recordingAudio = testing::voice(0.1f, 25 * samplesPerSecond);
    std::vector<double> progress;
    const auto result = manager.performCompleteDiarization(
        recordingAudio, {.progressHandler = [&](double fraction) { progress.push_back(fraction); }});
    EXPECT_THAT(progress, ElementsAre(0.4, 0.8, 1.0, 1.0));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::count(seen[2].begin(), seen[2].begin() + 5 * samplesPerSecond, 0.0f), 0);
    EXPECT_EQ(std::count(seen[2].begin() + 5 * samplesPerSecond, seen[2].end(), 0.0f),
              static_cast<long>(5 * samplesPerSecond));

    ASSERT_EQ(result.segments.size(), 3u);  // one voice, one ID across the chunks
    const double chunkEnd = 589 * DiarizerManager::frameStep;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.segments[i].speakerId, "1");
        EXPECT_FLOAT_EQ(result.segments[i].startTimeSeconds, static_cast<float>(10 * i));
    }
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, static_cast<float>(chunkEnd));  // active through the last frame
    EXPECT_FLOAT_EQ(result.segments[2].endTimeSeconds, static_cast<float>(20 + 296 * DiarizerManager::frameStep));
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);

    const auto shifted = ready().performCompleteDiarization(recordingAudio, {.atTime = 100});
    ASSERT_EQ(shifted.segments.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(shifted.segments[i].startTimeSeconds, result.segments[i].startTimeSeconds + 100);
        EXPECT_FLOAT_EQ(shifted.segments[i].endTimeSeconds, result.segments[i].endTimeSeconds + 100);
    }

    progress.clear();
    EXPECT_TRUE(manager.performCompleteDiarization({}, {.progressHandler = [&](double f) { progress.push_back(f); }})
                    .segments.empty());
    EXPECT_THAT(progress, ElementsAre(1.0));
}

TEST_F(ChunkedDiarizerTest, OneRunInALaterChunk) {
    std::vector<float> audio;
    append(audio, 0, 20 * samplesPerSecond + 100 * samplesPerFrame);
    append(audio, 0.1f, 60 * samplesPerFrame);
    append(audio, 0, 30 * samplesPerSecond - audio.size());
    auto manager = ready();
    const auto result = manager.performCompleteDiarization(audio);
    ASSERT_EQ(result.segments.size(), 1u);
    const auto& segment = result.segments[0];
    EXPECT_EQ(segment.speakerId, "1");
    EXPECT_FLOAT_EQ(segment.startTimeSeconds, 21.6875f);
    EXPECT_FLOAT_EQ(segment.endTimeSeconds, 22.7f);
    EXPECT_FLOAT_EQ(segment.qualityScore, std::min(embeddingNorm(segment.embedding) / 10, 1.0f));
    EXPECT_GT(embeddingNorm(segment.embedding), 1.5f);  // the model's embedding, not normalised
}

TEST_F(ChunkedDiarizerTest, ActivityAndRunLengthRules) {
    DiarizerConfig config;
    config.minSpeechDuration = 0.1f;
    std::vector<float> audio;
    append(audio, 0.1f, 10 * samplesPerFrame);  // chunk 0: exactly minActiveFramesCount frames
    append(audio, 0, 10 * samplesPerSecond - audio.size());
    append(audio, 0.2f, 11 * samplesPerFrame);  // chunk 1: one more
    append(audio, 0, 20 * samplesPerSecond - audio.size());
    auto manager = ready(config);
    auto result = manager.performCompleteDiarization(audio);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "1");
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 10);
    EXPECT_EQ(manager.speakerManager().speakerCount(), 1u);

    // Runs under a second (60 frames) give no segment, but count towards the
    // activity in the quality score.
    audio.clear();
    append(audio, 0.1f, 70 * samplesPerFrame);
    append(audio, 0, 20 * samplesPerFrame);
    append(audio, 0.1f, 59 * samplesPerFrame);
    auto plain = ready();
    result = plain.performCompleteDiarization(audio);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, static_cast<float>(70 * DiarizerManager::frameStep));
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore,
                    129.0f / 70.0f * std::min(embeddingNorm(result.segments[0].embedding) / 10, 1.0f));
}

TEST_F(ChunkedDiarizerTest, TwoCallsShareTheSpeakerDatabase) {
    auto manager = ready();
    const auto first = manager.performCompleteDiarization(testing::voice(0.1f, 3 * samplesPerSecond));
    ASSERT_EQ(first.segments.size(), 1u);
    EXPECT_EQ(first.segments[0].speakerId, "1");

    std::vector<float> audio;
    append(audio, 0.2f, 1800 * 16);  // 28800 samples: frames 0 .. 106
    append(audio, 0.1f, 1800 * 16);
    const auto second = manager.performCompleteDiarization(audio);
    ASSERT_EQ(second.segments.size(), 2u);
    EXPECT_EQ(second.segments[0].speakerId, "2");
    EXPECT_EQ(second.segments[1].speakerId, "1");
    EXPECT_LT(second.segments[0].startTimeSeconds, second.segments[1].startTimeSeconds);
}

TEST_F(ChunkedDiarizerTest, DebugModeListsTheDatabaseAndTimings) {
    DiarizerConfig config;
    config.debugMode = true;
    auto manager = ready(config);
    std::vector<float> enrolled(256, 0.0f);
    enrolled[255] = 1;
    manager.initializeKnownSpeakers({Speaker({.id = "Ann", .currentEmbedding = enrolled})});
    const auto result = manager.performCompleteDiarization(testing::voice(0.1f, 3 * samplesPerSecond));
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_EQ(result.speakerDatabase->at("Ann"), enrolled);
    EXPECT_TRUE(result.speakerDatabase->contains("1"));
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->modelCompilationSeconds, models_.compilationDuration);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
    EXPECT_GT(result.timings->segmentationSeconds, 0);
    EXPECT_FALSE(result.chunkEmbeddings);
}

TEST_F(ChunkedDiarizerTest, ClipEmbeddingIsTheTiledClipsEmbedding) {
    auto manager = ready();
    const auto clip = testing::voice(0.3f, 3 * samplesPerSecond);
    std::vector<float> tiled;
    while (tiled.size() < 160000) tiled.insert(tiled.end(), clip.begin(), clip.end());
    tiled.resize(160000);
    const std::vector<float> ones(testing::segmentationFrames, 1.0f);
    const auto embedding = manager.extractSpeakerEmbedding(clip);
    EXPECT_EQ(embedding, manager.embeddingExtractor()->getEmbeddings(tiled, {ones}, 10).front());
    EXPECT_GT(embeddingNorm(embedding), 1.5f);

    auto longClip = clip;
    append(longClip, 0.5f, 40 * samplesPerSecond);
    EXPECT_EQ(manager.extractSpeakerEmbedding(longClip).size(), 256u);

    DiarizerModels noShape = models_;
    noShape.segmentationModel = platform::MLModel::makeFunctionModel(
        platform::MLModelDescription{}, [](const platform::MLFeatureProvider&, platform::MLState*) { return ModelOutputs{}; });
    DiarizerManager blind;
    blind.initialize(noShape);
    EXPECT_EQ(diarizerFailure([&] { (void)blind.extractSpeakerEmbedding(clip); }),
              "Processing failed: Cannot determine segmentation frame count from model output shape");
}

TEST_F(ChunkedDiarizerTest, ChunkSettingsThatCannotAdvanceAreRefused) {
    const auto audio = testing::voice(0.1f, 3 * samplesPerSecond);
    const struct {
        float duration, overlap;
        int sampleRate;
        const char* expected;
    } refused[] = {
        {10, 10, 16000, "Processing failed: chunkOverlap must be smaller than chunkDuration"},
        {10, 9.5f, 16000, "Processing failed: chunkOverlap must be smaller than chunkDuration"},  // 10 and 10
        {0.4f, 0, 16000, "Processing failed: chunkOverlap must be smaller than chunkDuration"},
        {10, 0, 0, "Processing failed: sampleRate must be positive"},
    };
    for (const auto& row : refused) {
        DiarizerConfig config;
        config.chunkDuration = row.duration;
        config.chunkOverlap = row.overlap;
        auto manager = ready(config);
        EXPECT_EQ(diarizerFailure([&] { (void)manager.performCompleteDiarization(audio, {.sampleRate = row.sampleRate}); }),
                  row.expected);
        EXPECT_EQ(manager.speakerManager().speakerCount(), 0u);
    }

    DiarizerConfig backwards;
    backwards.chunkOverlap = 12;  // a negative step: no chunk at all
    auto manager = ready(backwards);
    std::vector<double> progress;
    EXPECT_TRUE(manager.performCompleteDiarization(audio, {.progressHandler = [&](double f) { progress.push_back(f); }})
                    .segments.empty());
    EXPECT_THAT(progress, ElementsAre(1.0));

    DiarizerConfig wide;
    wide.chunkDuration = 40;  // chunks longer than the model window: only their first 10 s reach the models
    auto longChunks = ready(wide);
    auto longAudio = testing::voice(0.1f, 45 * samplesPerSecond);
    const auto result = longChunks.performCompleteDiarization(longAudio);
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_FLOAT_EQ(result.segments[1].startTimeSeconds, 40);
}

}  // namespace
}  // namespace sonarith
