#pragma once
// A loaded model: a compiled ML-program bundle run by the interpreter, or a
// function model built from a C++ callable (the test double).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/MLState.hpp"

namespace platform {

// What runs a model's predictions. Implementations are safe to call from
// several threads at once.
class MLModelEngine {
public:
    virtual ~MLModelEngine() = default;
    // Inputs have been checked against the description; `state` is present
    // for stateful predictions and already checked.
    [[nodiscard]] virtual std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider& input,
                                                                        MLState* state) const = 0;
};

class MLModel {
public:
    using PredictionFunction =
        std::function<std::map<std::string, MLFeatureValue>(const MLFeatureProvider& input, MLState* state)>;

    // Loads a compiled bundle folder (X.mlmodelc). Throws MLModelError; a model
    // package (X.mlpackage), or a path inside one, fails with
    // compilationUnavailable naming the path.
    [[nodiscard]] static std::shared_ptr<MLModel> load(const std::filesystem::path& contentsOf,
                                                       const MLModelConfiguration& configuration = {});

    // Compiling a model package is not possible here: always throws
    // MLModelError (compilationUnavailable) naming the package.
    [[nodiscard]] static std::filesystem::path compileModel(const std::filesystem::path& at);

    // A model whose predictions call `function`. Inputs are checked against
    // `description` before the call; output backings are applied after it.
    [[nodiscard]] static std::shared_ptr<MLModel> makeFunctionModel(MLModelDescription description,
                                                                    PredictionFunction function,
                                                                    MLModelConfiguration configuration = {});

    MLModel(MLModelDescription description, MLModelConfiguration configuration,
            std::shared_ptr<const MLModelEngine> engine);

    [[nodiscard]] const MLModelDescription& modelDescription() const noexcept { return description_; }
    [[nodiscard]] const MLModelConfiguration& configuration() const noexcept { return configuration_; }

    [[nodiscard]] std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& from,
                                                                const MLPredictionOptions& options = {}) const;
    [[nodiscard]] std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& from, MLState& state,
                                                                const MLPredictionOptions& options = {}) const;
    [[nodiscard]] std::shared_ptr<MLBatchProvider> predictions(const MLBatchProvider& from,
                                                               const MLPredictionOptions& options = {}) const;

    // New zero-filled state buffers for every state the model declares.
    [[nodiscard]] std::shared_ptr<MLState> makeState() const;

private:
    [[nodiscard]] std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& from, MLState* state,
                                                         const MLPredictionOptions& options) const;

    MLModelDescription description_;
    MLModelConfiguration configuration_;
    std::shared_ptr<const MLModelEngine> engine_;
};

}  // namespace platform
