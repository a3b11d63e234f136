#pragma once
// Small helpers for the model runtime tests: arrays from values, values from
// arrays, and bundles written from program text.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace platform::testing {

inline std::shared_ptr<MLMultiArray> makeArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
                                               MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (std::size_t k = 0; k < values.size(); ++k) array->setValue(static_cast<std::int64_t>(k), values[k]);
    return array;
}

inline std::vector<double> valuesOf(const MLMultiArray& array) {
    std::vector<double> out;
    for (std::int64_t k = 0; k < array.count(); ++k) out.push_back(array.value(k));
    return out;
}

// Writes model.mil from text and a weight file holding only its header.
inline void writeProgramBundle(const std::filesystem::path& bundle, const std::string& text) {
    std::filesystem::create_directories(bundle / "weights");
    std::ofstream(bundle / "model.mil") << text;
    std::vector<char> header(64, 0);
    header[4] = 2;
    std::ofstream(bundle / "weights" / "weight.bin", std::ios::binary).write(header.data(), 64);
}

// A one-function program: "func main<opset>(inputs) { body } -> (outputs);".
inline std::string programText(const std::string& opset, const std::string& inputs, const std::string& body,
                               const std::string& outputs) {
    return "program(1.0)\n{\n    func main<" + opset + ">(" + inputs + ") {\n" + body + "\n    } -> (" + outputs + ");\n}\n";
}

}  // namespace platform::testing
