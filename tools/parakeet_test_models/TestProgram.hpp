#pragma once
// One function of a generated ML-program bundle, built in code with its
// constants named as they are made, written with the compiled-model marker
// the model hub checks for: what the test-model generators share.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLProgramBuilder.hpp"

namespace sonarith::testmodels {

class TestProgram {
public:
    using Value = platform::MLProgramBuilder::Value;
    using Argument = platform::MLProgramBuilder::Argument;

    explicit TestProgram(std::string opset = "ios17") : main_(builder_.function("main", std::move(opset))) {}

    TestProgram& input(const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape) {
        std::vector<std::string> dims;
        for (const auto d : shape) dims.push_back(std::to_string(d));
        main_.input(name, dtype, std::move(dims));
        return *this;
    }

    std::string constant(Value value) {
        // Appended rather than concatenated: GCC 12 warns about "c" + text in release builds.
        std::string name = "c";
        name += std::to_string(constants_++);
        main_.constant(name, std::move(value));
        return name;
    }
    std::string ints(std::vector<std::int64_t> values) { return constant(Value::ints(std::move(values))); }
    std::string fp32(double value) { return constant(Value::scalar("fp32", value)); }
    std::string int32(double value) { return constant(Value::scalar("int32", value)); }
    std::string boolean(bool value) { return constant(Value::boolean(value)); }
    std::string text(std::string value) { return constant(Value::string(std::move(value))); }

    // One operation whose single result is `name`.
    std::string op(const std::string& type, std::vector<std::pair<std::string, Argument>> arguments,
                   const std::string& name, const std::string& dtype, std::initializer_list<std::int64_t> shape) {
        main_.op(type, std::move(arguments), {name, dtype, platform::MLProgramBuilder::dims(shape)});
        return name;
    }
    // The same with a shape known only at run time.
    std::string op(const std::string& type, std::vector<std::pair<std::string, Argument>> arguments,
                   const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape) {
        std::vector<std::string> dims;
        for (const auto d : shape) dims.push_back(std::to_string(d));
        main_.op(type, std::move(arguments), {name, dtype, std::move(dims)});
        return name;
    }

    void output(const std::string& name) { main_.output(name); }

    // The bundle with the compiled-model marker the model hub checks for.
    void write(const std::filesystem::path& bundle) {
        builder_.write(bundle);
        std::ofstream(bundle / "coremldata.bin", std::ios::binary) << "compiled";
    }

private:
    platform::MLProgramBuilder builder_;
    platform::MLProgramBuilder::Function& main_;
    int constants_ = 0;
};

}  // namespace sonarith::testmodels
