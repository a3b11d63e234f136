#pragma once
// Function models standing in for the Parakeet prediction and joint
// networks, with scripted answers and a record of what they were given.
//
// The encoder output of `makeEncoderOutput` holds its frame index in the
// first hidden value of every frame, and the prediction network's "decoder"
// output holds the token it was fed in its first value, so the scripted joint
// knows at which frame and after which token it is asked.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith::testing {

using platform::MLFeatureDescription;
using platform::MLFeatureType;
using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayConstraint;
using platform::MLMultiArrayDataType;

inline constexpr MLMultiArrayDataType F32 = MLMultiArrayDataType::float32;
inline constexpr MLMultiArrayDataType I32 = MLMultiArrayDataType::int32;

inline MLFeatureDescription arrayFeature(const std::string& name, std::vector<std::int64_t> shape,
                                         MLMultiArrayDataType type) {
    return MLFeatureDescription{name, MLFeatureType::multiArray, false,
                                MLMultiArrayConstraint{std::move(shape), type, {}}, std::nullopt};
}

// [1, hidden, frames] (or [1, frames, hidden]) with value t at hidden index 0 of frame t.
inline std::shared_ptr<MLMultiArray> makeEncoderOutput(int hidden, int frames, bool timeMajor = false) {
    std::vector<std::int64_t> shape =
        timeMajor ? std::vector<std::int64_t>{1, frames, hidden} : std::vector<std::int64_t>{1, hidden, frames};
    auto array = std::make_shared<MLMultiArray>(shape, F32);
    for (int t = 0; t < frames; ++t) {
        std::vector<std::int64_t> index =
            timeMajor ? std::vector<std::int64_t>{0, t, 0} : std::vector<std::int64_t>{0, 0, t};
        array->setValue(index, t);
    }
    return array;
}

// A prediction network that adds 1 to every LSTM value per run, so the state
// counts its runs, and answers a "decoder" output [1, 640, 1] whose first
// value is the token it was fed.
struct CountingDecoder {
    std::shared_ptr<std::vector<int>> fed = std::make_shared<std::vector<int>>();
    bool declareCellOutput = true;
    bool produceCellOutput = true;

    [[nodiscard]] std::shared_ptr<platform::MLModel> model(int layers = 2) const {
        MLModelDescription description;
        description.inputDescriptionsByName["targets"] = arrayFeature("targets", {1, 1}, I32);
        description.inputDescriptionsByName["target_length"] = arrayFeature("target_length", {1}, I32);
        description.inputDescriptionsByName["h_in"] = arrayFeature("h_in", {layers, 1, 640}, F32);
        description.inputDescriptionsByName["c_in"] = arrayFeature("c_in", {layers, 1, 640}, F32);
        description.outputDescriptionsByName["decoder"] = arrayFeature("decoder", {1, 640, 1}, F32);
        description.outputDescriptionsByName["h_out"] = arrayFeature("h_out", {layers, 1, 640}, F32);
        if (declareCellOutput)
            description.outputDescriptionsByName["c_out"] = arrayFeature("c_out", {layers, 1, 640}, F32);
        auto record = fed;
        const bool withCell = produceCellOutput;
        return platform::MLModel::makeFunctionModel(
            description, [record, withCell](const platform::MLFeatureProvider& in, platform::MLState*) {
                const int token = static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0));
                record->push_back(token);
                auto decoder = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, F32);
                decoder->setValue(0, token);
                std::map<std::string, MLFeatureValue> out{{"decoder", MLFeatureValue::fromMultiArray(decoder)}};
                const auto plusOne = [](const MLMultiArray& state) {
                    auto next = std::make_shared<MLMultiArray>(state.shape(), F32);
                    for (std::int64_t k = 0; k < state.count(); ++k) next->setValue(k, state.value(k) + 1);
                    return next;
                };
                out["h_out"] = MLFeatureValue::fromMultiArray(plusOne(*in.featureValue("h_in")->multiArrayValue()));
                if (withCell)
                    out["c_out"] = MLFeatureValue::fromMultiArray(plusOne(*in.featureValue("c_in")->multiArrayValue()));
                return out;
            });
    }
};

struct JointAnswer {
    int token = 0;
    float probability = 0.9f;
    int durationClass = 1;
    std::optional<std::vector<int>> topKIds{};
    std::optional<std::vector<float>> topKLogits{};
};

// A joint network answering from a script, one answer per call; when the
// script runs out it answers `fallback`. Records the frame and the decoder
// token of every call.
struct ScriptedJoint {
    struct Record {
        std::deque<JointAnswer> script;
        JointAnswer fallback;
        std::vector<int> frames;
        std::vector<int> decoderTokens;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // Shape declared and produced for "duration".
    std::vector<std::int64_t> durationShape{1, 1, 1};

    explicit ScriptedJoint(int blankId = 8192) { record->fallback = JointAnswer{blankId, 1.0f, 1}; }

    void then(JointAnswer answer) { record->script.push_back(std::move(answer)); }
    [[nodiscard]] const std::vector<int>& frames() const { return record->frames; }
    [[nodiscard]] std::size_t calls() const { return record->frames.size(); }

    [[nodiscard]] std::shared_ptr<platform::MLModel> model(int hidden) const {
        MLModelDescription description;
        description.inputDescriptionsByName["encoder_step"] = arrayFeature("encoder_step", {1, hidden, 1}, F32);
        description.inputDescriptionsByName["decoder_step"] = arrayFeature("decoder_step", {1, 640, 1}, F32);
        description.outputDescriptionsByName["token_id"] = arrayFeature("token_id", {1, 1, 1}, I32);
        description.outputDescriptionsByName["token_prob"] = arrayFeature("token_prob", {1, 1, 1}, F32);
        description.outputDescriptionsByName["duration"] = arrayFeature("duration", durationShape, I32);
        description.outputDescriptionsByName["top_k_ids"] = {"top_k_ids", MLFeatureType::multiArray, true, std::nullopt,
                                                             std::nullopt};
        description.outputDescriptionsByName["top_k_logits"] = {"top_k_logits", MLFeatureType::multiArray, true,
                                                                std::nullopt, std::nullopt};
        auto state = record;
        const auto durationShapeCopy = durationShape;
        return platform::MLModel::makeFunctionModel(
            description, [state, durationShapeCopy](const platform::MLFeatureProvider& in, platform::MLState*) {
                state->frames.push_back(static_cast<int>(in.featureValue("encoder_step")->multiArrayValue()->value(0)));
                state->decoderTokens.push_back(
                    static_cast<int>(in.featureValue("decoder_step")->multiArrayValue()->value(0)));
                JointAnswer answer = state->fallback;
                if (!state->script.empty()) {
                    answer = state->script.front();
                    state->script.pop_front();
                }
                const auto scalar = [](MLMultiArrayDataType type, double value) {
                    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, type);
                    array->setValue(0, value);
                    return MLFeatureValue::fromMultiArray(array);
                };
                auto duration = std::make_shared<MLMultiArray>(durationShapeCopy, I32);
                duration->setValue(0, answer.durationClass);
                std::map<std::string, MLFeatureValue> out{{"token_id", scalar(I32, answer.token)},
                                                          {"token_prob", scalar(F32, answer.probability)},
                                                          {"duration", MLFeatureValue::fromMultiArray(duration)}};
                if (answer.topKIds) {
                    auto ids = std::make_shared<MLMultiArray>(
                        std::vector<std::int64_t>{1, static_cast<std::int64_t>(answer.topKIds->size())}, I32);
                    for (std::size_t k = 0; k < answer.topKIds->size(); ++k)
                        ids->setValue(static_cast<std::int64_t>(k), (*answer.topKIds)[k]);
                    out["top_k_ids"] = MLFeatureValue::fromMultiArray(ids);
                }
                if (answer.topKLogits) {
                    auto logits = std::make_shared<MLMultiArray>(
                        std::vector<std::int64_t>{1, static_cast<std::int64_t>(answer.topKLogits->size())}, F32);
                    for (std::size_t k = 0; k < answer.topKLogits->size(); ++k)
                        logits->setValue(static_cast<std::int64_t>(k), (*answer.topKLogits)[k]);
                    out["top_k_logits"] = MLFeatureValue::fromMultiArray(logits);
                }
                return out;
            });
    }
};

}  // namespace sonarith::testing
