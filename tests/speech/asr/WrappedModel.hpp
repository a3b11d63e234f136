#pragma once
// A model that runs another one and lets the test see its input and edit its
// outputs, for the recognizer tests over generated model sets.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ml/MLModel.hpp"

namespace sonarith::testing {

using ModelOutputs = std::map<std::string, platform::MLFeatureValue>;

inline std::shared_ptr<platform::MLModel> wrapped(
    std::shared_ptr<platform::MLModel> model,
    std::function<void(const platform::MLFeatureProvider&, ModelOutputs&)> change) {
    auto description = model->modelDescription();
    return platform::MLModel::makeFunctionModel(
        std::move(description), [model, change](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto output = model->prediction(input);
            ModelOutputs outputs;
            for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
            change(input, outputs);
            return outputs;
        });
}

}  // namespace sonarith::testing
