// The whole-file Sortformer diarizer: window plan, stitching and averaging
// over scripted window answers, the tone-coded bundle end to end, and the
// bundle's loading from a path and from the model hub with its recovery.

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/sortformer/OfflineSortformerDiarizer.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"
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
#include <stop_token>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using ::testing::ElementsAre;

// Mel frames of n samples: (n + 112) / 160 + 1. The sample count of t frames.
std::size_t samplesForFrames(std::size_t frames) { return (frames - 1) * 160 - 112; }

std::vector<std::string> offlineSortformerMessages(const platform::ScopedLogCapture& capture,
                                                   const std::string& category, platform::LogLevel level) {
    std::vector<std::string> found;
    for (const auto& record : capture.records()) {
        if (record.category == category && record.level == level) found.push_back(record.message);
    }
    return found;
}

// What one window run saw.
struct WindowCall {
    int melLength = 0;
    std::vector<float> mel;
};

// A model answering window w with script(w) (384 x 4 values), recording its inputs.
class ScriptedWindows {
public:
    using Script = std::function<std::vector<float>(int window)>;
    explicit ScriptedWindows(Script script) : script_(std::move(script)) {}

    OfflineSortformerModels models() {
        auto model = platform::MLModel::makeFunctionModel(
            testing::sortformerOfflineDescription(),
            [this](const platform::MLFeatureProvider& input, platform::MLState*) {
                WindowCall call;
                call.melLength = int(input.featureValue("mel_length")->multiArrayValue()->value(0));
                call.mel = testing::values(input, "mel");
                const int window = int(calls.size());
                calls.push_back(std::move(call));
                return std::map<std::string, platform::MLFeatureValue>{
                    {"speaker_preds", testing::floatArray({1, 384, 4}, script_(window))}};
            });
        return OfflineSortformerModels(OfflineSortformerConfig::offlineV2_1(), std::move(model), 0);
    }

    std::vector<WindowCall> calls;

private:
    Script script_;
};

// Every frame the same four values.
std::vector<float> constant(std::vector<float> slots) {
    std::vector<float> values;
    for (int i = 0; i < 384; ++i) values.insert(values.end(), slots.begin(), slots.end());
    return values;
}

class OfflineSortformerDiarizerTests : public ::testing::Test {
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
        if (!fs::exists(bundle_)) testing::writeSortformerOfflineBundle(bundle_);
        return bundle_;
    }

    tolvane::testing::TempState state_;
    fs::path bundle_ = state_.root() / "bundles" / "SortformerOffline_v2.1.mlmodelc";
};

TEST_F(OfflineSortformerDiarizerTests, NothingRunsWithoutABundleOrSamples) {
    OfflineSortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    try {
        (void)diarizer.processComplete(std::vector<float>(16000, 0.1F));
        ADD_FAILURE() << "expected notInitialized";
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.errorCase(), SortformerError::Case::notInitialized);
    }

    ScriptedWindows script([](int) { return constant({0.9F, 0, 0, 0}); });
    diarizer.initialize(script.models());
    EXPECT_TRUE(diarizer.isAvailable());
    const auto timeline = diarizer.processComplete(std::vector<float>{});
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(timeline->config(), DiarizerTimelineConfig::defaultConfig(4, 0.08F));
}

TEST_F(OfflineSortformerDiarizerTests, ShortAudioRunsOneZeroPaddedWindow) {
    ScriptedWindows script([](int) { return constant({0.9F, 0.1F, 0, 0}); });
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(script.models());
    platform::ScopedLogCapture capture;
    const auto timeline = diarizer.processComplete(testing::toneRecording({{0, 10.0}}));

    ASSERT_EQ(script.calls.size(), 1U);
    const auto& call = script.calls[0];
    EXPECT_EQ(call.melLength, 1001);
    bool padded = true;
    bool featuresGiven = false;
    for (std::size_t bin = 0; bin < 128; ++bin) {
        for (std::size_t t = 0; t < 3072; ++t) {
            const float value = call.mel[bin * 3072 + t];
            if (t >= 1001 && value != 0) padded = false;
            if (t < 1001 && value != 0) featuresGiven = true;
        }
    }
    EXPECT_TRUE(padded);
    EXPECT_TRUE(featuresGiven);
    EXPECT_THAT(offlineSortformerMessages(capture, "OfflineSortformerDiarizer", platform::LogLevel::info),
                ElementsAre("Offline diarization: 1 window(s), 126 frames"));
    EXPECT_EQ(timeline->numFinalizedFrames(), 126);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.count(0), 1U);
    EXPECT_EQ(speakers.count(1), 0U);
    ASSERT_EQ(speakers.at(0)->finalizedSegments().size(), 1U);
    EXPECT_FLOAT_EQ(speakers.at(0)->finalizedSegments()[0].endTime(), 126 * 0.08F);
}

TEST_F(OfflineSortformerDiarizerTests, OverlappingWindowsAreStitchedAndAveraged) {
    // Window 1 reports the first window's slot 0 voice in its slot 1.
    ScriptedWindows script([](int window) {
        return window == 0 ? constant({0.8F, 0, 0.2F, 0}) : constant({0, 0.4F, 0.6F, 0});
    });
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(script.models());
    platform::ScopedLogCapture capture;
    const auto timeline = diarizer.processComplete(std::vector<float>(samplesForFrames(3072), 0.01F));

    ASSERT_EQ(script.calls.size(), 2U);
    EXPECT_EQ(script.calls[0].melLength, 3072);
    EXPECT_EQ(script.calls[1].melLength, 800);  // from mel frame 2272, inside the first window
    EXPECT_THAT(offlineSortformerMessages(capture, "OfflineSortformerDiarizer", platform::LogLevel::info),
                ElementsAre("Offline diarization: 2 window(s), 384 frames"));
    const auto matrix = timeline->finalizedPredictions();
    ASSERT_EQ(matrix.size(), 384U * 4);
    EXPECT_THAT(std::vector<float>(matrix.begin() + 283 * 4, matrix.begin() + 284 * 4), ElementsAre(0.8F, 0, 0.2F, 0));
    for (std::size_t frame : {284U, 383U}) {
        EXPECT_THAT(std::vector<float>(matrix.begin() + long(frame) * 4, matrix.begin() + long(frame + 1) * 4),
                    ElementsAre(0.5F * (0.8F + 0.6F), 0, 0.5F * (0.2F + 0.4F), 0))
            << frame;
    }
}

TEST_F(OfflineSortformerDiarizerTests, OverlapSettingsPlanTheWindows) {
    const struct {
        const char* name;
        int overlap;
        std::size_t melFrames;
        std::vector<int> melLengths;
        std::size_t frames;
    } rows[] = {
        // Without overlap the second window starts at mel frame 3072 and is not remapped.
        {"no overlap", 0, 4000, {3072, 928}, 500},
        {"negative overlap", -5, 4000, {3072, 928}, 500},
        // 383 frames of overlap: a stride of one output frame.
        {"overlap 384", 384, 3080, {3072, 3072, 3064}, 385},
        {"overlap 1000", 1000, 3080, {3072, 3072, 3064}, 385},
    };
    for (const auto& row : rows) {
        ScriptedWindows script([](int window) {
            return window == 0 ? constant({0.8F, 0, 0, 0}) : constant({0, 0.3F, 0, 0});
        });
        OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16,
                                                                   row.overlap));
        diarizer.initialize(script.models());
        const auto timeline = diarizer.processComplete(std::vector<float>(samplesForFrames(row.melFrames), 0.01F));
        std::vector<int> lengths;
        for (const auto& call : script.calls) lengths.push_back(call.melLength);
        EXPECT_EQ(lengths, row.melLengths) << row.name;
        const auto matrix = timeline->finalizedPredictions();
        ASSERT_EQ(matrix.size(), row.frames * 4) << row.name;
        if (row.overlap <= 0) {
            // Identity mapping and nothing averaged.
            EXPECT_THAT(std::vector<float>(matrix.begin() + 383 * 4, matrix.begin() + 385 * 4),
                        ElementsAre(0.8F, 0, 0, 0, 0, 0.3F, 0, 0))
                << row.name;
        } else {
            // Window 1 covers frames 1 to 384, window 2 frames 2 to 385; slot 1 maps to slot 0.
            EXPECT_THAT(std::vector<float>(matrix.begin(), matrix.begin() + 4), ElementsAre(0.8F, 0, 0, 0));
            EXPECT_FLOAT_EQ(matrix[1 * 4], 0.55F) << row.name;   // (0.8 + 0.3) / 2
            EXPECT_FLOAT_EQ(matrix[2 * 4], 0.425F) << row.name;  // (0.55 + 0.3) / 2
            EXPECT_FLOAT_EQ(matrix[384 * 4], 0.3F) << row.name;
        }
    }
}

TEST_F(OfflineSortformerDiarizerTests, SourceRateIsResampledFirst) {
    ScriptedWindows script([](int) { return constant({0, 0, 0, 0}); });
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(script.models());
    const std::vector<float> second48k(48000, 0.01F);
    (void)diarizer.processComplete(second48k, 48000.0);
    (void)diarizer.processComplete(second48k);
    (void)diarizer.processComplete(second48k, 16000.0);
    ASSERT_EQ(script.calls.size(), 3U);
    EXPECT_EQ(script.calls[0].melLength, 101);  // 16,000 samples
    EXPECT_EQ(script.calls[1].melLength, 301);
    EXPECT_EQ(script.calls[2].melLength, 301);
}

TEST_F(OfflineSortformerDiarizerTests, ShortOrMissingOutputsFail) {
    const std::vector<float> twoFrames(8, 0.5F);
    auto description = testing::sortformerOfflineDescription();
    const auto answering = [&](std::map<std::string, platform::MLFeatureValue> outputs) {
        return OfflineSortformerModels(
            OfflineSortformerConfig::offlineV2_1(),
            platform::MLModel::makeFunctionModel(
                description, [outputs](const platform::MLFeatureProvider&, platform::MLState*) { return outputs; }),
            0);
    };
    const struct {
        const char* name;
        std::map<std::string, platform::MLFeatureValue> outputs;
    } rows[] = {
        {"absent", {}},
        {"integers", {{"speaker_preds", testing::intArray({1, 384, 4}, std::vector<int>(384 * 4))}}},
        {"fewer rows than valid frames", {{"speaker_preds", testing::floatArray({1, 2, 4}, twoFrames)}}},
    };
    for (const auto& row : rows) {
        OfflineSortformerDiarizer diarizer;
        diarizer.initialize(answering(row.outputs));
        try {
            (void)diarizer.processComplete(std::vector<float>(16000, 0.01F));
            ADD_FAILURE() << row.name;
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.description(), "Inference failed: Missing speaker_preds") << row.name;
        }
        EXPECT_TRUE(diarizer.isAvailable());
    }
    // Half precision is a float array too.
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(answering({{"speaker_preds", testing::halfArray({1, 384, 4}, constant({0.75F, 0, 0, 0}))}}));
    EXPECT_FLOAT_EQ(diarizer.processComplete(std::vector<float>(16000, 0.01F))->finalizedPredictions()[0], 0.75F);
}

TEST_F(OfflineSortformerDiarizerTests, ToneCodedBundleEndToEnd) {
    OfflineSortformerDiarizer diarizer;
    platform::ScopedLogCapture capture;
    diarizer.initialize(bundle(), MLComputeUnits::cpuOnly);
    EXPECT_THAT(offlineSortformerMessages(capture, "OfflineSortformerDiarizer", platform::LogLevel::info),
                ElementsAre(::testing::MatchesRegex("Loaded offline Sortformer model in [0-9]+\\.[0-9][0-9]s "
                                                    "\\(computeUnits=0\\)")));

    // Speaker 2, silence, speaker 0 over 40 s: two windows.
    const auto audio = testing::toneRecording({{2, 12.0}, {-1, 8.0}, {0, 20.0}});
    const auto timeline = diarizer.processComplete(audio);
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 2U);
    ASSERT_EQ(speakers.count(2), 1U);
    ASSERT_EQ(speakers.count(0), 1U);
    const auto first = speakers.at(2)->finalizedSegments();
    const auto second = speakers.at(0)->finalizedSegments();
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_NEAR(first[0].startTime(), 0.0, 0.1);
    EXPECT_NEAR(first[0].endTime(), 12.0, 0.2);
    EXPECT_NEAR(second[0].startTime(), 20.0, 0.2);
    EXPECT_NEAR(second[0].endTime(), 40.0, 0.2);

    // The same samples at 48 kHz give the same speakers.
    std::vector<float> audio48k;
    for (float sample : audio) audio48k.insert(audio48k.end(), 3, sample);
    const auto resampled = diarizer.processComplete(audio48k, 48000.0);
    EXPECT_EQ(resampled->speakers().size(), 2U);
}

// MARK: - Hub loading with recovery

class OfflineSortformerHubTests : public OfflineSortformerDiarizerTests {
protected:
    void SetUp() override {
        OfflineSortformerDiarizerTests::SetUp();
        hub_.putFolder(bundleName_, bundle());
        hub_.publish();
    }

    OfflineSortformerModels load(std::stop_token stop = {}) {
        return OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig::offlineV2_1(), models_,
                                                            MLComputeUnits::cpuOnly, {}, stop);
    }
    fs::path cached(const std::string& file) const { return models_ / "sortformer" / bundleName_ / file; }
    std::size_t weightRequests() const { return hub_.fileRequestCount(bundleName_ + "/weights/weight.bin"); }

    testing::FakeHub hub_{state_, std::string(rawValue(Repo::sortformer))};
    std::string bundleName_ = ModelNames::Sortformer::offlineBundle(ModelNames::Sortformer::ModelPrecision::fp16);
    fs::path models_ = state_.root() / "Models";
};

TEST_F(OfflineSortformerHubTests, DownloadsOnceThenLoadsFromTheCache) {
    EXPECT_EQ(bundleName_, "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    platform::ScopedLogCapture capture;
    const auto models = load();
    EXPECT_THAT(offlineSortformerMessages(capture, "OfflineSortformerModels", platform::LogLevel::info),
                ElementsAre("Downloading offline Sortformer model: v3/fp16/SortformerOffline_v2.1.mlmodelc...",
                            ::testing::StartsWith("Offline Sortformer model loaded from HuggingFace in ")));
    EXPECT_TRUE(fs::exists(cached("model.mil")));
    EXPECT_EQ(models.mainModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    const std::size_t requests = hub_.fileRequestCount();
    (void)load();
    EXPECT_EQ(hub_.fileRequestCount(), requests);

    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(models);
    EXPECT_TRUE(diarizer.isAvailable());
}

TEST_F(OfflineSortformerHubTests, ACorruptBundleIsPurgedAndFetchedOnce) {
    (void)load();
    ASSERT_EQ(weightRequests(), 1U);
    const std::string whole = testing::readText(cached("weights/weight.bin"));
    testing::writeText(cached("weights/weight.bin"), whole.substr(0, whole.size() / 2));
    testing::writeText(models_ / "sortformer" / "stray.bin", "left by a crash");

    platform::ScopedLogCapture capture;
    (void)load();
    EXPECT_EQ(weightRequests(), 2U);
    EXPECT_EQ(testing::readText(cached("weights/weight.bin")), whole);
    EXPECT_FALSE(fs::exists(models_ / "sortformer" / "stray.bin"));
    EXPECT_THAT(offlineSortformerMessages(capture, "DownloadUtils", platform::LogLevel::error),
                ::testing::Contains(::testing::StartsWith("First load failed: ")));
}

TEST_F(OfflineSortformerHubTests, OfflineCancelledAndTransientFailuresKeepTheCache) {
    (void)load();
    const std::string whole = testing::readText(cached("weights/weight.bin"));
    const std::string half = whole.substr(0, whole.size() / 2);
    const auto corrupt = [&] { testing::writeText(cached("weights/weight.bin"), half); };
    const std::size_t requests = hub_.fileRequestCount();
    // A purge would take this with the whole folder.
    const fs::path other = models_ / "sortformer" / ModelNames::Sortformer::defaultBundle / "model.mil";
    testing::writeText(other, "another bundle");

    // Offline: the load fails and nothing is deleted or fetched.
    corrupt();
    ModelHub::setOfflineMode(true);
    {
        platform::ScopedLogCapture capture;
        EXPECT_ANY_THROW((void)load());
        EXPECT_THAT(offlineSortformerMessages(capture, "DownloadUtils", platform::LogLevel::error),
                    ::testing::Contains(::testing::StartsWith("Offline mode: load failed and re-download blocked. ")));
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(testing::readText(cached("weights/weight.bin")), half);

    // A cancelled download of a missing bundle.
    fs::remove_all(cached(""));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)load(stop.get_token()), tolvane::CancellationError);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(hub_.fileRequestCount(), requests);

    // The same download meeting a 503.
    auto busy = tolvane::testing::HttpTestResponse::text(503, "busy");
    busy.headers.emplace_back("Retry-After", "0");
    hub_.server.on("GET", hub_.fileURLPath(bundleName_ + "/weights/weight.bin"), busy);
    {
        platform::ScopedLogCapture capture;
        EXPECT_ANY_THROW((void)load());
        EXPECT_THAT(offlineSortformerMessages(capture, "DownloadUtils", platform::LogLevel::error),
                    ::testing::Contains(::testing::StartsWith(
                        "Load failed with transient network error; preserving model cache for resume. ")));
    }
    EXPECT_EQ(testing::readText(other), "another bundle");
    EXPECT_FALSE(fs::exists(cached("weights/weight.bin")));
}

}  // namespace
}  // namespace sonarith
