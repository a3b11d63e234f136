#pragma once
// The operations of the program interpreter. Each operation is one function
// that works in two modes: at load it computes the output types and shapes
// from what is known (constant arguments carry data, other values only a type
// and a possibly partial shape); at run time it also computes the data.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MilProgram.hpp"
#include "platform/ml/MilTensor.hpp"

namespace platform {
class MLMultiArray;
}

namespace platform::mil {

// Thrown at load when an operation needs the data of an argument that is only
// known at run time; the declared output type is then trusted.
struct NeedsRuntimeData {};

// Where state operations find their buffers at run time.
class StateAccess {
public:
    virtual ~StateAccess() = default;
    [[nodiscard]] virtual Tensor read(const std::string& stateName) = 0;
    virtual void write(const std::string& stateName, const Tensor& value) = 0;
};

struct OpInput {
    bool isList = false;
    std::vector<const Tensor*> values;
    std::vector<std::string> names;  // variable names, for state operations
};

class OpContext {
public:
    OpContext(const Operation& operation, std::map<std::string, OpInput, std::less<>> inputs, bool running, int opset,
              StateAccess* state)
        : operation_(operation), inputs_(std::move(inputs)), running_(running), opset_(opset), state_(state) {}

    [[nodiscard]] bool running() const noexcept { return running_; }
    [[nodiscard]] int opset() const noexcept { return opset_; }
    [[nodiscard]] const Operation& operation() const noexcept { return operation_; }
    [[nodiscard]] std::size_t declaredOutputCount() const noexcept { return operation_.outputs.size(); }
    [[nodiscard]] StateAccess* state() const noexcept { return state_; }

    [[nodiscard]] bool has(std::string_view name) const;
    [[nodiscard]] const Tensor& in(std::string_view name) const;
    [[nodiscard]] const Tensor* opt(std::string_view name) const;
    [[nodiscard]] std::vector<const Tensor*> list(std::string_view name) const;
    [[nodiscard]] std::string variableName(std::string_view name) const;

    // Values of constant-like arguments; throw NeedsRuntimeData at load when unknown.
    [[nodiscard]] const Tensor& data(std::string_view name) const;
    [[nodiscard]] std::vector<std::int64_t> ints(std::string_view name) const;
    [[nodiscard]] std::optional<std::vector<std::int64_t>> optionalInts(std::string_view name) const;
    [[nodiscard]] std::int64_t integer(std::string_view name, std::optional<std::int64_t> fallback = std::nullopt) const;
    [[nodiscard]] bool flag(std::string_view name, bool fallback) const;
    [[nodiscard]] std::vector<bool> flags(std::string_view name) const;
    [[nodiscard]] double real(std::string_view name, std::optional<double> fallback = std::nullopt) const;
    [[nodiscard]] std::string text(std::string_view name, std::optional<std::string> fallback = std::nullopt) const;

    // Errors naming the operation.
    [[noreturn]] void typeError(const std::string& message) const;
    [[noreturn]] void shapeError(const std::string& message) const;
    [[noreturn]] void runtimeError(const std::string& message) const;
    [[noreturn]] void unsupported(const std::string& message) const;

    std::vector<Tensor> outputs;
    // Adds an output; at load only its type and shape matter.
    void output(Tensor tensor) { outputs.push_back(std::move(tensor)); }
    void spec(DType type, Shape shape) {
        Tensor t;
        t.dtype = type;
        t.shape = std::move(shape);
        outputs.push_back(std::move(t));
    }

private:
    [[nodiscard]] std::string where() const;
    const Operation& operation_;
    std::map<std::string, OpInput, std::less<>> inputs_;
    bool running_;
    int opset_;
    StateAccess* state_;
};

using OpFunction = void (*)(OpContext&);

struct OpParam {
    const char* name;
    bool required;
    int since = 15;
    int until = 99;
};

struct OpDefinition {
    const char* name;
    int since;
    int until;
    std::vector<OpParam> params;
    OpFunction function;
    bool evaluatedAtLoad = false;  // constexpr_* operations
};

// The operation of that name valid for the operation-set version, or null.
[[nodiscard]] const OpDefinition* findOperation(std::string_view name, int opset);
// Whether any version knows the name (to tell a version problem from an unknown operation).
[[nodiscard]] bool knowsOperation(std::string_view name);

// Helpers shared by operation files.
[[nodiscard]] std::int64_t normalizeAxis(const OpContext& c, std::int64_t axis, std::int64_t rank);
[[nodiscard]] Shape broadcastShapes(const OpContext& c, const Shape& a, const Shape& b);

// Registries of the operation files.
void registerTensorOperations(std::vector<OpDefinition>& out);
void registerMathOperations(std::vector<OpDefinition>& out);
void registerNetworkOperations(std::vector<OpDefinition>& out);
void registerConstantOperations(std::vector<OpDefinition>& out);

}  // namespace platform::mil
