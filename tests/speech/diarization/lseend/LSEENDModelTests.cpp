// The LS-EEND model, its metadata, state and input, and its feature front end,
// against the bundle of LSEENDTestModels.

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/lseend/LSEENDError.hpp"
#include "speech/diarization/lseend/LSEENDFeatureProvider.hpp"
#include "speech/diarization/lseend/LSEENDMetadata.hpp"
#include "speech/diarization/lseend/LSEENDModel.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "tests/speech/diarization/lseend/LSEENDTestModels.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLMultiArray;

template <typename Call>
std::string lseendFailure(Call call) {
    try {
        call();
    } catch (const tolvane::Error& error) {
        return error.description();
    }
    return "no error";
}

float firstValue(const MLMultiArray& array) { return static_cast<const float*>(array.dataPointer())[0]; }

class LSEENDModelTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    fs::path bundle(const std::map<std::string, std::string>& creatorDefined, const std::string& name = "model") {
        const fs::path path = state_.root() / "bundles" / (name + ".mlmodelc");
        testing::writeLSEENDBundle(path, metadata_, creatorDefined);
        return path;
    }
    std::shared_ptr<LSEENDModel> model() {
        return std::make_shared<LSEENDModel>(bundle({{"config", testing::lseendConfigText(metadata_)}}),
                                             MLComputeUnits::cpuOnly);
    }

    tolvane::testing::TempState state_;
    LSEENDMetadata metadata_ = testing::lseendTestMetadata();
};

// MARK: - Metadata

TEST_F(LSEENDModelTests, MetadataComesOnlyFromTheConfigEntry) {
    EXPECT_EQ(lseendFailure([&] { (void)LSEENDModel(bundle({}), MLComputeUnits::cpuOnly); }),
              "initializationFailed: No `config` found in model metadata");
    try {
        (void)LSEENDModel(bundle({{"config", testing::lseendConfigText(metadata_, "convDelay")}}),
                          MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded without convDelay";
    } catch (const tolvane::Error& error) {
        EXPECT_EQ(error.typeName(), "DecodingError");
        EXPECT_EQ(error.caseName(), "keyNotFound");
        EXPECT_EQ(error.description(), "No value associated with key \"convDelay\".");
    }
    EXPECT_EQ(model()->metadata(), metadata_);                        // snake case
    EXPECT_EQ(LSEENDMetadata::decode(metadata_.encode()), metadata_);  // camel case
    EXPECT_EQ(lseendFailure([] { (void)LSEENDMetadata::decode(R"({"chunkSize": "ten"})"); }),
              "Expected to decode Int for key \"chunkSize\" but found another value.");

    for (const auto& [key, expected] : std::vector<std::pair<std::string, std::string>>{
             {"frame_duration_seconds", "frameDurationSeconds"},
             {"max_NSPKS", "maxNspks"},
             {"_enc_n_layers__", "_encNLayers__"},
             {"chunkSize", "chunkSize"},
             {"Conv_kernel_size", "ConvKernelSize"},
             {"__", "__"}}) {
        EXPECT_EQ(convertFromSnakeCase(key), expected) << key;
    }
}

TEST_F(LSEENDModelTests, DerivedSizesAndUnusableValues) {
    LSEENDMetadata m = metadata_;
    for (const auto& [window, fft] : std::vector<std::pair<int, int>>{{400, 512}, {512, 512}, {1, 1}, {0, 0}}) {
        m.winLength = window;
        EXPECT_EQ(m.nFFT(), fft) << window;
    }
    EXPECT_EQ(metadata_.melFrames(), 105);
    LSEENDMetadata wide = metadata_;
    wide.nUnits = 256;
    wide.nHeads = 4;
    EXPECT_EQ(LSEENDState(wide).encRetKv->shape(), (std::vector<std::int64_t>{1, 1, 4, 64, 64}));

    const auto invalid = [&](const std::function<void(LSEENDMetadata&)>& change) {
        LSEENDMetadata changed = metadata_;
        change(changed);
        return lseendFailure([&] { LSEENDFeatureProvider provider(changed); });
    };
    EXPECT_EQ(invalid([](auto& x) { x.nHeads = 0; }),
              "initializationFailed: Invalid model metadata: nHeads must be at least 1");
    EXPECT_EQ(invalid([](auto& x) { x.nHeads = 3; }),
              "initializationFailed: Invalid model metadata: nUnits must be divisible by nHeads");
    EXPECT_EQ(invalid([](auto& x) { x.convDelay = -1; }),
              "initializationFailed: Invalid model metadata: convDelay must not be negative");
    EXPECT_EQ(invalid([](auto& x) { x.frameDurationSeconds = NAN; }),
              "initializationFailed: Invalid model metadata: frameDurationSeconds must be finite and positive");
    EXPECT_EQ(invalid([](auto& x) { x.hopLength = 300; }),
              "initializationFailed: Invalid model metadata: hopLength must not exceed the FFT size");
    EXPECT_EQ(invalid([](auto& x) { x.contextSize = 1; }),
              "initializationFailed: Invalid model metadata: the feature context must not be negative");
    EXPECT_THAT(invalid([](auto& x) { x.nUnits = std::int64_t(1) << 40; }),
                ::testing::HasSubstr("buffer sizes exceed"));
    // A model whose metadata has no heads does not load.
    LSEENDMetadata headless = metadata_;
    headless.nHeads = 0;
    EXPECT_EQ(lseendFailure([&] {
                  (void)LSEENDModel(bundle({{"config", testing::lseendConfigText(headless)}}), MLComputeUnits::cpuOnly);
              }),
              "initializationFailed: Invalid model metadata: nHeads must be at least 1");
}

// MARK: - Prediction

TEST_F(LSEENDModelTests, PredictionReportsFramesAfterTheWarmupThroughPaddedStrides) {
    auto loaded = model();
    LSEENDInput input(metadata_);
    // Padded rows: 4 speakers in rows of 16.
    ASSERT_EQ(input.outputProbs()->strides(), (std::vector<std::int64_t>{160, 16, 1}));

    // Band group 1 raised in output frame 5 (feature frames 55 to 64).
    std::vector<float> features(105 * 23, 0.0f);
    for (int frame = 55; frame < 65; ++frame) {
        for (int band = 6; band <= 10; ++band) features[std::size_t(frame * 23 + band)] = 5.0f;
    }
    std::vector<float> mask(10, 1.0f);
    mask[0] = mask[1] = 0.0f;
    input.loadInputs(features, mask);
    EXPECT_EQ(input.warmupFrames(), 2);
    const auto probs = loaded->predict(input);
    ASSERT_EQ(probs.size(), 32u);
    for (int f = 0; f < 8; ++f) {
        for (int s = 0; s < 4; ++s) {
            const float value = probs[std::size_t(f * 4 + s)];
            if (f == 3 && s == 1) {
                EXPECT_GT(value, 0.9f);
            } else {
                EXPECT_LT(value, 0.5f) << f << " " << s;
            }
        }
    }
    EXPECT_NEAR(probs[0], 1.0f / (1.0f + std::exp(2.0f)), 1e-5f);

    // Mask 1, 0, 1, …: one zero.
    mask = std::vector<float>(10, 1.0f);
    mask[1] = 0.0f;
    input.loadInputs(features, mask);
    EXPECT_EQ(input.warmupFrames(), 1);

    // Warm-up over the whole chunk: nothing reported, the state advanced all the same.
    input.loadInputs(features, std::vector<float>(10, 1.0f), 10);
    EXPECT_TRUE(loaded->predict(input).empty());
    EXPECT_EQ(firstValue(*input.state().encRetScale), 2.0f);
    input.setWarmupFrames(25);
    EXPECT_EQ(input.warmupFrames(), 10);
    input.setWarmupFrames(-4);
    EXPECT_EQ(input.warmupFrames(), 0);
}

TEST_F(LSEENDModelTests, WrongSizedInputsLeaveTheFeaturesAlone) {
    LSEENDInput input(metadata_);
    const std::vector<float> features(105 * 23, 2.0f);
    input.loadInputs(features, std::vector<float>(10, 1.0f));
    EXPECT_EQ(
        lseendFailure([&] { input.loadInputs(std::vector<float>(105 * 23, 7.0f), std::vector<float>(12, 1.0f)); }),
        "invalidInputSize: Input size mismatch: new=12 expected=10");
    EXPECT_EQ(input.melFeatures()->value(100), 2.0);
    EXPECT_EQ(lseendFailure([&] { input.loadInputs(std::vector<float>(3, 7.0f), std::vector<float>(10, 0.0f)); }),
              "invalidInputSize: Input size mismatch: new=3 expected=2415");
    EXPECT_EQ(input.decoderMask()->value(0), 0.0);  // the mask was already copied
    EXPECT_EQ(input.melFeatures()->value(100), 2.0);
}

TEST_F(LSEENDModelTests, StateAdvancesInPlaceAndCopiesStayApart) {
    auto loaded = model();
    LSEENDInput input(metadata_);
    input.loadInputs(std::vector<float>(105 * 23, 0.0f), std::vector<float>(10, 1.0f));
    const auto arrays = std::vector<std::shared_ptr<MLMultiArray>>{
        input.state().encRetKv, input.state().encRetScale, input.state().encConvCache,
        input.state().cnnWindow, input.state().decRetKv,   input.state().decRetScale};
    const LSEENDState before = input.state().copy();
    (void)loaded->predict(input);
    (void)loaded->predict(input);
    // The outputs were written into the input arrays themselves.
    for (const auto& array : arrays) EXPECT_EQ(array->value(array->count() - 1), 2.0);
    EXPECT_EQ(input.state().decRetKv.get(), arrays[4].get());
    EXPECT_EQ(firstValue(*before.decRetKv), 0.0f);

    // A replaced state is bound anew; the old arrays no longer move.
    input.setState(before.copy());
    (void)loaded->predict(input);
    EXPECT_EQ(firstValue(*input.state().encConvCache), 1.0f);
    EXPECT_EQ(firstValue(*arrays[2]), 2.0f);
    input.modifyState([&](LSEENDState& state) { state = LSEENDState(metadata_); });
    (void)loaded->predict(input);
    EXPECT_EQ(firstValue(*input.state().cnnWindow), 1.0f);

    LSEENDState target(metadata_);
    input.state().copy(target);
    EXPECT_EQ(firstValue(*target.decRetScale), 1.0f);
    input.resetState();
    EXPECT_EQ(firstValue(*input.state().cnnWindow), 0.0f);
    EXPECT_EQ(firstValue(*target.cnnWindow), 1.0f);
}

// MARK: - Lookup and download

TEST_F(LSEENDModelTests, LookupLoadsACachedModelAndDownloadsAMissingOne) {
    const std::string relative = "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
    const fs::path source = bundle({{"config", testing::lseendConfigText(metadata_)}});
    testing::FakeHub hub(state_, "Ketterby/ls-eend-coreml");
    hub.putFolder(relative, source);
    hub.put("optimized/ch/100ms/ls_eend_ch_100ms.mlmodelc/model.mil", "not a model");
    hub.put("optimized/ch/100ms/ls_eend_ch_100ms.mlmodelc/coremldata.bin", "");
    hub.publish();
    const fs::path root = state_.root() / "Models";

    {
        platform::ScopedLogCapture capture;
        auto loaded = LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms, root,
                                                       MLComputeUnits::cpuOnly);
        EXPECT_EQ(loaded->metadata(), metadata_);
        const fs::path url = root / "ls-eend/ami" / relative;
        EXPECT_THAT(capture.messages(),
                    ::testing::Contains("Models not found in cache at " + url.string() + "; downloading " + relative +
                                        "\u2026"));
        EXPECT_TRUE(fs::exists(url / "model.mil"));
    }
    const std::size_t requests = hub.fileRequestCount();
    {
        platform::ScopedLogCapture capture;
        (void)LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms, root,
                                               MLComputeUnits::cpuOnly);
        EXPECT_EQ(hub.fileRequestCount(), requests);
        EXPECT_THAT(capture.messages(), ::testing::Not(::testing::Contains(::testing::HasSubstr("not found"))));
    }
    // The hub has nothing at the path of this step.
    // A download that completes without the model (removed when the last file is in).
    const fs::path chURL = root / "ls-eend/ch/optimized/ch/100ms/ls_eend_ch_100ms.mlmodelc";
    EXPECT_THAT(lseendFailure([&] {
                    (void)LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::callhome,
                                                           ModelNames::LSEEND::StepSize::step100ms, root,
                                                           MLComputeUnits::cpuOnly,
                                                           [&](const DownloadProgress& progress) {
                                                               const auto* phase = std::get_if<DownloadPhase::Downloading>(
                                                                   &progress.phase.value);
                                                               if (phase && phase->completedFiles == phase->totalFiles) {
                                                                   fs::remove_all(chURL);
                                                               }
                                                           });
                }),
                ::testing::EndsWith("Expected HF path: optimized/ch/100ms/ls_eend_ch_100ms.mlmodelc"));
}

// MARK: - Feature front end

class LSEENDFeatureProviderTests : public LSEENDModelTests {
protected:
    // The worked example: window 200 (FFT 256), hop 80, subsampling 10, chunk 10, context 7, delay 9.
    LSEENDMetadata example() const {
        LSEENDMetadata m = metadata_;
        m.convDelay = 9;
        return m;
    }
};

TEST_F(LSEENDFeatureProviderTests, GeometryOfTheWorkedExample) {
    LSEENDFeatureProvider provider(example());
    EXPECT_EQ(provider.flushSampleCount(), 7888);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    const auto audio = provider.audioQueue();
    EXPECT_EQ(audio.chunkFloats(), 8000);
    EXPECT_EQ(audio.paddedChunkFloats(), 8176);
    EXPECT_EQ(provider.melQueue().paddedChunkFloats(), 105 * 23);

    const auto samples = testing::lseendTone(0, 3.0);
    provider.enqueueAudio(std::span(samples).first(8047), std::nullopt, true);
    EXPECT_EQ(provider.melQueue().unreadFloats(), 7 * 23);  // only the left-context zeros
    provider.enqueueAudio(std::span(samples).subspan(8047, 1), std::nullopt, true);
    EXPECT_EQ(provider.melQueue().unreadFloats(), 107 * 23);
    EXPECT_EQ(provider.readyChunks(), 1);

    LSEENDInput* input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->warmupFrames(), 9);
    EXPECT_EQ(input->decoderMask()->value(8), 0.0);
    EXPECT_EQ(input->decoderMask()->value(9), 1.0);
    EXPECT_EQ(provider.melQueue().unreadFloats(), 7 * 23);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);

    provider.enqueueAudio(std::span(samples).subspan(8048, 8000), std::nullopt, true);
    input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->warmupFrames(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(input->decoderMask()->value(i), 1.0);

    // Draining leaves exactly the audio queue's context unread.
    provider.enqueueAudio(std::span(samples).first(1234), std::nullopt, false);
    provider.drainRightContextWithSilence(true);
    EXPECT_EQ(provider.audioQueue().unreadFloats(), 176);

    // After a reset the queues hold their left context and the warm-up mask returns.
    provider.reset();
    EXPECT_EQ(provider.audioQueue().unreadFloats(), 128);
    EXPECT_EQ(provider.melQueue().unreadFloats(), 7 * 23);
    provider.enqueueAudio(std::span(samples).first(8048), std::nullopt, false);
    EXPECT_EQ(provider.readyChunks(), 0);  // not yet turned into features
    input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->warmupFrames(), 9);
}

TEST_F(LSEENDFeatureProviderTests, SameRateAudioIsNotResampled) {
    const auto samples = testing::lseendTone(1, 1.5);
    LSEENDFeatureProvider plain(metadata_), sameRate(metadata_), doubled(metadata_);
    plain.enqueueAudio(samples, std::nullopt, false);
    sameRate.enqueueAudio(samples, 8000.0, false);
    doubled.enqueueAudio(samples, 16000.0, false);
    EXPECT_EQ(plain.audioQueue(), sameRate.audioQueue());
    EXPECT_NEAR(double(doubled.audioQueue().unreadFloats() - 128), 6000.0, 50.0);
    sameRate.enqueueAudio(std::span<const float>(), 16000.0, false);
    EXPECT_EQ(plain.audioQueue(), sameRate.audioQueue());
}

TEST_F(LSEENDFeatureProviderTests, RollbackReplaysTheSameChunks) {
    auto loaded = model();
    LSEENDFeatureProvider provider(loaded->metadata());
    const auto run = [&] {
        std::vector<std::vector<float>> features, probs;
        while (LSEENDInput* input = provider.emitNextChunk()) {
            features.push_back(leadingFloats(*input->melFeatures(), input->melFeatures()->count()));
            probs.push_back(loaded->predict(*input));
        }
        return std::make_pair(features, probs);
    };
    provider.enqueueAudio(testing::lseendTone(-1, 1.2), std::nullopt, true);
    (void)run();
    auto snapshot = provider.takeSnapshot();
    auto keptSnapshot = provider.takeSnapshot();
    provider.enqueueAudio(testing::lseendTone(2, 2.0), std::nullopt, true);
    const auto first = run();
    ASSERT_EQ(first.first.size(), 2u);
    const float stateAfter = firstValue(*provider.input().state().decRetScale);

    provider.rollback(std::move(snapshot), false);
    EXPECT_EQ(firstValue(*provider.input().state().decRetScale), 1.0f);
    provider.enqueueAudio(testing::lseendTone(2, 2.0), std::nullopt, true);
    EXPECT_EQ(run(), first);
    EXPECT_EQ(firstValue(*provider.input().state().decRetScale), stateAfter);

    provider.rollback(std::move(keptSnapshot), true);
    provider.enqueueAudio(testing::lseendTone(2, 2.0), std::nullopt, true);
    EXPECT_EQ(run().first, first.first);
    EXPECT_EQ(firstValue(*provider.input().state().decRetScale), stateAfter + 2);

    // A provider restored from a snapshot continues where it was taken.
    LSEENDFeatureProvider restored(loaded->metadata(), provider.takeSnapshot());
    EXPECT_EQ(restored.melQueue(), provider.melQueue());
    EXPECT_EQ(firstValue(*restored.input().state().decRetScale), stateAfter + 2);
}

}  // namespace
}  // namespace sonarith
