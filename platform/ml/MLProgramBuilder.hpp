#pragma once
// Writes compiled ML-program bundles (model.mil, weights/weight.bin and
// metadata.json) from a program described in code, so that tests and tools
// make their own small models.
//
//   MLProgramBuilder builder;
//   auto& main = builder.function("main", "ios17");
//   main.input("x", "fp32", {"1", "3"});
//   main.constant("w", MLProgramBuilder::Value::floats({3, 3}, {...}), true);
//   main.op("linear", {{"x", "x"}, {"weight", "w"}}, {"y", "fp32", {"1", "3"}});
//   main.output("y");
//   builder.write(folder / "Model.mlmodelc");

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"

namespace platform {

class MLProgramBuilder {
public:
    // A constant value: a data type name of the program ("fp32", "fp16",
    // "int32", "int8", "uint8", "bool", "string", "uint4", …), a shape (empty
    // for a scalar) and the values in row-major order.
    struct Value {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::vector<double> values;
        std::string text;  // the value of a string constant

        static Value scalar(std::string dtype, double value) { return {std::move(dtype), {}, {value}, {}}; }
        static Value tensor(std::string dtype, std::vector<std::int64_t> shape, std::vector<double> values) {
            return {std::move(dtype), std::move(shape), std::move(values), {}};
        }
        static Value floats(std::vector<std::int64_t> shape, std::vector<double> values) {
            return tensor("fp32", std::move(shape), std::move(values));
        }
        static Value ints(std::vector<std::int64_t> values);  // 1-D int32
        static Value boolean(bool value) { return scalar("bool", value ? 1 : 0); }
        static Value bools(std::vector<bool> values);
        static Value string(std::string text) { return {"string", {}, {}, std::move(text)}; }
    };

    // A named argument: one variable, or a list written "(a, b)".
    struct Argument {
        Argument(std::string reference) : references{std::move(reference)} {}  // NOLINT: implicit by design
        Argument(const char* reference) : references{reference} {}              // NOLINT
        Argument(std::vector<std::string> list) : references(std::move(list)), isList(true) {}  // NOLINT
        std::vector<std::string> references;
        bool isList = false;
    };

    // A typed result: name, data type and dimensions ("3", or "?" / a symbol for unknown).
    struct Output {
        std::string name;
        std::string dtype;
        std::vector<std::string> dims;
        bool scalar = false;
    };

    static std::vector<std::string> dims(std::initializer_list<std::int64_t> values);

    class Function {
    public:
        Function(std::string name, std::string opset) : name_(std::move(name)), opset_(std::move(opset)) {}

        Function& input(std::string name, std::string dtype, std::vector<std::string> dims);
        Function& state(std::string name, std::string dtype, std::vector<std::int64_t> shape);
        // A const operation; stored in the blob file when `inBlob`.
        Function& constant(std::string name, Value value, bool inBlob = false);
        Function& op(std::string type, std::vector<std::pair<std::string, Argument>> arguments, Output output);
        Function& op(std::string type, std::vector<std::pair<std::string, Argument>> arguments, std::vector<Output> outputs);
        Function& output(std::string name);
        // Writes a line of program text as it stands (for malformed programs in tests).
        Function& raw(std::string line);

        [[nodiscard]] const std::string& name() const noexcept { return name_; }

    private:
        friend class MLProgramBuilder;
        struct Constant {
            std::string name;
            Value value;
            bool inBlob;
        };
        struct Line {
            std::optional<Constant> constant;
            std::string type;
            std::vector<std::pair<std::string, Argument>> arguments;
            std::vector<Output> outputs;
            std::string raw;
        };
        std::string name_;
        std::string opset_;
        std::vector<std::pair<std::string, std::string>> inputs_;  // name, type text
        std::vector<Line> lines_;
        std::vector<std::string> outputs_;
    };

    // A function of the bundle; the first one made is the default function.
    Function& function(std::string name, std::string opset = "ios17");

    MLModelMetadata metadata;
    // Replaces the shape constraint that metadata.json gives an input.
    void setInputConstraint(const std::string& function, const std::string& input, MLMultiArrayShapeConstraint constraint,
                            std::vector<std::int64_t> defaultShape);

    [[nodiscard]] std::string programText() const;
    [[nodiscard]] std::vector<std::uint8_t> weightBytes() const;
    [[nodiscard]] std::string metadataText() const;  // throws MLModelError when the program is malformed

    // Writes the bundle folder (created when missing). Without metadata the
    // runtime derives the description from the program.
    void write(const std::filesystem::path& bundle, bool withMetadata = true) const;

private:
    void layout(std::string* text, std::vector<std::uint8_t>* weights) const;

    std::deque<Function> functions_;
    std::map<std::pair<std::string, std::string>, std::pair<MLMultiArrayShapeConstraint, std::vector<std::int64_t>>> constraints_;
};

}  // namespace platform
