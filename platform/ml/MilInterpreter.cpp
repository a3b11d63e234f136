#include "platform/ml/MilInterpreter.hpp"

#include <cmath>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilBundleMetadata.hpp"
#include "platform/ml/MilOps.hpp"
#include "platform/ml/MilWeights.hpp"

namespace platform::mil {

namespace {

constexpr std::uintmax_t kMaxProgramBytes = std::uintmax_t{1} << 30;
constexpr std::uintmax_t kMaxMetadataBytes = std::uintmax_t{64} << 20;
constexpr const char* kModelPathPrefix = "@model_path/";

MLModelError interpreterError(MLModelError::Case c, std::string detail) { return {c, std::move(detail)}; }

std::string readFile(const std::filesystem::path& path, std::uintmax_t limit) {
    try {
        return platform::readFile(path, limit);
    } catch (const FileError& failure) {
        if (failure.code() == EFBIG) {
            throw interpreterError(MLModelError::Case::malformedProgram, path.filename().string() + " is too large");
        }
        throw interpreterError(MLModelError::Case::missingFile, path.string());
    }
}

std::optional<MLMultiArrayDataType> arrayTypeFor(DType type) {
    switch (type) {
        case DType::fp16: return MLMultiArrayDataType::float16;
        case DType::fp32: return MLMultiArrayDataType::float32;
        case DType::fp64: return MLMultiArrayDataType::float64;
        case DType::int32: case DType::int16: case DType::uint16: case DType::uint8: case DType::bool_:
            return MLMultiArrayDataType::int32;
        case DType::int8: return MLMultiArrayDataType::int8;
        default: return std::nullopt;
    }
}

// The tensor a literal stands for.
Tensor literalTensor(const Literal& literal, WeightResolver& weights, int line) {
    const TypeSpec& type = literal.type;
    auto where = [&] { return "line " + std::to_string(line) + ": "; };
    if (type.kind != TypeSpec::Kind::tensor && type.kind != TypeSpec::Kind::scalar) {
        throw interpreterError(MLModelError::Case::unsupportedOperation, where() + "constant of type " + type.text);
    }
    const Shape shape = type.shape();
    if (!isKnown(shape)) throw interpreterError(MLModelError::Case::malformedProgram, where() + "a constant needs a fixed shape");
    if (literal.data.kind == DataNode::Kind::blob) {
        const auto file = weights.resolve(literal.data.blobPath);
        return file->readTensor(literal.data.blobOffset, type.dtype, shape);
    }
    if (type.dtype == DType::string) {
        if (literal.data.kind != DataNode::Kind::string || !shape.empty()) {
            throw interpreterError(MLModelError::Case::unsupportedOperation, where() + "only single string constants are supported");
        }
        return makeString(literal.data.text);
    }
    const auto numbers = flattenNumbers(literal.data);
    const std::int64_t count = elementCount(shape);
    if (static_cast<std::int64_t>(numbers.size()) != count) {
        throw interpreterError(MLModelError::Case::shapeMismatch, where() + "a constant of shape " + shapeText(shape) + " has " +
                                                          std::to_string(numbers.size()) + " values");
    }
    if (isFloat(type.dtype)) {
        std::vector<float> values(numbers.begin(), numbers.end());
        if (type.dtype == DType::bf16 || type.dtype == DType::fp64) {
            throw interpreterError(MLModelError::Case::unsupportedOperation, where() + "constants of type " + std::string(rawValue(type.dtype)));
        }
        return makeFloat(type.dtype, shape, std::move(values));
    }
    std::vector<std::int32_t> values(numbers.size());
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const double v = numbers[k];
        // The range is checked before any conversion: converting a double
        // outside the target range is undefined.
        const bool fits = v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
        if (type.dtype != DType::bool_ && !fits) {
            throw interpreterError(MLModelError::Case::malformedProgram, where() + "the value " + std::to_string(v) + " does not fit " + std::string(rawValue(type.dtype)));
        }
        values[k] = toIntegerValue(v, type.dtype);
    }
    return makeInt(type.dtype, shape, std::move(values));
}

bool shapesCompatible(const Shape& a, const Shape& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] >= 0 && b[k] >= 0 && a[k] != b[k]) return false;
    }
    return true;
}

Shape merged(const Shape& inferred, const Shape& declared) {
    Shape out = declared;
    for (std::size_t k = 0; k < out.size() && k < inferred.size(); ++k) {
        if (out[k] < 0) out[k] = inferred[k];
    }
    return out;
}

struct PlannedArgument {
    std::string name;
    bool isList = false;
    std::vector<int> slots;
};

struct PlannedOperation {
    const OpDefinition* definition = nullptr;
    const Operation* operation = nullptr;
    std::vector<PlannedArgument> arguments;
    std::vector<int> outputs;
    std::vector<int> release;  // slots no longer needed after this operation
};

struct Slot {
    std::string name;
    Tensor value;  // type and shape; data for constants
    bool isConstant = false;
    bool isState = false;
    bool isInput = false;
};

class StateBinding final : public StateAccess {
public:
    StateBinding(MLState& state, const std::map<std::string, DType>& types) : state_(state), types_(types) {}

    Tensor read(const std::string& name) override {
        const auto buffer = state_.multiArray(name);
        const DType type = types_.at(name);
        const std::int64_t count = buffer->count();
        if (isFloat(type)) {
            std::vector<float> values(static_cast<std::size_t>(count));
            for (std::int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = static_cast<float>(buffer->value(k));
            return makeFloat(type, buffer->shape(), std::move(values));
        }
        std::vector<std::int32_t> values(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = toIntegerValue(buffer->value(k), type);
        return makeInt(type, buffer->shape(), std::move(values));
    }

    void write(const std::string& name, const Tensor& value) override {
        const auto buffer = state_.multiArray(name);
        if (buffer->shape() != value.shape) {
            throw interpreterError(MLModelError::Case::invalidState, "state \"" + name + "\" has shape " + shapeDescription(buffer->shape()));
        }
        for (std::int64_t k = 0; k < value.count(); ++k) buffer->setValueAtOffset(buffer->offsetOfLinearIndex(k), value.at(k));
    }

private:
    MLState& state_;
    const std::map<std::string, DType>& types_;
};

class Plan final : public MLModelEngine {
public:
    Plan(std::shared_ptr<const Program> program, const Function& function, WeightResolver& weights)
        : program_(std::move(program)), function_(function) {
        opset_ = opsetVersion(function.opset);
        build(weights);
    }

    std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider& input, MLState* state) const override {
        std::vector<Tensor> values(slots_.size());
        for (std::size_t k = 0; k < slots_.size(); ++k) {
            if (slots_[k].isConstant || slots_[k].isState) values[k] = slots_[k].value;
        }
        for (const auto& [name, slot] : inputs_) {
            auto feature = input.featureValue(name);
            if (!feature) throw interpreterError(MLModelError::Case::missingInput, name);
            auto array = feature->multiArrayValue();
            if (!array) throw interpreterError(MLModelError::Case::invalidInput, "\"" + name + "\" must be a multi-array");
            values[static_cast<std::size_t>(slot)] = tensorFromArray(name, *array, slots_[static_cast<std::size_t>(slot)].value);
        }
        std::unique_ptr<StateBinding> binding;
        if (!stateTypes_.empty()) {
            if (state == nullptr) throw interpreterError(MLModelError::Case::invalidState, "this model needs a state; make one with makeState()");
            binding = std::make_unique<StateBinding>(*state, stateTypes_);
        }
        for (const auto& planned : operations_) {
            std::map<std::string, OpInput, std::less<>> inputs;
            for (const auto& argument : planned.arguments) {
                OpInput in;
                in.isList = argument.isList;
                for (int s : argument.slots) {
                    in.values.push_back(&values[static_cast<std::size_t>(s)]);
                    in.names.push_back(slots_[static_cast<std::size_t>(s)].name);
                }
                inputs.emplace(argument.name, std::move(in));
            }
            OpContext context(*planned.operation, std::move(inputs), true, opset_, binding.get());
            planned.definition->function(context);
            if (context.outputs.size() != planned.outputs.size()) {
                throw interpreterError(MLModelError::Case::predictionFailed, planned.operation->type + " gave the wrong number of values");
            }
            for (std::size_t k = 0; k < planned.outputs.size(); ++k) {
                const Slot& slot = slots_[static_cast<std::size_t>(planned.outputs[k])];
                Tensor& produced = context.outputs[k];
                if (produced.dtype != slot.value.dtype || !shapesCompatible(produced.shape, slot.value.shape)) {
                    throw interpreterError(MLModelError::Case::shapeMismatch,
                                "line " + std::to_string(planned.operation->line) + ": \"" + slot.name + "\" is " +
                                    std::string(rawValue(produced.dtype)) + " " + shapeText(produced.shape) + " but is declared " +
                                    std::string(rawValue(slot.value.dtype)) + " " + shapeText(slot.value.shape));
                }
                values[static_cast<std::size_t>(planned.outputs[k])] = std::move(produced);
            }
            for (int s : planned.release) values[static_cast<std::size_t>(s)] = Tensor{};
        }
        std::map<std::string, MLFeatureValue> outputs;
        for (const auto& [name, slot] : outputs_) {
            outputs[name] = MLFeatureValue::fromMultiArray(arrayFromTensor(values[static_cast<std::size_t>(slot)]));
        }
        return outputs;
    }

private:
    int slotFor(const std::string& name, int line) const {
        auto it = names_.find(name);
        if (it == names_.end()) {
            throw interpreterError(MLModelError::Case::malformedProgram, "line " + std::to_string(line) + ": \"" + name + "\" is not defined");
        }
        return it->second;
    }

    int addSlot(Slot slot, int line) {
        if (!slot.name.empty() && names_.count(slot.name) != 0) {
            throw interpreterError(MLModelError::Case::malformedProgram, "line " + std::to_string(line) + ": \"" + slot.name + "\" is defined twice");
        }
        const int index = static_cast<int>(slots_.size());
        if (!slot.name.empty()) names_[slot.name] = index;
        slots_.push_back(std::move(slot));
        return index;
    }

    void build(WeightResolver& weights) {
        for (const auto& [type, name] : function_.inputs) {
            Slot slot;
            slot.name = name;
            slot.value.dtype = type.dtype;
            slot.value.shape = type.shape();
            if (type.kind == TypeSpec::Kind::state) {
                if (opset_ < 18) throw interpreterError(MLModelError::Case::unsupportedVersion, "state inputs need ios18 (\"" + name + "\")");
                if (!isKnown(slot.value.shape)) throw interpreterError(MLModelError::Case::malformedProgram, "state \"" + name + "\" needs a fixed shape");
                if (!arrayTypeFor(type.dtype) || (type.dtype != DType::fp16 && type.dtype != DType::fp32 && type.dtype != DType::int32)) {
                    throw interpreterError(MLModelError::Case::typeMismatch, "state \"" + name + "\" has unsupported type " + std::string(rawValue(type.dtype)));
                }
                slot.isState = true;
                stateTypes_[name] = type.dtype;
            } else if (type.kind == TypeSpec::Kind::tensor || type.kind == TypeSpec::Kind::scalar) {
                if (type.dtype != DType::fp16 && type.dtype != DType::fp32 && type.dtype != DType::int32) {
                    throw interpreterError(MLModelError::Case::typeMismatch, "input \"" + name + "\" has unsupported type " + std::string(rawValue(type.dtype)));
                }
                slot.isInput = true;
            } else {
                throw interpreterError(MLModelError::Case::unsupportedOperation, "input \"" + name + "\" of type " + type.text);
            }
            const int index = addSlot(std::move(slot), function_.line);
            if (!slots_[static_cast<std::size_t>(index)].isState) inputs_.emplace_back(name, index);
        }
        for (const auto& operation : function_.operations) planOperation(operation, weights);
        std::set<std::string> seen;
        for (const auto& name : function_.outputs) {
            const int slot = slotFor(name, function_.line);
            if (slots_[static_cast<std::size_t>(slot)].isState) throw interpreterError(MLModelError::Case::typeMismatch, "a state cannot be an output");
            if (!arrayTypeFor(slots_[static_cast<std::size_t>(slot)].value.dtype)) {
                throw interpreterError(MLModelError::Case::typeMismatch, "output \"" + name + "\" has unsupported type " +
                                                                  std::string(rawValue(slots_[static_cast<std::size_t>(slot)].value.dtype)));
            }
            if (!seen.insert(name).second) throw interpreterError(MLModelError::Case::malformedProgram, "output \"" + name + "\" is listed twice");
            outputs_.emplace_back(name, slot);
        }
        planRelease();
    }

    void planOperation(const Operation& operation, WeightResolver& weights) {
        const int line = operation.line;
        auto where = [&] { return "line " + std::to_string(line) + ": "; };
        if (operation.type == "const") {
            auto val = operation.attributes.find("val");
            if (val == operation.attributes.end() || operation.outputs.size() != 1 || !operation.arguments.empty()) {
                throw interpreterError(MLModelError::Case::malformedProgram, where() + "const needs one output and a \"val\" attribute");
            }
            Tensor value = literalTensor(val->second, weights, line);
            const auto& [declared, name] = operation.outputs.front();
            if (declared.dtype != value.dtype) {
                throw interpreterError(MLModelError::Case::typeMismatch, where() + "\"" + name + "\" is declared " + std::string(rawValue(declared.dtype)) +
                                                                  " but its value is " + std::string(rawValue(value.dtype)));
            }
            if (declared.shape() != value.shape) {
                throw interpreterError(MLModelError::Case::shapeMismatch, where() + "\"" + name + "\" is declared " + shapeText(declared.shape()) +
                                                                   " but its value has shape " + shapeText(value.shape));
            }
            Slot slot;
            slot.name = name;
            slot.value = std::move(value);
            slot.isConstant = true;
            addSlot(std::move(slot), line);
            return;
        }
        const OpDefinition* definition = findOperation(operation.type, opset_);
        if (definition == nullptr) {
            if (knowsOperation(operation.type)) {
                throw interpreterError(MLModelError::Case::unsupportedOperation, where() + operation.type + " is not available in " + function_.opset);
            }
            throw interpreterError(MLModelError::Case::unsupportedOperation, where() + operation.type);
        }
        PlannedOperation planned;
        planned.definition = definition;
        planned.operation = &operation;
        for (const auto& [argName, argument] : operation.arguments) {
            const OpParam* param = nullptr;
            for (const auto& p : definition->params) {
                if (argName == p.name && opset_ >= p.since && opset_ <= p.until) param = &p;
            }
            if (param == nullptr) {
                throw interpreterError(MLModelError::Case::malformedProgram, where() + operation.type + " takes no argument \"" + argName + "\" in " + function_.opset);
            }
            PlannedArgument planArg;
            planArg.name = argName;
            planArg.isList = argument.isList;
            for (const auto& item : argument.items) {
                if (item.reference) {
                    const int slot = slotFor(*item.reference, line);
                    const bool stateUse = (operation.type == "read_state" && argName == "input") ||
                                          (operation.type == "coreml_update_state" && argName == "state");
                    if (slots_[static_cast<std::size_t>(slot)].isState != stateUse) {
                        throw interpreterError(MLModelError::Case::typeMismatch, where() + "\"" + *item.reference + "\" " +
                                                                          (stateUse ? "must be a state" : "is a state and can only be read or updated"));
                    }
                    planArg.slots.push_back(slot);
                } else {
                    Slot slot;
                    slot.value = literalTensor(*item.literal, weights, line);
                    slot.isConstant = true;
                    planArg.slots.push_back(addSlot(std::move(slot), line));
                }
            }
            planned.arguments.push_back(std::move(planArg));
        }
        for (const auto& p : definition->params) {
            if (p.required && opset_ >= p.since && opset_ <= p.until && operation.argument(p.name) == nullptr) {
                throw interpreterError(MLModelError::Case::malformedProgram, where() + operation.type + " needs the argument \"" + p.name + "\"");
            }
        }
        // Types and shapes, and the values of load-time operations.
        std::map<std::string, OpInput, std::less<>> inputs;
        bool allConstant = true;
        for (const auto& argument : planned.arguments) {
            OpInput in;
            in.isList = argument.isList;
            for (int s : argument.slots) {
                in.values.push_back(&slots_[static_cast<std::size_t>(s)].value);
                in.names.push_back(slots_[static_cast<std::size_t>(s)].name);
                allConstant = allConstant && slots_[static_cast<std::size_t>(s)].isConstant;
            }
            inputs.emplace(argument.name, std::move(in));
        }
        if (definition->evaluatedAtLoad && !allConstant) {
            throw interpreterError(MLModelError::Case::malformedProgram, where() + operation.type + " takes constant arguments only");
        }
        OpContext context(operation, std::move(inputs), definition->evaluatedAtLoad, opset_, nullptr);
        bool inferred = true;
        try {
            definition->function(context);
        } catch (const NeedsRuntimeData&) {
            inferred = false;
        }
        if (inferred && context.outputs.size() != operation.outputs.size()) {
            throw interpreterError(MLModelError::Case::malformedProgram, where() + operation.type + " gives " + std::to_string(context.outputs.size()) +
                                                                  " values but " + std::to_string(operation.outputs.size()) + " are declared");
        }
        for (std::size_t k = 0; k < operation.outputs.size(); ++k) {
            const auto& [declared, name] = operation.outputs[k];
            if (declared.kind != TypeSpec::Kind::tensor && declared.kind != TypeSpec::Kind::scalar) {
                throw interpreterError(MLModelError::Case::unsupportedOperation, where() + "values of type " + declared.text);
            }
            Slot slot;
            slot.name = name;
            slot.value.dtype = declared.dtype;
            slot.value.shape = declared.shape();
            if (inferred) {
                const Tensor& out = context.outputs[k];
                if (out.dtype != declared.dtype) {
                    throw interpreterError(MLModelError::Case::typeMismatch, where() + "\"" + name + "\" is declared " + std::string(rawValue(declared.dtype)) +
                                                                      " but " + operation.type + " gives " + std::string(rawValue(out.dtype)));
                }
                if (!shapesCompatible(out.shape, slot.value.shape)) {
                    throw interpreterError(MLModelError::Case::shapeMismatch, where() + "\"" + name + "\" is declared " + shapeText(slot.value.shape) +
                                                                       " but " + operation.type + " gives " + shapeText(out.shape));
                }
                if (definition->evaluatedAtLoad) {
                    slot.value = out;
                    slot.isConstant = true;
                } else {
                    slot.value.shape = merged(out.shape, slot.value.shape);
                }
            }
            const int index = addSlot(std::move(slot), line);
            if (!definition->evaluatedAtLoad) planned.outputs.push_back(index);
        }
        if (!definition->evaluatedAtLoad) operations_.push_back(std::move(planned));
    }

    void planRelease() {
        std::vector<int> lastUse(slots_.size(), -1);
        for (std::size_t k = 0; k < operations_.size(); ++k) {
            for (const auto& argument : operations_[k].arguments) {
                for (int s : argument.slots) lastUse[static_cast<std::size_t>(s)] = static_cast<int>(k);
            }
        }
        std::set<int> kept;
        for (const auto& [name, slot] : outputs_) kept.insert(slot);
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (lastUse[s] >= 0 && kept.count(static_cast<int>(s)) == 0) {
                operations_[static_cast<std::size_t>(lastUse[s])].release.push_back(static_cast<int>(s));
            }
        }
    }

    static Tensor tensorFromArray(const std::string& name, const MLMultiArray& array, const Tensor& declared) {
        const Shape& shape = array.shape();
        if (!shapesCompatible(shape, declared.shape)) {
            throw interpreterError(MLModelError::Case::invalidInput, "\"" + name + "\" has shape " + shapeDescription(shape) +
                                                              " but the model takes " + shapeText(declared.shape));
        }
        const std::int64_t count = array.count();
        if (count > kMaxElements) throw interpreterError(MLModelError::Case::invalidInput, "\"" + name + "\" is too large");
        if (isFloat(declared.dtype)) {
            std::vector<float> values(static_cast<std::size_t>(count));
            if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
                if (count > 0) std::memcpy(values.data(), array.dataPointer(), static_cast<std::size_t>(count) * 4);
            } else {
                for (std::int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = static_cast<float>(array.value(k));
            }
            return makeFloat(declared.dtype, shape, std::move(values));
        }
        std::vector<std::int32_t> values(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = toIntegerValue(array.value(k), declared.dtype);
        return makeInt(declared.dtype, shape, std::move(values));
    }

    static std::shared_ptr<MLMultiArray> arrayFromTensor(const Tensor& t) {
        const auto type = arrayTypeFor(t.dtype).value_or(MLMultiArrayDataType::float32);
        auto array = std::make_shared<MLMultiArray>(t.shape, type);
        const std::int64_t count = t.count();
        if (type == MLMultiArrayDataType::float32 && t.f) {
            if (count > 0) std::memcpy(array->dataPointer(), t.f->data(), static_cast<std::size_t>(count) * 4);
        } else if (type == MLMultiArrayDataType::float16 && t.f) {
            convertFloatToHalf(t.f->data(), static_cast<std::uint16_t*>(array->dataPointer()), static_cast<std::size_t>(count));
        } else {
            for (std::int64_t k = 0; k < count; ++k) array->setValueAtOffset(k, t.at(k));
        }
        return array;
    }

    std::shared_ptr<const Program> program_;
    const Function& function_;
    int opset_ = 15;
    std::vector<Slot> slots_;
    std::map<std::string, int> names_;
    std::vector<PlannedOperation> operations_;
    std::vector<std::pair<std::string, int>> inputs_;
    std::vector<std::pair<std::string, int>> outputs_;
    std::map<std::string, DType> stateTypes_;
};

MLFeatureDescription arrayDescription(const std::string& name, const TypeSpec& type) {
    MLFeatureDescription d;
    d.name = name;
    const auto arrayType = arrayTypeFor(type.dtype).value_or(MLMultiArrayDataType::float32);
    if (type.kind == TypeSpec::Kind::state) {
        d.type = MLFeatureType::state;
        d.stateConstraint = MLStateConstraint{type.shape(), arrayType};
        return d;
    }
    d.type = MLFeatureType::multiArray;
    MLMultiArrayConstraint c;
    c.dataType = arrayType;
    bool flexible = false;
    for (const auto& dim : type.dims) {
        if (dim.value >= 0) {
            c.shape.push_back(dim.value);
            c.shapeConstraint.sizeRangeForDimension.push_back({dim.value, dim.value});
        } else {
            flexible = true;
            c.shape.push_back(1);
            c.shapeConstraint.sizeRangeForDimension.push_back({1, -1});
        }
    }
    if (flexible) c.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
    d.multiArrayConstraint = c;
    return d;
}

}  // namespace

std::shared_ptr<WeightFile> WeightResolver::resolve(const std::string& blobPath) {
    auto found = open_.find(blobPath);
    if (found != open_.end()) return found->second;
    const std::string prefix = kModelPathPrefix;
    if (blobPath.rfind(prefix, 0) != 0 || blobPath.find('\0') != std::string::npos) {
        throw interpreterError(MLModelError::Case::malformedProgram, "weight path \"" + blobPath + "\" is not inside the bundle");
    }
    const std::filesystem::path relative(blobPath.substr(prefix.size()));
    if (relative.empty() || relative.is_absolute()) {
        throw interpreterError(MLModelError::Case::malformedProgram, "weight path \"" + blobPath + "\" is not inside the bundle");
    }
    for (const auto& part : relative) {
        if (part == ".." || part == ".") {
            throw interpreterError(MLModelError::Case::malformedProgram, "weight path \"" + blobPath + "\" is not inside the bundle");
        }
    }
    // The resolved file must stay inside the bundle, also through symbolic links.
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(bundle_, ec);
    const auto target = std::filesystem::weakly_canonical(bundle_ / relative, ec);
    const auto inside = target.lexically_relative(root);
    if (ec || inside.empty() || *inside.begin() == "..") {
        throw interpreterError(MLModelError::Case::malformedProgram, "weight path \"" + blobPath + "\" is not inside the bundle");
    }
    auto file = WeightFile::open(bundle_ / relative);
    open_[blobPath] = file;
    return file;
}

int opsetVersion(const std::string& opset) {
    for (int v = 15; v <= 18; ++v) {
        if (opset == "ios" + std::to_string(v)) return v;
    }
    throw interpreterError(MLModelError::Case::unsupportedVersion, "\"" + opset + "\" (ios15 to ios18 are supported)");
}

void checkFunction(const Program& program, const std::string& functionName, WeightResolver& weights) {
    const Function* function = program.function(functionName);
    if (function == nullptr) throw interpreterError(MLModelError::Case::functionNotFound, functionName);
    auto shared = std::shared_ptr<const Program>(&program, [](const Program*) {});
    Plan plan(shared, *function, weights);
}

MLModelDescription describeFunction(const Program& program, const Function& function) {
    MLModelDescription d;
    for (const auto& [type, name] : function.inputs) {
        auto feature = arrayDescription(name, type);
        if (feature.type == MLFeatureType::state) d.stateDescriptionsByName[name] = feature;
        else d.inputDescriptionsByName[name] = feature;
    }
    for (const auto& output : function.outputs) {
        for (const auto& op : function.operations) {
            for (const auto& [type, name] : op.outputs) {
                if (name == output) d.outputDescriptionsByName[name] = arrayDescription(name, type);
            }
        }
        for (const auto& [type, name] : function.inputs) {
            if (name == output) d.outputDescriptionsByName[name] = arrayDescription(name, type);
        }
    }
    for (const auto& f : program.functions) d.functionNames.push_back(f.name);
    return d;
}

std::shared_ptr<MLModel> loadProgramBundle(const std::filesystem::path& bundle, const MLModelConfiguration& configuration) {
    std::error_code ec;
    if (!std::filesystem::is_directory(bundle, ec)) throw interpreterError(MLModelError::Case::missingFile, bundle.string());
    auto program = std::make_shared<const Program>(parseProgram(readFile(bundle / "model.mil", kMaxProgramBytes)));
    std::optional<BundleMetadata> metadata;
    const auto metadataPath = bundle / "metadata.json";
    if (std::filesystem::exists(metadataPath, ec)) metadata = parseBundleMetadata(readFile(metadataPath, kMaxMetadataBytes));

    std::string defaultName;
    if (metadata && metadata->defaultFunctionName) defaultName = *metadata->defaultFunctionName;
    else if (program->function("main") != nullptr) defaultName = "main";
    else defaultName = program->functions.front().name;
    const std::string chosen = configuration.functionName.value_or(defaultName);
    const Function* function = program->function(chosen);
    if (function == nullptr) throw interpreterError(MLModelError::Case::functionNotFound, chosen);

    WeightResolver weights(bundle);
    auto plan = std::make_shared<Plan>(program, *function, weights);

    MLModelDescription description = describeFunction(*program, *function);
    description.defaultFunctionName = defaultName;
    if (metadata) {
        description.metadata = metadata->metadata;
        if (const FunctionSchema* schema = metadata->schemaFor(chosen, chosen == defaultName)) {
            if (!schema->inputs.empty()) description.inputDescriptionsByName = schema->inputs;
            if (!schema->outputs.empty()) description.outputDescriptionsByName = schema->outputs;
            if (!schema->states.empty()) description.stateDescriptionsByName = schema->states;
        }
    }
    return std::make_shared<MLModel>(std::move(description), configuration, std::move(plan));
}

}  // namespace platform::mil
