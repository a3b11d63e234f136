#include "platform/ml/MLModel.hpp"

#include <cstring>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilInterpreter.hpp"

namespace platform {

namespace {

class FunctionEngine final : public MLModelEngine {
public:
    explicit FunctionEngine(MLModel::PredictionFunction function) : function_(std::move(function)) {}
    std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider& input, MLState* state) const override {
        return function_(input, state);
    }

private:
    MLModel::PredictionFunction function_;
};

MLModelError inputError(std::string detail) { return {MLModelError::Case::invalidInput, std::move(detail)}; }

void copyInto(MLMultiArray& destination, const MLMultiArray& source) {
    if (destination.dataType() == source.dataType() && destination.isContiguous() && source.isContiguous()) {
        const std::size_t bytes = static_cast<std::size_t>(source.count()) * elementSize(source.dataType());
        if (bytes > 0) std::memmove(destination.dataPointer(), source.dataPointer(), bytes);
        return;
    }
    for (std::int64_t k = 0; k < source.count(); ++k) {
        destination.setValueAtOffset(destination.offsetOfLinearIndex(k), source.valueAtOffset(source.offsetOfLinearIndex(k)));
    }
}

}  // namespace

bool MLMultiArrayConstraint::admits(const std::vector<std::int64_t>& candidate) const {
    switch (shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::enumerated:
            for (const auto& s : shapeConstraint.enumeratedShapes) {
                if (s == candidate) return true;
            }
            return false;
        case MLMultiArrayShapeConstraintType::range: {
            const auto& ranges = shapeConstraint.sizeRangeForDimension;
            if (ranges.size() != candidate.size()) return false;
            for (std::size_t k = 0; k < ranges.size(); ++k) {
                if (candidate[k] < ranges[k].lowerBound) return false;
                if (ranges[k].upperBound >= 0 && candidate[k] > ranges[k].upperBound) return false;
            }
            return true;
        }
        case MLMultiArrayShapeConstraintType::unspecified:
            return candidate == shape;
    }
    return false;
}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& contentsOf, const MLModelConfiguration& configuration) {
    // A package, or a file inside one, needs compiling first.
    for (const auto& component : contentsOf) {
        if (component.extension() == ".mlpackage") (void)compileModel(contentsOf);
    }
    return mil::loadProgramBundle(contentsOf, configuration);
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path& at) {
    throw MLModelError(MLModelError::Case::compilationUnavailable, at.string());
}

std::shared_ptr<MLModel> MLModel::makeFunctionModel(MLModelDescription description, PredictionFunction function,
                                                    MLModelConfiguration configuration) {
    return std::make_shared<MLModel>(std::move(description), std::move(configuration),
                                     std::make_shared<FunctionEngine>(std::move(function)));
}

MLModel::MLModel(MLModelDescription description, MLModelConfiguration configuration,
                 std::shared_ptr<const MLModelEngine> engine)
    : description_(std::move(description)), configuration_(std::move(configuration)), engine_(std::move(engine)) {}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& from, const MLPredictionOptions& options) const {
    return run(from, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& from, MLState& state,
                                                       const MLPredictionOptions& options) const {
    for (const auto& [name, d] : description_.stateDescriptionsByName) {
        std::shared_ptr<MLMultiArray> buffer;
        try {
            buffer = state.multiArray(name);
        } catch (const MLModelError&) {
            throw MLModelError(MLModelError::Case::invalidState, "the state has no buffer \"" + name + "\"");
        }
        if (d.stateConstraint && (buffer->shape() != d.stateConstraint->bufferShape || buffer->dataType() != d.stateConstraint->dataType)) {
            throw MLModelError(MLModelError::Case::invalidState, "the buffer \"" + name + "\" does not fit the model");
        }
    }
    auto lock = state.lockForPrediction();
    return run(from, &state, options);
}

std::shared_ptr<MLBatchProvider> MLModel::predictions(const MLBatchProvider& from, const MLPredictionOptions& options) const {
    std::vector<std::shared_ptr<const MLFeatureProvider>> results;
    for (std::int64_t k = 0; k < from.count(); ++k) {
        auto input = from.features(k);
        if (!input) throw inputError("batch entry " + std::to_string(k) + " is missing");
        results.push_back(run(*input, nullptr, options));
    }
    return std::make_shared<MLArrayBatchProvider>(std::move(results));
}

std::shared_ptr<MLState> MLModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto& [name, d] : description_.stateDescriptionsByName) {
        if (!d.stateConstraint) continue;
        buffers[name] = std::make_shared<MLMultiArray>(d.stateConstraint->bufferShape, d.stateConstraint->dataType);
    }
    return std::make_shared<MLState>(std::move(buffers));
}

std::shared_ptr<MLFeatureProvider> MLModel::run(const MLFeatureProvider& from, MLState* state,
                                                const MLPredictionOptions& options) const {
    if (state == nullptr && !description_.stateDescriptionsByName.empty()) {
        throw MLModelError(MLModelError::Case::invalidState, "this model needs a state; make one with makeState()");
    }
    for (const auto& [name, d] : description_.inputDescriptionsByName) {
        auto value = from.featureValue(name);
        if (!value || value->isUndefined()) {
            if (d.isOptional) continue;
            throw MLModelError(MLModelError::Case::missingInput, name);
        }
        if (value->type() != d.type) {
            throw inputError("\"" + name + "\" is a " + std::string(caseName(value->type())) + " value but the model takes a " +
                             std::string(caseName(d.type)) + " value");
        }
        if (d.type == MLFeatureType::multiArray && d.multiArrayConstraint) {
            const auto array = value->multiArrayValue();
            if (!d.multiArrayConstraint->admits(array->shape())) {
                throw inputError("\"" + name + "\" has shape " + shapeDescription(array->shape()) +
                                 ", which the model does not accept (it takes " + shapeDescription(d.multiArrayConstraint->shape) + ")");
            }
        }
    }
    for (const auto& [name, backing] : options.outputBackings) {
        if (!backing) throw inputError("the output backing for \"" + name + "\" is empty");
        if (description_.outputDescriptionsByName.count(name) == 0) throw inputError("there is no output \"" + name + "\" to back");
    }
    auto outputs = engine_->predict(from, state);
    for (const auto& [name, backing] : options.outputBackings) {
        auto it = outputs.find(name);
        if (it == outputs.end()) continue;
        const auto produced = it->second.multiArrayValue();
        if (!produced) throw inputError("the output \"" + name + "\" is not a multi-array");
        if (produced.get() == backing.get()) continue;
        if (produced->shape() != backing->shape()) {
            throw inputError("the output backing for \"" + name + "\" has shape " + shapeDescription(backing->shape()) +
                             " but the output has shape " + shapeDescription(produced->shape()));
        }
        copyInto(*backing, *produced);
        it->second = MLFeatureValue::fromMultiArray(backing);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

std::vector<std::string> MLState::stateNames() const {
    std::vector<std::string> names;
    for (const auto& [name, buffer] : buffers_) names.push_back(name);
    return names;
}

std::shared_ptr<MLMultiArray> MLState::multiArray(const std::string& name) const {
    auto it = buffers_.find(name);
    if (it == buffers_.end()) throw MLModelError(MLModelError::Case::invalidState, "there is no state \"" + name + "\"");
    return it->second;
}

}  // namespace platform
