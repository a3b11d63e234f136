#pragma once
// The LS-EEND streaming diarization model, run once per chunk: log-mel
// features of one chunk, a mask of its valid output frames and the recurrent
// state in; speaker-activity probabilities of the chunk's output frames and
// the updated state out.
//
// `LSEENDInput` binds every state output to the very array that feeds the
// matching state input (the runtime writes output backings after the program
// ran, so the aliasing is safe), and the probabilities to `outputProbs`: a
// prediction updates the state in place and nothing is copied out of the
// result but the reported frames.
//
//   auto model = LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms);
//   LSEENDInput input(model->metadata());
//   input.loadInputs(features, mask);              // or a front end fills the buffers
//   std::vector<float> probs = model->predict(input);  // frames after the warm-up, frame-major
//
// `LSEENDInput` and `LSEENDState` have no lock; their owner serialises
// access. `LSEENDModel::predict` holds the model's lock from the prediction
// through the copy-out.

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "speech/diarization/lseend/LSEENDMetadata.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/ModelNames.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

// The recurrent state: six 32-bit float arrays of the model's shapes.
// Move-only; `copy()` makes a deep copy.
class LSEENDState {
public:
    using Array = std::shared_ptr<platform::MLMultiArray>;

    // A zero state of the model's shapes (aligned arrays).
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                Array decRetScale);
    LSEENDState(LSEENDState&&) noexcept = default;
    LSEENDState& operator=(LSEENDState&&) noexcept = default;
    LSEENDState(const LSEENDState&) = delete;
    LSEENDState& operator=(const LSEENDState&) = delete;

    void reset();
    // New arrays holding the same values.
    [[nodiscard]] LSEENDState copy() const;
    // The six arrays copied into `other`'s existing arrays.
    void copy(LSEENDState& other) const;

    Array encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale;
};

// One session's model input, reused for every chunk.
class LSEENDInput final : public platform::MLFeatureProvider {
public:
    // With no state, a zero state of the metadata's shapes.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);
    LSEENDInput(const LSEENDInput&) = delete;
    LSEENDInput& operator=(const LSEENDInput&) = delete;

    [[nodiscard]] const LSEENDState& state() const { return state_; }
    // Replaces the state and binds the outputs to its arrays.
    void setState(LSEENDState state);
    // Changes the state in place, then binds the outputs again.
    template <typename Body>
    void modifyState(Body&& body) {
        std::forward<Body>(body)(state_);
        refreshOutputBackings();
    }
    void resetState();

    [[nodiscard]] std::int64_t warmupFrames() const { return warmupFrames_; }
    // Clamped to [0, chunkSize], so a prediction never reads outside `outputProbs`.
    void setWarmupFrames(std::int64_t frames);

    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& melFeatures() const { return melFeatures_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& decoderMask() const { return decoderMask_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& outputProbs() const { return outputProbs_; }
    [[nodiscard]] const platform::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

    // Copies mask and features into the buffers. A count that differs from a
    // buffer's throws LSEENDError::invalidInputSize("Input size mismatch:
    // new=<n> expected=<m>"), the mask checked first (and already copied when
    // the features fail). Without a warm-up count, the number of zeros in the mask.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    void refreshOutputBackings();

    std::int64_t chunkSize_;
    LSEENDState state_;
    std::shared_ptr<platform::MLMultiArray> melFeatures_, decoderMask_, outputProbs_;
    platform::MLPredictionOptions predictionOptions_;
    std::int64_t warmupFrames_ = 0;
};

class LSEENDModel {
public:
    // Loads the compiled model and decodes its "config" metadata; runtime
    // load errors and decoding errors pass unchanged; a missing "config" or
    // unusable values throw LSEENDError::initializationFailed.
    LSEENDModel(const std::filesystem::path& modelURL, platform::MLComputeUnits computeUnits);
    // A loaded model (the test double's door); the same metadata checks.
    explicit LSEENDModel(std::shared_ptr<platform::MLModel> model);

    // The model of `variant` at `step` under <root>/<repository folder>,
    // downloaded first when absent. No root means the package's models folder.
    [[nodiscard]] static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step, const std::optional<std::filesystem::path>& cacheDirectory,
        platform::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler = {});

    [[nodiscard]] const LSEENDMetadata& metadata() const { return metadata_; }
    [[nodiscard]] const std::shared_ptr<platform::MLModel>& model() const { return model_; }

    // Runs one chunk and returns the probabilities of frames `warmupFrames`
    // to `chunkSize` − 1, `maxSpeakers` per frame. The state advances even
    // when nothing is reported.
    [[nodiscard]] std::vector<float> predict(LSEENDInput& input);

private:
    LSEENDMetadata metadata_;
    std::shared_ptr<platform::MLModel> model_;
    std::mutex lock_;
};

}  // namespace sonarith
