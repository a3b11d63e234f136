#include "platform/ml/MLProgramBuilder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/fs/UniqueFd.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MilBundleMetadata.hpp"
#include "platform/ml/MilInterpreter.hpp"
#include "platform/ml/MilProgram.hpp"
#include "platform/ml/MilWeights.hpp"

namespace platform {

namespace {

using mil::DType;

std::string formatFloat(double value, bool half) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    float f = static_cast<float>(value);
    if (half) f = roundToHalf(f);
    if (f == std::floor(f) && std::fabs(f) < 1e9f) {
        return std::to_string(static_cast<long long>(f)) + ".0";
    }
    char buffer[64];
    const bool negative = f < 0;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(f), std::chars_format::hex);
    return std::string(negative ? "-0x" : "0x") + std::string(buffer, result.ptr);
}

std::string formatNumber(double value, DType type) {
    if (type == DType::bool_) return value != 0 ? "true" : "false";
    if (mil::isFloat(type)) return formatFloat(value, type == DType::fp16);
    return std::to_string(static_cast<long long>(value));
}

std::string typeText(const std::string& dtype, const std::vector<std::string>& dims, bool scalar) {
    if (scalar) return dtype;
    std::string text = "tensor<" + dtype + ", [";
    for (std::size_t k = 0; k < dims.size(); ++k) {
        if (k > 0) text += ", ";
        text += dims[k];
    }
    return text + "]>";
}

std::vector<std::string> dimTexts(const std::vector<std::int64_t>& shape) {
    std::vector<std::string> out;
    for (auto d : shape) out.push_back(std::to_string(d));
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

DType dtypeOf(const std::string& name) {
    auto type = fromRaw<mil::DType>(name);
    if (!type) throw MLModelError(MLModelError::Case::malformedProgram, "unknown data type \"" + name + "\"");
    return *type;
}

void appendBlob(std::vector<std::uint8_t>& file, const MLProgramBuilder::Value& value, std::uint64_t& recordOffset) {
    const DType type = dtypeOf(value.dtype);
    mil::BlobDataType blobType{};
    if (!mil::blobDataTypeFor(type, blobType)) {
        throw MLModelError(MLModelError::Case::invalidWeights, "values of type " + value.dtype + " cannot be stored in a blob");
    }
    std::vector<std::uint8_t> data;
    const int bits = mil::bitWidth(type);
    if (mil::isSubByte(type)) {
        data.assign((value.values.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
        std::size_t bit = 0;
        for (double v : value.values) {
            const auto raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & ((1u << bits) - 1u);
            for (int b = 0; b < bits; ++b, ++bit) {
                if ((raw >> b) & 1u) data[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            }
        }
    } else {
        data.resize(value.values.size() * static_cast<std::size_t>(bits / 8));
        for (std::size_t k = 0; k < value.values.size(); ++k) {
            const double v = value.values[k];
            std::uint8_t* p = data.data() + k * static_cast<std::size_t>(bits / 8);
            switch (type) {
                case DType::fp32: { const float f = static_cast<float>(v); std::memcpy(p, &f, 4); break; }
                case DType::fp16: { const std::uint16_t h = floatToHalf(static_cast<float>(v)); std::memcpy(p, &h, 2); break; }
                case DType::int8: case DType::uint8: *p = static_cast<std::uint8_t>(static_cast<std::int32_t>(v)); break;
                case DType::int16: case DType::uint16: { const auto s = static_cast<std::uint16_t>(static_cast<std::int32_t>(v)); std::memcpy(p, &s, 2); break; }
                default: { const auto i = static_cast<std::int32_t>(static_cast<std::int64_t>(v)); std::memcpy(p, &i, 4); break; }
            }
        }
    }
    recordOffset = file.size();
    const std::uint64_t dataOffset = recordOffset + mil::kBlobRecordSize;
    std::uint8_t record[mil::kBlobRecordSize] = {};
    const std::uint32_t sentinel = mil::kBlobSentinel;
    const auto rawType = static_cast<std::uint32_t>(blobType);
    const std::uint64_t size = data.size();
    std::memcpy(record, &sentinel, 4);
    std::memcpy(record + 4, &rawType, 4);
    std::memcpy(record + 8, &size, 8);
    std::memcpy(record + 16, &dataOffset, 8);
    file.insert(file.end(), record, record + sizeof record);
    file.insert(file.end(), data.begin(), data.end());
    file.resize((file.size() + mil::kBlobAlignment - 1) / mil::kBlobAlignment * mil::kBlobAlignment, 0);
}

std::string inlineValue(const MLProgramBuilder::Value& value) {
    const DType type = dtypeOf(value.dtype);
    const bool scalar = value.shape.empty();
    const std::string typeName = typeText(value.dtype, dimTexts(value.shape), scalar);
    if (type == DType::string) return typeName + "(" + quoted(value.text) + ")";
    if (scalar) return typeName + "(" + formatNumber(value.values.empty() ? 0 : value.values[0], type) + ")";
    std::string text = typeName + "([";
    for (std::size_t k = 0; k < value.values.size(); ++k) {
        if (k > 0) text += ", ";
        text += formatNumber(value.values[k], type);
    }
    return text + "])";
}

}  // namespace

MLProgramBuilder::Value MLProgramBuilder::Value::ints(std::vector<std::int64_t> values) {
    Value v{"int32", {static_cast<std::int64_t>(values.size())}, {}, {}};
    for (auto x : values) v.values.push_back(static_cast<double>(x));
    return v;
}

MLProgramBuilder::Value MLProgramBuilder::Value::bools(std::vector<bool> values) {
    Value v{"bool", {static_cast<std::int64_t>(values.size())}, {}, {}};
    for (bool x : values) v.values.push_back(x ? 1 : 0);
    return v;
}

std::vector<std::string> MLProgramBuilder::dims(std::initializer_list<std::int64_t> values) {
    return dimTexts(std::vector<std::int64_t>(values));
}

MLProgramBuilder::Function& MLProgramBuilder::Function::input(std::string name, std::string dtype, std::vector<std::string> dims) {
    inputs_.emplace_back(std::move(name), typeText(dtype, dims, false));
    return *this;
}

MLProgramBuilder::Function& MLProgramBuilder::Function::state(std::string name, std::string dtype, std::vector<std::int64_t> shape) {
    inputs_.emplace_back(std::move(name), "state<" + typeText(dtype, dimTexts(shape), false) + ">");
    return *this;
}

MLProgramBuilder::Function& MLProgramBuilder::Function::constant(std::string name, Value value, bool inBlob) {
    Line line;
    line.constant = Constant{std::move(name), std::move(value), inBlob};
    lines_.push_back(std::move(line));
    return *this;
}

MLProgramBuilder::Function& MLProgramBuilder::Function::op(std::string type, std::vector<std::pair<std::string, Argument>> arguments,
                                                           Output output) {
    return op(std::move(type), std::move(arguments), std::vector<Output>{std::move(output)});
}

MLProgramBuilder::Function& MLProgramBuilder::Function::op(std::string type, std::vector<std::pair<std::string, Argument>> arguments,
                                                           std::vector<Output> outputs) {
    Line line;
    line.type = std::move(type);
    line.arguments = std::move(arguments);
    line.outputs = std::move(outputs);
    lines_.push_back(std::move(line));
    return *this;
}

MLProgramBuilder::Function& MLProgramBuilder::Function::output(std::string name) {
    outputs_.push_back(std::move(name));
    return *this;
}

MLProgramBuilder::Function& MLProgramBuilder::Function::raw(std::string text) {
    Line line;
    line.raw = std::move(text);
    lines_.push_back(std::move(line));
    return *this;
}

MLProgramBuilder::Function& MLProgramBuilder::function(std::string name, std::string opset) {
    functions_.emplace_back(std::move(name), std::move(opset));
    return functions_.back();
}

void MLProgramBuilder::setInputConstraint(const std::string& function, const std::string& input,
                                          MLMultiArrayShapeConstraint constraint, std::vector<std::int64_t> defaultShape) {
    constraints_[{function, input}] = {std::move(constraint), std::move(defaultShape)};
}

void MLProgramBuilder::layout(std::string* text, std::vector<std::uint8_t>* weights) const {
    std::vector<std::uint8_t> file(mil::kBlobHeaderSize, 0);
    std::uint32_t count = 0;
    const std::uint32_t version = 2;
    std::memcpy(file.data() + 4, &version, 4);
    std::string out = "program(1.0)\n[buildInfo = dict<string, string>({{\"generator\", \"tolvane\"}})]\n{\n";
    for (const auto& f : functions_) {
        out += "    func " + f.name_ + "<" + f.opset_ + ">(";
        for (std::size_t k = 0; k < f.inputs_.size(); ++k) {
            if (k > 0) out += ", ";
            out += f.inputs_[k].second + " " + f.inputs_[k].first;
        }
        out += ") {\n";
        for (const auto& line : f.lines_) {
            out += "            ";
            if (!line.raw.empty()) {
                out += line.raw + "\n";
                continue;
            }
            if (line.constant) {
                const auto& c = *line.constant;
                const bool scalar = c.value.shape.empty();
                const std::string type = typeText(c.value.dtype, dimTexts(c.value.shape), scalar);
                std::string value;
                if (c.inBlob) {
                    std::uint64_t offset = 0;
                    appendBlob(file, c.value, offset);
                    ++count;
                    value = type + "(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
                            std::to_string(offset) + ")))";
                } else {
                    value = inlineValue(c.value);
                }
                out += type + " " + c.name + " = const()[name = string(" + quoted(c.name) + "), val = " + value + "];\n";
                continue;
            }
            for (std::size_t k = 0; k < line.outputs.size(); ++k) {
                if (k > 0) out += ", ";
                const auto& o = line.outputs[k];
                out += typeText(o.dtype, o.dims, o.scalar) + " " + o.name;
            }
            out += " = " + line.type + "(";
            for (std::size_t k = 0; k < line.arguments.size(); ++k) {
                if (k > 0) out += ", ";
                const auto& [name, arg] = line.arguments[k];
                out += name + " = ";
                if (arg.isList) {
                    out += "(";
                    for (std::size_t j = 0; j < arg.references.size(); ++j) {
                        if (j > 0) out += ", ";
                        out += arg.references[j];
                    }
                    out += ")";
                } else {
                    out += arg.references.front();
                }
            }
            out += ")[name = string(" + quoted(line.outputs.empty() ? line.type : line.outputs.front().name) + ")];\n";
        }
        out += "        } -> (";
        for (std::size_t k = 0; k < f.outputs_.size(); ++k) {
            if (k > 0) out += ", ";
            out += f.outputs_[k];
        }
        out += ");\n";
    }
    out += "}\n";
    std::memcpy(file.data(), &count, 4);
    if (text) *text = std::move(out);
    if (weights) *weights = std::move(file);
}

std::string MLProgramBuilder::programText() const {
    std::string text;
    layout(&text, nullptr);
    return text;
}

std::vector<std::uint8_t> MLProgramBuilder::weightBytes() const {
    std::vector<std::uint8_t> bytes;
    layout(nullptr, &bytes);
    return bytes;
}

std::string MLProgramBuilder::metadataText() const {
    const mil::Program program = mil::parseProgram(programText());
    mil::BundleMetadata m;
    m.metadata = metadata;
    if (!program.functions.empty()) m.defaultFunctionName = program.functions.front().name;
    for (const auto& function : program.functions) {
        const MLModelDescription d = mil::describeFunction(program, function);
        mil::FunctionSchema schema{function.name, d.inputDescriptionsByName, d.outputDescriptionsByName, d.stateDescriptionsByName};
        for (auto& [name, feature] : schema.inputs) {
            auto found = constraints_.find({function.name, name});
            if (found != constraints_.end() && feature.multiArrayConstraint) {
                feature.multiArrayConstraint->shapeConstraint = found->second.first;
                feature.multiArrayConstraint->shape = found->second.second;
            }
        }
        m.functions.push_back(std::move(schema));
    }
    if (!m.functions.empty()) m.topLevel = m.functions.front();
    return mil::encodeBundleMetadata(m);
}

void MLProgramBuilder::write(const std::filesystem::path& bundle, bool withMetadata) const {
    std::string text;
    std::vector<std::uint8_t> weights;
    layout(&text, &weights);
    std::filesystem::create_directories(bundle / "weights");
    auto writeFile = [](const std::filesystem::path& path, const char* data, std::size_t size) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) throw MLModelError(MLModelError::Case::missingFile, path.string());
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd.get(), data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        const bool closed = fd.close();
        if (done != size || !closed) throw MLModelError(MLModelError::Case::missingFile, path.string());
    };
    writeFile(bundle / "model.mil", text.data(), text.size());
    writeFile(bundle / "weights" / "weight.bin", reinterpret_cast<const char*>(weights.data()), weights.size());
    if (withMetadata) {
        const std::string m = metadataText();
        writeFile(bundle / "metadata.json", m.data(), m.size());
    }
}

}  // namespace platform
