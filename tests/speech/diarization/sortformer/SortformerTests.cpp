// The Sortformer base: configuration and its corrections, streaming state,
// errors, the speaker stitcher, feature chunking and the streaming model
// bundle (local, metadata, outputs, compute units and the hub).

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"
#include "speech/diarization/sortformer/SortformerFeatureLoader.hpp"
#include "speech/diarization/sortformer/SortformerModels.hpp"
#include "speech/diarization/sortformer/SortformerSpeakerStitcher.hpp"
#include "speech/diarization/sortformer/SortformerStreamingState.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/diarization/ChunkedDiarizerTestModels.hpp"
#include "tests/speech/diarization/Nemotron3TestModels.hpp"
#include "tests/speech/diarization/sortformer/SortformerTestModels.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;
using platform::MLComputeUnits;
using platform::MLFeatureValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

template <typename Call>
std::string sortformerFailure(Call call) {
    try {
        call();
    } catch (const tolvane::Error& error) {
        return error.description();
    }
    return "no error";
}

std::vector<std::string> sortformerMessages(const platform::ScopedLogCapture& capture, const std::string& category,
                                            platform::LogLevel level) {
    std::vector<std::string> found;
    for (const auto& record : capture.records()) {
        if (record.category == category && record.level == level) found.push_back(record.message);
    }
    return found;
}

// MARK: - Configuration, state and errors

TEST(SortformerConfigTests, SettingsAreCorrectedInOrder) {
    const struct {
        SortformerConfig::Settings settings;
        int chunkLen, spkcacheLen, spkcacheUpdatePeriod;
    } rows[] = {
        {{.chunkLen = 0}, 1, 188, 31},
        {{.chunkLen = -2}, 1, 188, 31},
        {{.spkcacheLen = 10, .spkcacheSilFramesPerSpk = 3}, 6, 16, 31},
        {{.chunkLen = 6, .fifoLen = 40, .spkcacheUpdatePeriod = 500}, 6, 188, 46},
        {{.chunkLen = 6, .fifoLen = 40, .spkcacheUpdatePeriod = 2}, 6, 188, 6},
        // The lower bound wins over the upper one, with the corrected chunk length.
        {{.chunkLen = 0, .fifoLen = -5, .spkcacheUpdatePeriod = 0}, 1, 188, 1},
    };
    for (const auto& row : rows) {
        const SortformerConfig config(row.settings);
        EXPECT_EQ(config.chunkLen, row.chunkLen);
        EXPECT_EQ(config.spkcacheLen, row.spkcacheLen);
        EXPECT_EQ(config.spkcacheUpdatePeriod, row.spkcacheUpdatePeriod);
        EXPECT_EQ(config.numSpeakers, 4);
        EXPECT_EQ(config.preEncoderDims, 512);
        EXPECT_EQ(config.maxIndex, 99999);
    }
}

TEST(SortformerConfigTests, PresetsSizesAndCompatibility) {
    const SortformerConfig standard = SortformerConfig::defaultConfig();
    EXPECT_EQ(standard, SortformerConfig::fastV2_1());
    EXPECT_EQ(standard.modelVariant, Variant::fastV2_1);
    EXPECT_FLOAT_EQ(standard.frameDurationSeconds(), 0.08F);
    EXPECT_EQ(standard.chunkMelFrames(), 112);
    EXPECT_EQ(standard.coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::highContextV2_1().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::highContextV2_1().coreFrames(), 2720);
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);
    EXPECT_EQ(SortformerConfig::efficientV2_1().coreFrames(), 200);

    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::efficientV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
    // A preset is the hand-made configuration of the same values plus its variant.
    SortformerConfig handMade(SortformerConfig::Settings{.chunkLen = 6, .chunkRightContext = 7, .fifoLen = 40,
                                                         .spkcacheUpdatePeriod = 31});
    EXPECT_EQ(handMade.modelVariant, std::nullopt);
    handMade.modelVariant = Variant::fastV2_1;
    EXPECT_EQ(handMade, standard);
}

TEST(SortformerConfigTests, StateResultAndErrors) {
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0F));
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_FALSE(state.fifoPreds.has_value());
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_GE(state.spkcache.capacity(), std::size_t(188 + 31) * 512);
    EXPECT_GE(state.fifo.capacity(), std::size_t(40 + 6) * 512);
    state.fifo.assign(512, 1.0F);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5F);
    state.silenceFrameCount = 3;
    state.cleanup();
    EXPECT_EQ(state, SortformerStreamingState());

    const StreamingUpdateResult result(std::vector<float>(48), std::vector<float>(28), 4);
    EXPECT_EQ(result.confirmedFrameCount(), 12);
    EXPECT_EQ(result.tentativeFrameCount(), 7);

    EXPECT_EQ(SortformerError::notInitialized().description(),
              "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_EQ(SortformerError::invalidAudioData().description(), "Invalid audio data provided.");
    EXPECT_EQ(SortformerError::inferenceFailed("Missing speaker_preds").description(),
              "Inference failed: Missing speaker_preds");
    EXPECT_EQ(SortformerError(SortformerError::Case::configurationError, "x").description(), "Configuration error: x");
    EXPECT_EQ(SortformerError::notInitialized().caseName(), "notInitialized");
}

// MARK: - Speaker stitcher

TEST(SortformerSpeakerStitcherTests, Alignments) {
    const std::vector<float> global = {0.9F, 0.1F, 0.0F, 0.2F,  //
                                       0.8F, 0.7F, 0.1F, 0.0F,  //
                                       0.1F, 0.9F, 0.3F, 0.1F};
    std::vector<float> swapped = global;
    for (std::size_t i = 0; i < 3; ++i) std::swap(swapped[i * 4], swapped[i * 4 + 1]);
    std::vector<float> onlyGlobal2(8, 0.0F);
    std::vector<float> onlyWindow0(8, 0.0F);
    onlyGlobal2[2] = onlyGlobal2[6] = 1.0F;
    onlyWindow0[0] = onlyWindow0[4] = 1.0F;
    const struct {
        const char* name;
        std::vector<float> global, window;
        int frames, numSpeakers;
        std::vector<int> expected;
    } rows[] = {
        {"identical", global, global, 3, 4, {0, 1, 2, 3}},
        {"slots 0 and 1 swapped", global, swapped, 3, 4, {1, 0, 2, 3}},
        {"all-zero global", std::vector<float>(12, 0.0F), swapped, 3, 4, {0, 1, 2, 3}},
        {"no frames", global, swapped, 0, 4, {0, 1, 2, 3}},
        {"no slots", global, swapped, 3, 0, {}},
        {"short window", global, std::vector<float>(swapped.begin(), swapped.end() - 1), 3, 4, {0, 1, 2, 3}},
        {"short global", std::vector<float>(global.begin(), global.begin() + 8), swapped, 3, 4, {0, 1, 2, 3}},
        {"first best permutation", onlyGlobal2, onlyWindow0, 2, 4, {2, 0, 1, 3}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SortformerSpeakerStitcher::alignment(row.global, row.window, row.frames, row.numSpeakers),
                  row.expected)
            << row.name;
    }
}

// MARK: - Feature loader

std::vector<float> sortformerNoise(std::size_t count, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-0.5F, 0.5F);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = value(generator);
    return samples;
}

TEST(SortformerFeatureLoaderTests, TenSecondsOfDefaultChunks) {
    const auto audio = sortformerNoise(160000);
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    EXPECT_EQ(loader.featLength, 1001);
    EXPECT_EQ(loader.featSeqLength, 1001);
    EXPECT_EQ(loader.numChunks, 19);
    EXPECT_EQ(loader.lc, 8);
    EXPECT_EQ(loader.rc, 56);
    EXPECT_EQ(loader.chunkLen, 48);
    // The whole-recording features of the front end, time-major.
    EXPECT_EQ(loader.featSeq, SortformerFeatureLoader::makeMelSpectrogram()->computeFlatTransposed(audio).mel);

    const auto frames = [&](int first, int last) {
        return std::vector<float>(loader.featSeq.begin() + first * 128, loader.featSeq.begin() + last * 128);
    };
    const auto first = loader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkLength, 104);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->rightOffset, 56);
    EXPECT_EQ(first->chunkFeatures, frames(0, 104));
    const auto second = loader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkLength, 112);
    EXPECT_EQ(second->leftOffset, 8);
    EXPECT_EQ(second->chunkFeatures, frames(40, 152));
    int chunks = 2;
    while (loader.startFeat < 864) {
        ASSERT_TRUE(loader.next());
        ++chunks;
    }
    const auto last = loader.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(++chunks, 19);
    EXPECT_EQ(last->chunkFeatures, frames(856, 968));
    EXPECT_EQ(loader.startFeat, 912);
    EXPECT_FALSE(loader.next());
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(loader.startFeat, 912);
}

TEST(SortformerFeatureLoaderTests, TooShortAudioGivesNoChunk) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    EXPECT_FALSE(SortformerFeatureLoader(config, sortformerNoise(16367)).next());
    SortformerFeatureLoader exact(config, sortformerNoise(16368));
    EXPECT_EQ(exact.featLength, 104);
    EXPECT_TRUE(exact.next());
    EXPECT_FALSE(exact.next());
    SortformerFeatureLoader empty(config, {});
    EXPECT_EQ(empty.featLength, 0);
    EXPECT_EQ(empty.featSeqLength, 1);
    EXPECT_EQ(empty.numChunks, 0);
    EXPECT_FALSE(empty.next());
}

// MARK: - Streaming model bundle

class SortformerModelsTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");  // log texts in the clear
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override {
        AppLogger::setMirrorsToConsole(true);
        ModelHub::setOfflineMode(false);
    }

    const fs::path& bundle() {
        if (!fs::exists(bundle_)) {
            testing::writeSortformerStreamingBundle(bundle_, config_, testing::sortformerMetadata(config_));
        }
        return bundle_;
    }

    // A function model of the streaming interface answering `outputs`.
    std::shared_ptr<platform::MLModel> answering(std::map<std::string, MLFeatureValue> outputs,
                                                 std::map<std::string, std::string> metadata = {}) {
        auto description = testing::sortformerStreamingDescription(config_);
        description.metadata.creatorDefined = std::move(metadata);
        return platform::MLModel::makeFunctionModel(
            std::move(description),
            [outputs](const platform::MLFeatureProvider&, platform::MLState*) { return outputs; });
    }

    SortformerModels::MainModelOutput run(SortformerModels& models, int spkcacheLength = 0, int fifoLength = 0) {
        const std::vector<float> chunk(112 * 128, -16.0F);
        return models.runMainModel(chunk, 112, std::vector<float>(std::size_t(spkcacheLength) * 512, -16.0F),
                                   spkcacheLength, std::vector<float>(std::size_t(fifoLength) * 512, -16.0F),
                                   fifoLength, config_);
    }

    tolvane::testing::TempState state_;
    SortformerConfig config_ = SortformerConfig::defaultConfig();
    fs::path bundle_ = state_.root() / "bundles" / "Sortformer_v2.1.mlmodelc";
};

TEST_F(SortformerModelsTests, LocalBundleLoadsRunsAndReportsItsSizes) {
    platform::ScopedLogCapture capture;
    auto models = SortformerModels::load(config_, bundle(), MLComputeUnits::cpuOnly);
    EXPECT_THAT(sortformerMessages(capture, "SortformerModels", platform::LogLevel::info),
                ElementsAre("Loading Sortformer models from local paths (combined pipeline mode)",
                            "Compiling main model...", "Loaded main Sortformer model (computeUnits=0)",
                            ::testing::StartsWith("Models loaded in ")));
    EXPECT_EQ(models.mainModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));

    std::vector<float> chunk(112 * 128, -16.0F);
    for (int t = 0; t < 112; ++t) chunk[std::size_t(t * 128 + testing::toneBands()[1])] = 2.0F;
    const std::vector<float> fifo(3 * 512, -16.0F);
    const auto output = models.runMainModel(chunk, 100, {}, 0, fifo, 3, config_);
    EXPECT_EQ(output.chunkLength, 13);  // ceil(100 / 8)
    EXPECT_EQ(output.chunkEmbeddings.size(), 14U * 512);
    EXPECT_FLOAT_EQ(output.chunkEmbeddings[1], 2.0F);
    ASSERT_EQ(output.predictions.size(), (188U + 40 + 14) * 4);
    // Rows gathered by the lengths: no cache row, the 3 FIFO rows (silence), then the chunk.
    for (std::size_t i = 0; i < 3 * 4; ++i) EXPECT_LT(output.predictions[i], 1e-4) << i;
    EXPECT_GT(output.predictions[3 * 4 + 1], 0.99F);  // chunk row 0, slot 1
    EXPECT_LT(output.predictions[3 * 4 + 2], 1e-4);

    try {
        (void)SortformerModels::load(config_, state_.root() / "bundles" / "Sortformer_v2.1.mlpackage");
        ADD_FAILURE() << "a package cannot be compiled here";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::compilationUnavailable);
        EXPECT_THAT(error.description(), ::testing::HasSubstr("Sortformer_v2.1.mlpackage"));
    }
}

TEST_F(SortformerModelsTests, EmbeddedConfigNeedsEveryKeyAsADecimalInteger) {
    auto metadata = testing::sortformerMetadata(config_);
    metadata["chunk_len"] = "+6";
    metadata["chunk_left_context"] = "-1";
    EXPECT_EQ(SortformerModels(config_, answering({}, metadata), 0).embeddedConfig(),
              (SortformerModels::EmbeddedConfig{6, -1, 7, 40, 188}));
    const std::vector<std::pair<std::string, std::optional<std::string>>> broken = {
        {"spkcache_len", std::nullopt}, {"spkcache_len", "abc"}, {"fifo_len", "4 0"}, {"chunk_len", "99999999999"}};
    for (const auto& [key, value] : broken) {
        auto changed = testing::sortformerMetadata(config_);
        if (value) {
            changed[key] = *value;
        } else {
            changed.erase(key);
        }
        EXPECT_EQ(SortformerModels(config_, answering({}, changed), 0).embeddedConfig(), std::nullopt)
            << key << " = " << value.value_or("(missing)");
    }
}

TEST_F(SortformerModelsTests, OutputsByNameTypeAndSize) {
    const std::vector<float> preds(14 * 4, 0.25F);
    std::vector<float> embs(14 * 512);
    for (std::size_t i = 0; i < embs.size(); ++i) embs[i] = float(i % 512) / 4.0F;
    // Half-precision embeddings under the "_out" name; "_out" names win.
    SortformerModels half(config_,
                          answering({{"speaker_preds_out", testing::floatArray({1, 14, 4}, preds)},
                                     {"speaker_preds", testing::floatArray({1, 14, 4}, std::vector<float>(56, 0.9F))},
                                     {"chunk_pre_encoder_lengths_out", testing::intArray({1}, {14})},
                                     {"chunk_pre_encoder_lengths", testing::intArray({1}, {3})},
                                     {"chunk_pre_encoder_embs_out", testing::halfArray({1, 14, 512}, embs)}}),
                          0);
    const auto output = run(half);
    EXPECT_EQ(output.predictions, preds);
    EXPECT_EQ(output.chunkLength, 14);
    EXPECT_EQ(output.chunkEmbeddings, embs);

    const auto full = [&] {
        return std::map<std::string, MLFeatureValue>{
            {"speaker_preds", testing::floatArray({1, 14, 4}, preds)},
            {"chunk_pre_encoder_lengths", testing::intArray({1}, {14})},
            {"chunk_pre_encoder_embs", testing::floatArray({1, 14, 512}, embs)}};
    };
    const struct {
        const char* name;
        std::function<void(std::map<std::string, MLFeatureValue>&)> change;
        int fifoLength;
        std::string expected;
    } rows[] = {
        {"no predictions", [](auto& o) { o.erase("speaker_preds"); }, 0,
         "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"integer predictions", [](auto& o) { o["speaker_preds"] = testing::intArray({1, 14, 4}, std::vector<int>(56)); },
         0, "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"predictions without the FIFO rows", [](auto&) {}, 2,
         "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"no lengths", [](auto& o) { o.erase("chunk_pre_encoder_lengths"); }, 0,
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"empty lengths", [](auto& o) { o["chunk_pre_encoder_lengths"] = testing::intArray({0}, {}); }, 0,
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"no embeddings", [](auto& o) { o.erase("chunk_pre_encoder_embs"); }, 0,
         "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {"half embeddings under the plain name",
         [&](auto& o) { o["chunk_pre_encoder_embs"] = testing::halfArray({1, 14, 512}, embs); }, 0,
         "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {"a length beyond the embeddings", [](auto& o) { o["chunk_pre_encoder_lengths"] = testing::intArray({1}, {15}); },
         0, "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"fewer embedding rows than the length",
         [&](auto& o) {
             o["chunk_pre_encoder_embs"] = testing::floatArray({1, 13, 512}, std::vector<float>(13 * 512));
         },
         0, "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {"a negative length", [](auto& o) { o["chunk_pre_encoder_lengths"] = testing::intArray({1}, {-1}); }, 0,
         "Inference failed: Missing speaker_preds or speaker_preds_out"},
    };
    for (const auto& row : rows) {
        auto outputs = full();
        row.change(outputs);
        SortformerModels models(config_, answering(outputs), 0);
        EXPECT_EQ(sortformerFailure([&] { (void)run(models, 0, row.fifoLength); }), row.expected) << row.name;
    }
}

TEST_F(SortformerModelsTests, ComputeUnitsAndDefaultConfiguration) {
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    SortformerConfig palettized = SortformerConfig::highContextV2_1();
    palettized.precision = ModelPrecision::palettized;
    const SortformerConfig noVariant(SortformerConfig::Settings{.chunkLen = 340});
    const struct {
        const char* name;
        SortformerConfig config;
        double memory;
        MLComputeUnits expected;
    } rows[] = {
        {"fp16 high context on 7.9 GiB", SortformerConfig::highContextV2_1(), 7.9, MLComputeUnits::cpuOnly},
        {"fp16 high context v2 on 4 GiB", SortformerConfig::highContextV2(), 4, MLComputeUnits::cpuOnly},
        {"fp16 high context on 8.0 GiB", SortformerConfig::highContextV2_1(), 8.0, MLComputeUnits::all},
        {"palettized", palettized, 7.9, MLComputeUnits::all},
        {"fast", SortformerConfig::fastV2_1(), 7.9, MLComputeUnits::all},
        {"no variant", noVariant, 7.9, MLComputeUnits::all},
    };
    for (const auto& row : rows) {
        platform::ScopedLogCapture capture;
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(row.config, std::uint64_t(row.memory * gib)),
                  row.expected)
            << row.name;
        EXPECT_EQ(sortformerMessages(capture, "SortformerModels", platform::LogLevel::error).size(),
                  row.expected == MLComputeUnits::cpuOnly ? 1U : 0U)
            << row.name;
    }
    platform::ScopedLogCapture capture;
    (void)SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2_1(), std::uint64_t(7.9 * gib));
    EXPECT_THAT(sortformerMessages(capture, "SortformerModels", platform::LogLevel::error),
                ElementsAre("Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the "
                            "multi-minute ANE compile hang (issue #726). Use SortformerConfig.precision = "
                            ".palettized for an ANE-friendly ~330MB build, or pass computeUnits explicitly to "
                            "override."));

    for (const auto& [ci, expected] : std::vector<std::pair<std::optional<std::string>, MLComputeUnits>>{
             {"true", MLComputeUnits::cpuAndNeuralEngine},
             {"", MLComputeUnits::cpuAndNeuralEngine},
             {std::nullopt, MLComputeUnits::all}}) {
        state_.setEnv("CI", ci);
        const auto configuration = SortformerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, expected) << ci.value_or("unset");
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

TEST_F(SortformerModelsTests, HubDownloadsTheVariantBundleOnceAndRefusesAHandMadeConfiguration) {
    testing::FakeHub hub(state_, std::string(rawValue(Repo::sortformer)));
    hub.putFolder(std::string(ModelNames::Sortformer::defaultBundle), bundle());
    hub.publish();
    const fs::path models = state_.root() / "Models";

    const SortformerConfig handMade(SortformerConfig::Settings{});
    EXPECT_EQ(sortformerFailure([&] { (void)SortformerModels::loadFromHuggingFace(handMade, models); }),
              "Failed to load Sortformer model: Unsupported Sortformer configuration");
    EXPECT_EQ(hub.server.requestCount(), 0U);

    platform::ScopedLogCapture capture;
    auto loaded = SortformerModels::loadFromHuggingFace(config_, models, MLComputeUnits::cpuOnly);
    EXPECT_THAT(sortformerMessages(capture, "SortformerModels", platform::LogLevel::info),
                ElementsAre("Loading Sortformer models from HuggingFace...",
                            "Downloading Sortformer models from HuggingFace from bundle: "
                            "v3/fp16/Sortformer_v2.1.mlmodelc...",
                            ::testing::StartsWith("Sortformer models loaded from HuggingFace in ")));
    EXPECT_TRUE(fs::exists(models / "sortformer" / ModelNames::Sortformer::defaultBundle / "model.mil"));
    EXPECT_EQ(loaded.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_EQ(loaded.mainModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    const std::size_t requests = hub.fileRequestCount();
    EXPECT_GT(requests, 0U);
    (void)SortformerModels::loadFromHuggingFace(config_, models, MLComputeUnits::cpuOnly);
    EXPECT_EQ(hub.fileRequestCount(), requests);
}

}  // namespace
}  // namespace sonarith
