#pragma once
// One evaluation of the token-and-duration transducer's joint network
// without allocation per step: the joint reads two preallocated input arrays
// through one reusable feature provider and writes its three scalar outputs
// ("token_id", "token_prob", "duration") into preallocated output arrays. The
// prediction network's output is validated and copied into the fixed
// decoder-step array once per run. Every failure here is
// ASRError.processingFailed with the quoted message, except the runtime's own
// prediction and allocation failures, which pass through.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace sonarith {

class EncoderFrameView;

// The joint network's two inputs, refilled before each step.
class ReusableJointInputProvider final : public platform::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<platform::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::MLMultiArray> decoderStep);

    // "encoder_step" and "decoder_step".
    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& encoderStep() const noexcept { return encoderStep_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& decoderStep() const noexcept { return decoderStep_; }

private:
    std::shared_ptr<platform::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::MLMultiArray> decoderStep_;
};

// The result of one joint step.
struct TdtJointDecision {
    int token = 0;
    // The model's probability for the token, not clamped.
    float probability = 0;
    // Index of the chosen duration class.
    int durationBin = 0;
    // The candidates and their logits, present only when asked for and produced.
    std::optional<std::vector<int>> topKIds{};
    std::optional<std::vector<float>> topKLogits{};
    bool operator==(const TdtJointDecision&) const = default;
};

// The arrays of one decoder call's joint steps, allocated once per call.
struct TdtJointStepBuffers {
    // float32 [1, H, 1] and [1, 640, 1], aligned and zero-filled.
    std::shared_ptr<platform::MLMultiArray> encoderStep;
    std::shared_ptr<platform::MLMultiArray> decoderStep;
    std::shared_ptr<ReusableJointInputProvider> inputProvider;
    // The encoder step's memory and its element stride along the hidden axis.
    float* encoderDestPtr = nullptr;
    std::int64_t encoderDestStride = 1;
    // int32, float32 and int32 [1, 1, 1].
    std::shared_ptr<platform::MLMultiArray> tokenIdBacking;
    std::shared_ptr<platform::MLMultiArray> tokenProbBacking;
    std::shared_ptr<platform::MLMultiArray> durationBacking;
    // The backings set before every joint step: those of the three outputs
    // that the joint model declares as [1, 1, 1] (an output of another shape is
    // read as the model returns it).
    std::map<std::string, std::shared_ptr<platform::MLMultiArray>> jointOutputBackings;

    // Throws the allocation failure.
    [[nodiscard]] static TdtJointStepBuffers make(int encoderHiddenSize, const platform::MLModel& jointModel);
};

class TdtModelInference {
public:
    // Shared by every prediction of one decoder; the output backings are set
    // before each prediction.
    platform::MLPredictionOptions predictionOptions;

    // Copies encoder frame `timeIndex` into the encoder step, runs the joint
    // model on the buffers' provider and reads its decision. Fails with "Joint
    // decision output missing token_id" (token_prob, duration), "Joint decision
    // returned unexpected tensor shapes" when one of them has not exactly one
    // element, and, only when `needsTopK`, "Joint decision top-K outputs must
    // be present as a pair (top_k_ids + top_k_logits)" or "Joint decision
    // top-K length mismatch: a vs b". The view's failures pass through.
    [[nodiscard]] TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                                    const platform::MLModel& model, TdtJointStepBuffers& buffers,
                                                    bool needsTopK);

    // Copies the prediction network's "decoder" output (rank 3, batch 1,
    // float32, 640 hidden values on axis 2 or 1 with a time axis of 1) into
    // `into` (float32 [1, 640, 1]) or, when null, into a new aligned array,
    // and returns that array. Fails with "Invalid decoder projection rank: ",
    // "Unsupported decoder batch dimension: ", "Unsupported decoder projection
    // type: ", "Decoder projection hidden size mismatch: ", "Decoder
    // projection time axis must be 1: ", "Prepared decoder step shape
    // mismatch: 1x640x2", "Decoder destination stride exceeds supported range"
    // or "Decoder projection stride exceeds supported range".
    [[nodiscard]] static std::shared_ptr<platform::MLMultiArray> normalizeDecoderProjection(
        const platform::MLMultiArray& projection, std::shared_ptr<platform::MLMultiArray> into = nullptr);

    // The elements of an output array in index order (read through its
    // strides); none when the output is missing or not an array. Fails with
    // "Expected Int32 for <key>, got <raw data type>" (Float32 likewise).
    [[nodiscard]] static std::optional<std::vector<int>> extractInt32Array(const platform::MLFeatureProvider& output,
                                                                           const std::string& key);
    [[nodiscard]] static std::optional<std::vector<float>> extractFloat32Array(
        const platform::MLFeatureProvider& output, const std::string& key);
};

namespace TdtDurationMapping {
// The frame advance of duration class `index`. Fails with "Duration bin index
// out of range: <index>".
[[nodiscard]] int mapDurationBin(int index, const std::vector<int>& durationBins);
}  // namespace TdtDurationMapping

}  // namespace sonarith
