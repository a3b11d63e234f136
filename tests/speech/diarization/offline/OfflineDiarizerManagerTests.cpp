// The whole-file diarizer end to end with the level-coded model set: level
// 0.1·k in the audio is local speaker k − 1 and embeds one-hot at dimension
// k, so blocks of different levels are different speakers. Model preparation
// runs against the fake hub; function models stand in for failing models.

#include "speech/diarization/offline/OfflineDiarizerManager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/OfflineDiarizerTestModels.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLModel;
using tolvane::testing::levelBlocks;

const std::vector<std::string> managerBundles = {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                                 "PldaRho.mlmodelc"};

std::set<std::string> labels(const DiarizationResult& result) {
    std::set<std::string> found;
    for (const auto& s : result.segments) found.insert(s.speakerId);
    return found;
}

struct ManagerTurn {
    std::string speaker;
    float start;
    float end;
};

std::vector<ManagerTurn> managerTurns(const DiarizationResult& result) {
    std::vector<ManagerTurn> list;
    for (const auto& s : result.segments) list.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return list;
}

class OfflineDiarizerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        state_.setEnv("REGISTRY_URL", "http://127.0.0.1:9");  // no hub unless a test starts one
        models_ = state_.root() / "models";
        ModelHub::setOfflineMode(false);
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }

    fs::path repoFolder() const { return models_ / "speaker-diarization"; }

    void placeSet() { tolvane::testing::writeLevelCodedDiarizerSet(repoFolder(), std::string(revision(Repo::diarizer))); }

    // A manager with the level-coded set installed.
    OfflineDiarizerManager ready(OfflineDiarizerConfig config = OfflineDiarizerConfig()) {
        if (!fs::exists(repoFolder())) placeSet();
        OfflineDiarizerManager manager(std::move(config));
        manager.initialize(OfflineDiarizerModels::load(models_));
        return manager;
    }

    std::unique_ptr<testing::FakeHub> serveSet(const std::optional<std::string>& parameters = std::nullopt) {
        const fs::path source = state_.root() / "source";
        tolvane::testing::writeLevelCodedDiarizerSet(source);
        auto hub = std::make_unique<testing::FakeHub>(state_, std::string(rawValue(Repo::diarizer)),
                                                      std::string(revision(Repo::diarizer)));
        for (const auto& bundle : managerBundles) hub->putFolder(bundle, source / bundle);
        hub->put("plda-parameters.json", parameters ? *parameters : testing::readText(source / "plda-parameters.json"));
        hub->publish();
        return hub;
    }

    fs::path wav(const std::string& name, const std::vector<float>& samples) {
        const fs::path file = state_.root() / name;
        tolvane::testing::writeWav(file, samples, 16000, 1, tolvane::testing::WavSampleFormat::float32);
        return file;
    }

    // Temporary sample files left in the scratch folder.
    std::size_t leftoverSampleFiles() const {
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(state_.tmp())) {
            if (entry.path().filename().string().starts_with("sonarith-streaming-")) ++count;
        }
        return count;
    }

    static bool logged(const platform::ScopedLogCapture& capture, const std::string& prefix) {
        const auto messages = capture.messages();
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
    }

    template <typename Call>
    static std::string failure(Call call) {
        try {
            call();
        } catch (const tolvane::Error& error) {
            return error.description();
        }
        return "no failure";
    }

    tolvane::testing::TempState state_;
    fs::path models_;
};

TEST_F(OfflineDiarizerManagerTest, ProgressCountsWindowsOnTheSegmentationWorker) {
    auto manager = ready();
    std::mutex lock;
    std::vector<std::pair<int, int>> reports;
    const auto record = [&](int done, int total) {
        std::lock_guard guard(lock);
        reports.emplace_back(done, total);
    };
    (void)manager.prepare(std::vector<float>(60 * 16000, 0.1f), record);
    ASSERT_EQ(reports.size(), 30U);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(reports[static_cast<std::size_t>(i)], std::make_pair(i + 1, 30));

    reports.clear();
    (void)manager.prepare(std::vector<float>(16000, 0.1f), record);
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST_F(OfflineDiarizerManagerTest, LevelBlocksBecomeOneSpeakerEach) {
    auto manager = ready();
    const fs::path file = wav("three.wav", levelBlocks({{10, 0.1f}, {10, 0.2f}, {10, 0.3f}}));

    const auto result = manager.process(file);

    EXPECT_EQ(labels(result), (std::set<std::string>{"S1", "S2", "S3"}));
    const auto list = managerTurns(result);
    ASSERT_EQ(list.size(), 3U);
    const float edges[] = {0, 10, 20, 30};
    std::set<std::string> seen;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(list[i].start, edges[i], 0.04) << i;
        EXPECT_NEAR(list[i].end, edges[i + 1], 0.04) << i;
        seen.insert(list[i].speaker);
    }
    EXPECT_EQ(seen.size(), 3U);
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 3U);
    EXPECT_FALSE(result.chunkEmbeddings);
    EXPECT_EQ(leftoverSampleFiles(), 0U);

    // The timings add up; post-processing is never negative.
    ASSERT_TRUE(result.timings);
    const auto& t = *result.timings;
    EXPECT_GE(t.postProcessingSeconds, 0.0);
    EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, t.segmentationSeconds + t.embeddingExtractionSeconds + t.speakerClusteringSeconds);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, t.modelCompilationSeconds + t.audioLoadingSeconds + t.segmentationSeconds +
                                                   t.embeddingExtractionSeconds + t.speakerClusteringSeconds +
                                                   t.postProcessingSeconds);
    EXPECT_GT(t.audioLoadingSeconds, 0.0);
}

TEST_F(OfflineDiarizerManagerTest, SpeakerCountSettings) {
    const auto blocks = levelBlocks({{10, 0.1f}, {10, 0.2f}, {10, 0.3f}});
    {
        platform::ScopedLogCapture capture;
        auto manager = ready(OfflineDiarizerConfig().withSpeakers(2));
        const auto result = manager.process(blocks);
        EXPECT_TRUE(logged(capture, "Speaker count 3 outside bounds [2, 2]; re-clustering to 2"));
        EXPECT_EQ(labels(result).size(), 2U);
    }
    {
        auto manager = ready(OfflineDiarizerConfig().withSpeakers(2, 6));
        EXPECT_EQ(labels(manager.process(blocks)).size(), 3U);
    }
    {
        OfflineDiarizerConfig plain;
        plain.clustering.constrainedAssignment = false;
        auto manager = ready(plain);
        EXPECT_EQ(labels(manager.process(blocks)).size(), 3U);
    }
    {
        // 3 s of one level: only the first window holds enough of it.
        platform::ScopedLogCapture capture;
        auto manager = ready();
        const auto result = manager.process(levelBlocks({{3, 0.2f}}));
        EXPECT_TRUE(logged(capture, "Clustering will use 1/1 embeddings"));
        EXPECT_EQ(labels(result), (std::set<std::string>{"S1"}));
    }
}

TEST_F(OfflineDiarizerManagerTest, PrepareThenClusterMatchesProcessAndRepeats) {
    auto manager = ready();
    const auto blocks = levelBlocks({{8, 0.1f}, {8, 0.3f}, {8, 0.1f}});
    const auto once = managerTurns(manager.process(blocks));
    const auto prepared = manager.prepare(blocks);
    const auto first = managerTurns(manager.cluster(prepared));
    const auto second = managerTurns(manager.cluster(prepared));
    ASSERT_EQ(once.size(), 3U);
    for (const auto* other : {&first, &second}) {
        ASSERT_EQ(other->size(), once.size());
        for (std::size_t i = 0; i < once.size(); ++i) {
            EXPECT_EQ((*other)[i].speaker, once[i].speaker);
            EXPECT_EQ((*other)[i].start, once[i].start);
            EXPECT_EQ((*other)[i].end, once[i].end);
        }
    }
    EXPECT_EQ(once[0].speaker, once[2].speaker);
    EXPECT_NE(once[0].speaker, once[1].speaker);

    auto silent = prepared;
    silent.timedEmbeddings.clear();
    EXPECT_EQ(failure([&] { (void)manager.cluster(silent); }), "No speech detected in audio");
}

TEST_F(OfflineDiarizerManagerTest, FailuresEndTheRunAndLeaveNoSampleFile) {
    OfflineDiarizerConfig zeroStep;
    zeroStep.segmentation.stepRatio = 0;
    OfflineDiarizerManager unprepared(zeroStep);
    EXPECT_EQ(failure([&] { (void)unprepared.process(std::vector<float>(16000, 0.1f)); }),
              "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0");
    EXPECT_FALSE(unprepared.hasModels());
    EXPECT_FALSE(fs::exists(repoFolder()));

    auto manager = ready();
    EXPECT_EQ(failure([&] { (void)manager.process(wav("empty.wav", {})); }), "No speech detected in audio");
    EXPECT_EQ(leftoverSampleFiles(), 0U);

    // Cancelled from the progress callback.
    std::stop_source stop;
    EXPECT_THROW((void)manager.process(wav("long.wav", std::vector<float>(30 * 16000, 0.1f)),
                                       [&](int, int) { stop.request_stop(); }, stop.get_token()),
                 tolvane::CancellationError);
    EXPECT_EQ(leftoverSampleFiles(), 0U);

    // An embedding model that rejects every real input ends the run with its error.
    auto models = OfflineDiarizerModels::load(models_);
    const auto real = models.embeddingModel;
    models.embeddingModel = MLModel::makeFunctionModel(
        real->modelDescription(), [real](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto weights = input.featureValue("weights")->multiArrayValue();
            for (std::int64_t i = 0; i < weights->count(); ++i) {
                if (weights->value(i) != 0.0) throw std::runtime_error("embedding input rejected");
            }
            const auto output = real->prediction(input);
            std::map<std::string, platform::MLFeatureValue> values;
            for (const auto& name : output->featureNames()) values[name] = *output->featureValue(name);
            return values;
        });
    OfflineDiarizerManager failing{OfflineDiarizerConfig()};
    failing.initialize(models);
    try {
        (void)failing.process(wav("failing.wav", std::vector<float>(120 * 16000, 0.1f)));
        ADD_FAILURE() << "the run succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "embedding input rejected");
    }
    EXPECT_EQ(leftoverSampleFiles(), 0U);
    // The failure stops segmentation: 300 windows are far from all segmented
    // when the first embedding batch fails.
    std::atomic<int> segmented = 0;
    EXPECT_THROW((void)failing.prepare(std::vector<float>(600 * 16000, 0.1f), [&](int, int) { ++segmented; }),
                 std::runtime_error);
    EXPECT_LT(segmented.load(), 300);
}

TEST_F(OfflineDiarizerManagerTest, PreparedModelsAreNotLoadedAgain) {
    placeSet();
    OfflineDiarizerManager manager{OfflineDiarizerConfig()};
    platform::ScopedLogCapture capture;
    manager.prepareModels(models_);
    EXPECT_TRUE(manager.hasModels());
    EXPECT_TRUE(logged(capture, "Offline diarizer models loaded from " + models_.string()));
    capture.clear();
    manager.prepareModels(models_);
    EXPECT_TRUE(logged(capture, "Offline diarizer models already prepared; skipping load"));
    EXPECT_FALSE(logged(capture, "Loading offline diarization models"));
}

TEST_F(OfflineDiarizerManagerTest, UnreadableParameterFileIsFetchedAgainOnce) {
    placeSet();
    testing::writeText(repoFolder() / "plda-parameters.json", "{ not json");
    const auto hub = serveSet();
    OfflineDiarizerManager manager{OfflineDiarizerConfig()};
    platform::ScopedLogCapture capture;

    manager.prepareModels(models_);

    EXPECT_TRUE(manager.hasModels());
    EXPECT_EQ(hub->fileRequestCount("plda-parameters.json"), 1U);
    const auto messages = capture.messages();
    EXPECT_THAT(messages, ::testing::Contains(::testing::MatchesRegex(
                              "Fallback download \\+ compile completed in [0-9]+\\.[0-9][0-9]s at " + models_.string())));
}

TEST_F(OfflineDiarizerManagerTest, FailedReloadsKeepTheInstalledSetAndOfflineModeKeepsTheFolder) {
    auto manager = ready();
    // The hub serves a broken parameter file: both loads of a forced reload fail.
    const auto hub = serveSet("{ not json");
    platform::ScopedLogCapture capture;
    EXPECT_ANY_THROW(manager.prepareModels(models_, std::nullopt, true));
    EXPECT_TRUE(manager.hasModels());
    EXPECT_EQ(hub->fileRequestCount("plda-parameters.json"), 2U);  // fetched for each load
    EXPECT_TRUE(logged(capture, "Fallback offline diarizer model load failed: "));

    // Offline, a cache that fails to load is left in place.
    placeSet();
    testing::writeText(repoFolder() / "plda-parameters.json", "{ not json");
    ModelHub::setOfflineMode(true);
    OfflineDiarizerManager offline{OfflineDiarizerConfig()};
    EXPECT_ANY_THROW(offline.prepareModels(models_));
    EXPECT_FALSE(offline.hasModels());
    EXPECT_TRUE(fs::exists(repoFolder() / "Segmentation.mlmodelc" / "model.mil"));
}

TEST_F(OfflineDiarizerManagerTest, RejectedSegmentationWarmupStillPrepares) {
    placeSet();
    OfflineDiarizerConfig shortWindow;
    shortWindow.segmentation.windowDurationSeconds = 5;  // a warm-up input the model does not take
    OfflineDiarizerManager manager(shortWindow);
    platform::ScopedLogCapture capture;
    manager.prepareModels(models_);
    EXPECT_TRUE(manager.hasModels());
    EXPECT_TRUE(logged(capture, "Segmentation prewarm skipped: "));
    EXPECT_TRUE(logged(capture, "Embedding stack prewarmed in "));
}

TEST_F(OfflineDiarizerManagerTest, EmbeddingExportAndPublicChunkEmbeddings) {
    std::vector<TimedEmbedding> timed(3);
    for (int i = 0; i < 3; ++i) {
        auto& t = timed[static_cast<std::size_t>(i)];
        t.chunkIndex = i;
        t.speakerIndex = i % 2;
        t.startFrame = 1;
        t.endFrame = 9;
        t.startTime = i * 2.0;
        t.endTime = i * 2.0 + 0.5;
        t.embedding256 = std::vector<float>(256, 0.25f);
        t.rho128 = std::vector<double>(128, 0.5);
    }
    const AppLogger logger("OfflineDiarizer");
    const fs::path file = state_.root() / "export.json";
    testing::writeText(file, "old");
    OfflineDiarizerManager::exportEmbeddings(timed, {1, 0, 1}, file.string(), logger);
    auto document = nlohmann::json::parse(testing::readText(file));
    ASSERT_EQ(document.size(), 3U);
    EXPECT_EQ(document[0]["cluster"], 1);
    EXPECT_EQ(document[1]["cluster"], 0);
    EXPECT_EQ(document[2]["cluster"], 1);
    EXPECT_EQ(document[1]["startTime"], 2.0);
    EXPECT_EQ(document[1]["embedding256"].size(), 256U);
    EXPECT_EQ(testing::readText(file).find('\n'), std::string::npos);

    // A relative path resolves against the current folder.
    const fs::path previous = fs::current_path();
    fs::current_path(state_.root());
    OfflineDiarizerManager::exportEmbeddings(timed, {1, 0}, "relative.json", logger);
    fs::current_path(previous);
    document = nlohmann::json::parse(testing::readText(state_.root() / "relative.json"));
    EXPECT_EQ(document[2]["cluster"], -1);

    const auto chunks = OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {1, 0, 1}, logger);
    std::vector<std::string> ids;
    for (const auto& c : chunks) ids.push_back(c.speakerId);
    EXPECT_EQ(ids, (std::vector<std::string>{"S2", "S1", "S2"}));
    platform::ScopedLogCapture capture;
    EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {1, 0}, logger).empty());
    EXPECT_TRUE(logged(capture, "buildPublicChunkEmbeddings: timedEmbeddings.count (3) != assignments.count (2); "
                                "chunkEmbeddings will be empty"));

    timed[1].embedding256[5] = std::nanf("");
    EXPECT_THROW(OfflineDiarizerManager::exportEmbeddings(timed, {1, 0, 1}, file.string(), logger), tolvane::JSONEncodingError);
}

TEST_F(OfflineDiarizerManagerTest, ClusteringExportsAndExposesWhenConfigured) {
    const auto blocks = levelBlocks({{10, 0.1f}, {10, 0.2f}});
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    config.exportSettings.embeddingsPath = (state_.root() / "embeddings.json").string();
    auto manager = ready(config);
    auto prepared = manager.prepare(blocks);
    const auto result = manager.cluster(prepared);
    ASSERT_TRUE(result.chunkEmbeddings);
    const auto document = nlohmann::json::parse(testing::readText(state_.root() / "embeddings.json"));
    ASSERT_EQ(document.size(), result.chunkEmbeddings->size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        EXPECT_EQ("S" + std::to_string(document[i]["cluster"].get<int>() + 1), (*result.chunkEmbeddings)[i].speakerId);
    }

    // A NaN embedding fails the call with export on, and not with it off.
    prepared.timedEmbeddings[0].embedding256[0] = std::nanf("");
    EXPECT_THROW((void)manager.cluster(prepared), tolvane::JSONEncodingError);
    OfflineDiarizerConfig quiet;
    auto withoutExport = ready(quiet);
    EXPECT_FALSE(withoutExport.cluster(prepared).segments.empty());
}

}  // namespace
}  // namespace sonarith
