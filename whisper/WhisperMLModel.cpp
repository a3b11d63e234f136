#include "whisper/WhisperMLModel.hpp"

#include "base/Error.hpp"
#include "whisper/quorvexcore/Logging.hpp"
#include "whisper/quorvexcore/MLModelUtilities.hpp"

namespace lyrebox {

void WhisperMLModel::loadModel(const std::filesystem::path& at, platform::MLComputeUnits computeUnits,
                               bool prewarmMode) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<platform::MLModel> loaded = platform::MLModel::load(at, configuration);
    // A prewarm is a full load whose model is let go.
    setModel(prewarmMode ? nullptr : std::move(loaded));
}

void WhisperMLModel::unloadModel() { setModel(nullptr); }

quorvexcore::ModelState WhisperMLModel::modelState() const {
    return model() ? quorvexcore::ModelState::loaded : quorvexcore::ModelState::unloaded;
}

std::optional<std::int64_t> declaredDimension(const platform::MLModel* model, bool input, const std::string& name,
                                              std::size_t index) {
    if (!model) return std::nullopt;
    const auto& description = model->modelDescription();
    const auto& features = input ? description.inputDescriptionsByName : description.outputDescriptionsByName;
    const auto found = features.find(name);
    if (found == features.end()) return std::nullopt;
    const platform::MLFeatureDescription& feature = found->second;
    if (feature.type != platform::MLFeatureType::multiArray || !feature.multiArrayConstraint) return std::nullopt;
    const auto& shape = feature.multiArrayConstraint->shape;
    if (index >= shape.size()) return std::nullopt;
    return shape[index];
}

namespace {

// Closes a signpost interval when the prediction ends, however it ends.
class StageSignpostInterval {
public:
    StageSignpostInterval(std::string_view name, const platform::Signposter& signposter)
        : name_(name), signposter_(signposter), state_(quorvexcore::Logging::beginSignpost(name, signposter)) {}
    ~StageSignpostInterval() { quorvexcore::Logging::endSignpost(name_, state_, signposter_); }
    StageSignpostInterval(const StageSignpostInterval&) = delete;
    StageSignpostInterval& operator=(const StageSignpostInterval&) = delete;

private:
    std::string_view name_;
    const platform::Signposter& signposter_;
    platform::Signposter::IntervalState state_;
};

}  // namespace

std::shared_ptr<platform::MLMultiArray> predictStageOutput(const platform::MLModel& model,
                                                           const platform::MLFeatureProvider& input,
                                                           const std::string& outputName,
                                                           std::string_view signpostName,
                                                           const platform::Signposter& signposter,
                                                           const std::stop_token& stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
    const StageSignpostInterval interval(signpostName, signposter);
    const auto output = quorvexcore::asyncPrediction(model, input);
    const auto value = output ? output->featureValue(outputName) : std::nullopt;
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace lyrebox
