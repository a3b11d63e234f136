#pragma once
// What the multilingual Nemotron decoding tests share: the band-coded
// variant folder, models that wrap the generated ones to count their calls
// or change their answers, tone streams, and chunk feeding as the session's
// run does it.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/speech/nemotron/NemotronTestSupport.hpp"
#include "tests/support/TempState.hpp"
#include "tools/nemotron_test_models/NemotronMultilingualTestModels.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace sonarith::testing {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testmodels::BandCodedMultilingualOptions;
using testmodels::BandCodedSpeech;
using testmodels::bandToken;
using MultilingualManager = StreamingNemotronMultilingualAsrManager;

inline constexpr std::size_t kChunk1120 = 17920;
using ModelChange = std::function<void(const platform::MLFeatureProvider&, ModelOutputs&)>;

// A model answering as `model` after `change`, counting its predictions.
// Without backings its outputs get no preallocated arrays (so `change` may
// reshape them).
struct WatchedModel {
    std::shared_ptr<MLModel> model;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

inline WatchedModel watched(const std::shared_ptr<MLModel>& model, ModelChange change = {}, bool backings = true) {
    WatchedModel result;
    auto description = model->modelDescription();
    if (!backings) {
        for (auto& [name, output] : description.outputDescriptionsByName) output.multiArrayConstraint.reset();
    }
    result.model = MLModel::makeFunctionModel(
        std::move(description), [model, change, calls = result.calls](const platform::MLFeatureProvider& input,
                                                                       platform::MLState*) {
            ++*calls;
            const auto output = model->prediction(input);
            ModelOutputs outputs;
            for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
            if (change) change(input, outputs);
            return outputs;
        });
    return result;
}

inline std::shared_ptr<MLMultiArray> floatsOfShape(std::vector<std::int64_t> shape, const std::function<float(std::int64_t)>& value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    for (std::int64_t k = 0; k < array->count(); ++k) array->setValue(k, value(k));
    return array;
}

// A tone of band `band` added to `samples` from `start` seconds for `seconds`.
inline void addBandTone(std::vector<float>& samples, int band, double start, double seconds) {
    const double step = 2 * std::numbers::pi * testmodels::bandToneFrequency(band) / 16000;
    const auto begin = static_cast<std::size_t>(std::llround(start * 16000));
    const auto end = std::min(samples.size(), static_cast<std::size_t>(std::llround((start + seconds) * 16000)));
    for (std::size_t k = begin; k < end; ++k) {
        samples[k] += testmodels::kBandToneAmplitude * static_cast<float>(std::sin(step * double(k - begin)));
    }
}

inline std::span<const float> chunkAt(const std::vector<float>& samples, std::size_t index) {
    return std::span<const float>(samples).subspan(index * kChunk1120, kChunk1120);
}

// The ten-second stream of the agreement tests, in nine whole chunks.
inline std::vector<float> tenSecondStream() {
    BandCodedSpeech speech;
    speech.say("hello", 0.40).say("world", 1.60).say("this", 2.50).say("is", 3.30).say("a", 4.40);
    speech.say("test", 5.70).say("of", 6.80).say("streaming", 7.70).say("speech", 8.90).say("end", 9.60);
    return speech.render(9 * kChunk1120);
}

struct Decoded {
    std::vector<std::int64_t> ids;
    std::vector<TokenTiming> timings;
    bool operator==(const Decoded&) const = default;
};

inline Decoded decodedBy(const MultilingualManager& session) {
    const MultilingualManager::SessionState state = session.sessionState();
    return {state.accumulatedTokenIds, state.accumulatedTokenTimings};
}

// Feeds every chunk, with the following one as look-ahead when `lookAhead`.
inline void feedChunks(MultilingualManager& session, const std::vector<float>& samples, bool lookAhead) {
    const std::size_t chunks = samples.size() / kChunk1120;
    for (std::size_t k = 0; k < chunks; ++k) {
        std::optional<std::span<const float>> next;
        if (lookAhead && k + 1 < chunks) next = chunkAt(samples, k + 1);
        session.processChunk(chunkAt(samples, k), next);
    }
}

inline std::vector<std::int64_t> wordIds(std::initializer_list<const char*> words) {
    std::vector<std::int64_t> ids;
    for (const char* word : words) ids.push_back(bandToken(word));
    return ids;
}

class MultilingualDecodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        for (const char* name : {"SONARITH_ENCODER_CU", "SONARITH_DECODER_CU", "SONARITH_JOINT_CU",
                                 "SONARITH_DECODERJOINT_CU", "SONARITH_JOINT_BATCHED_CU",
                                 "SONARITH_ENABLE_SMART_SPECULATIVE", "SONARITH_DISABLE_TRIPLE_STAGE",
                                 "SONARITH_DISABLE_TOKEN_PREALLOC", "SONARITH_VAD_RMS_THRESHOLD",
                                 "SONARITH_VAD_HANGOVER_CHUNKS"}) {
            state_.setEnv(name, std::nullopt);
        }
    }

    fs::path bandFolder(const std::string& name, const BandCodedMultilingualOptions& options = {}) const {
        const fs::path path = state_.root() / "variants" / name;
        if (!fs::exists(path)) testmodels::writeBandCodedMultilingualFolder(path, options);
        return path;
    }
    static std::shared_ptr<MLModel> bundle(const fs::path& folder, const std::string& stem) {
        return MLModel::load(folder / (stem + ".mlmodelc"));
    }
    // A session on the band-coded folder; when any model is given, exactly
    // `models` (the folder's encoder when none is given).
    std::unique_ptr<MultilingualManager> session(MultilingualManager::Models models = {}) const {
        const fs::path folder = bandFolder("band");
        auto result = std::make_unique<MultilingualManager>();
        result->loadModels(folder);
        if (models.encoder || models.decoder || models.joint || models.decoderJoint || models.decoderJointArgmax ||
            models.decoderJointNoEncProj || models.jointNoEncProjBatched) {
            if (!models.encoder) models.encoder = bundle(folder, "encoder");
            result->replaceModels(std::move(models));
        }
        return result;
    }

    tolvane::testing::TempState state_;
};

}  // namespace sonarith::testing
