#pragma once
// The model holders of the Whisper package (feature extractor, audio
// encoder, text decoder and its prefill companion) share one contract: a
// held model that can be read and replaced, loading from a compiled bundle
// and unloading.
//
// The held model is a shared pointer swapped atomically (`ModelSlot`), and a
// prediction takes its own reference first, so a holder may be unloaded or
// reloaded while predictions run on other threads: each finishes on the
// model it started with.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/log/Signposter.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "whisper/quorvexcore/ModelState.hpp"

namespace lyrebox {

class WhisperMLModel {
public:
    virtual ~WhisperMLModel() = default;

    // The held model; null when none is loaded.
    [[nodiscard]] virtual std::shared_ptr<platform::MLModel> model() const = 0;
    virtual void setModel(std::shared_ptr<platform::MLModel> model) = 0;

    // Loads the compiled model at `at` with the compute units (recorded
    // only) on the calling thread, and holds it; with `prewarmMode` the
    // loaded model is dropped and the holder holds none. A failing load
    // throws the runtime's error (MLModelError) and leaves the held model as
    // it was; a location inside a model package fails with
    // compilationUnavailable, since packages cannot be compiled here.
    virtual void loadModel(const std::filesystem::path& at, platform::MLComputeUnits computeUnits, bool prewarmMode);
    virtual void unloadModel();

    // `loaded` while a model is held, else `unloaded`.
    [[nodiscard]] quorvexcore::ModelState modelState() const;
};

// A model pointer that threads read and replace without a lock of their own.
class ModelSlot {
public:
    [[nodiscard]] std::shared_ptr<platform::MLModel> load() const { return model_.load(); }
    void store(std::shared_ptr<platform::MLModel> model) { model_.store(std::move(model)); }

private:
    std::atomic<std::shared_ptr<platform::MLModel>> model_;
};

// Dimension `index` of the declared shape of a model's input (or output)
// feature `name`; absent without a model, without that feature, for a
// feature that is not a multi-array and for a shape too short.
[[nodiscard]] std::optional<std::int64_t> declaredDimension(const platform::MLModel* model, bool input,
                                                            const std::string& name, std::size_t index);

// One prediction of a stage model: throws tolvane::CancellationError when
// `stop` is set, then predicts inside the signpost interval `signpostName`
// (closed on every path) and returns the multi-array of output `outputName`,
// or null when the output lacks it. The model's failures pass on unchanged.
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> predictStageOutput(const platform::MLModel& model,
                                                                         const platform::MLFeatureProvider& input,
                                                                         const std::string& outputName,
                                                                         std::string_view signpostName,
                                                                         const platform::Signposter& signposter,
                                                                         const std::stop_token& stop);

}  // namespace lyrebox
