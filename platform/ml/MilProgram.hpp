#pragma once
// The text form of an ML program (model.mil) and its parser. The parser takes
// untrusted text: it checks nesting depth, sizes and every reference it can.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/MilTensor.hpp"

namespace platform::mil {

struct Dim {
    std::int64_t value = -1;  // -1: symbolic or "?"
    std::string symbol;
};

struct TypeSpec {
    enum class Kind { tensor, scalar, state, other };
    Kind kind = Kind::tensor;
    DType dtype = DType::fp32;
    std::vector<Dim> dims;   // empty for a scalar
    std::string text;        // the type as written, for messages

    [[nodiscard]] Shape shape() const;
};

// The data part of a literal: a number, a string, a Boolean, a (nested) list
// or a blob reference.
struct DataNode {
    enum class Kind { number, string, boolean, list, blob };
    Kind kind = Kind::number;
    double number = 0;
    std::string text;         // string value, or the number as written
    bool boolean = false;
    std::vector<DataNode> items;
    std::string blobPath;
    std::uint64_t blobOffset = 0;
};

struct Literal {
    TypeSpec type;
    DataNode data;
};

struct ArgumentItem {
    std::optional<std::string> reference;  // a variable name
    std::optional<Literal> literal;         // an inline value
};

struct Argument {
    bool isList = false;  // written as "(a, b, ...)"
    std::vector<ArgumentItem> items;
};

struct Operation {
    std::string type;
    std::vector<std::pair<TypeSpec, std::string>> outputs;
    std::vector<std::pair<std::string, Argument>> arguments;
    std::map<std::string, Literal> attributes;
    int line = 0;

    [[nodiscard]] const Argument* argument(std::string_view name) const;
};

struct Function {
    std::string name;
    std::string opset;  // "ios15" ... "ios18"
    std::vector<std::pair<TypeSpec, std::string>> inputs;
    std::vector<Operation> operations;
    std::vector<std::string> outputs;
    int line = 0;
};

struct Program {
    std::string version;
    std::vector<Function> functions;
    std::map<std::string, Literal> attributes;

    [[nodiscard]] const Function* function(std::string_view name) const;
};

// Throws MLModelError (malformedProgram) with the line of the fault.
[[nodiscard]] Program parseProgram(std::string_view text);

// Scalar conversions of literal data.
[[nodiscard]] std::vector<double> flattenNumbers(const DataNode& node);

}  // namespace platform::mil
