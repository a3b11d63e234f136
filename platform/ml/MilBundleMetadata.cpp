#include "platform/ml/MilBundleMetadata.hpp"

#include <nlohmann/json.hpp>

#include "platform/ml/MLModelError.hpp"

namespace platform::mil {

namespace {

using nlohmann::json;

[[noreturn]] void failMetadata(const std::string& message) { throw MLModelError(MLModelError::Case::invalidMetadata, message); }

struct TypeName {
    const char* name;
    MLMultiArrayDataType type;
};
constexpr TypeName kDataTypes[] = {{"Float16", MLMultiArrayDataType::float16},
                                   {"Float32", MLMultiArrayDataType::float32},
                                   {"Float64", MLMultiArrayDataType::float64},
                                   {"Double", MLMultiArrayDataType::float64},
                                   {"Int32", MLMultiArrayDataType::int32},
                                   {"Int8", MLMultiArrayDataType::int8}};

std::string dataTypeName(MLMultiArrayDataType type) {
    for (const auto& t : kDataTypes) {
        if (t.type == type) return t.name;
    }
    return "Float32";
}

MLMultiArrayDataType dataTypeFrom(const std::string& name) {
    for (const auto& t : kDataTypes) {
        if (name == t.name) return t.type;
    }
    failMetadata("unknown data type \"" + name + "\"");
}

std::string shapeJSON(const std::vector<std::int64_t>& shape) { return shapeDescription(shape); }

// A value written either as JSON or as a text holding JSON.
json unwrap(const json& value) {
    if (value.is_string()) {
        json parsed = json::parse(value.get<std::string>(), nullptr, false);
        if (parsed.is_discarded()) failMetadata("cannot read \"" + value.get<std::string>() + "\"");
        return parsed;
    }
    return value;
}

std::vector<std::int64_t> shapeFrom(const json& value) {
    const json v = unwrap(value);
    if (!v.is_array() || v.size() > 64) failMetadata("a shape must be a list of at most 64 numbers");
    std::vector<std::int64_t> shape;
    for (const auto& d : v) {
        if (!d.is_number_integer()) failMetadata("a shape must hold integers");
        shape.push_back(d.get<std::int64_t>());
    }
    return shape;
}

bool flagFrom(const json& object, const char* key) {
    if (!object.contains(key)) return false;
    const json& v = object[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return v.get<std::string>() == "1" || v.get<std::string>() == "true";
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    return false;
}

std::string textFrom(const json& object, const char* key) {
    if (!object.contains(key)) return {};
    if (!object[key].is_string()) failMetadata(std::string("\"") + key + "\" must be a text");
    return object[key].get<std::string>();
}

MLFeatureDescription featureFrom(const json& entry) {
    if (!entry.is_object()) failMetadata("a schema entry must be an object");
    MLFeatureDescription d;
    d.name = textFrom(entry, "name");
    if (d.name.empty()) failMetadata("a schema entry has no name");
    d.isOptional = flagFrom(entry, "isOptional");
    const std::string type = entry.contains("type") ? textFrom(entry, "type") : std::string("MultiArray");
    if (type == "MultiArray" || type == "State") {
        const auto dataType = entry.contains("dataType") ? dataTypeFrom(textFrom(entry, "dataType")) : MLMultiArrayDataType::float32;
        const auto shape = entry.contains("shape") ? shapeFrom(entry["shape"]) : std::vector<std::int64_t>{};
        for (auto dim : shape) {
            if (dim < 0) failMetadata("a shape of \"" + d.name + "\" has a negative dimension");
        }
        if (type == "State") {
            d.type = MLFeatureType::state;
            d.stateConstraint = MLStateConstraint{shape, dataType};
            return d;
        }
        d.type = MLFeatureType::multiArray;
        MLMultiArrayConstraint constraint;
        constraint.shape = shape;
        constraint.dataType = dataType;
        for (auto dim : shape) constraint.shapeConstraint.sizeRangeForDimension.push_back({dim, dim});
        if (entry.contains("enumeratedShapes")) {
            const json shapes = unwrap(entry["enumeratedShapes"]);
            if (!shapes.is_array()) failMetadata("enumeratedShapes must be a list");
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::enumerated;
            for (const auto& s : shapes) constraint.shapeConstraint.enumeratedShapes.push_back(shapeFrom(s));
            if (constraint.shapeConstraint.enumeratedShapes.empty()) failMetadata("enumeratedShapes is empty");
            if (shape.empty()) constraint.shape = constraint.shapeConstraint.enumeratedShapes.front();
        } else if (entry.contains("shapeRange")) {
            const json ranges = unwrap(entry["shapeRange"]);
            if (!ranges.is_array() || ranges.size() > 64) failMetadata("shapeRange must be a list");
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
            constraint.shapeConstraint.sizeRangeForDimension.clear();
            for (const auto& r : ranges) {
                if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer()) failMetadata("a size range must be [lower, upper]");
                constraint.shapeConstraint.sizeRangeForDimension.push_back({r[0].get<std::int64_t>(), r[1].get<std::int64_t>()});
            }
            if (constraint.shape.empty()) {
                for (const auto& r : constraint.shapeConstraint.sizeRangeForDimension) constraint.shape.push_back(r.lowerBound);
            }
        }
        d.multiArrayConstraint = constraint;
        return d;
    }
    if (type == "Int64") d.type = MLFeatureType::int64;
    else if (type == "Double") d.type = MLFeatureType::double_;
    else if (type == "String") d.type = MLFeatureType::string;
    else failMetadata("unsupported feature type \"" + type + "\"");
    return d;
}

std::map<std::string, MLFeatureDescription> schemaFrom(const json& object, const char* key) {
    std::map<std::string, MLFeatureDescription> out;
    if (!object.contains(key)) return out;
    if (!object[key].is_array()) failMetadata(std::string("\"") + key + "\" must be a list");
    for (const auto& entry : object[key]) {
        auto d = featureFrom(entry);
        out[d.name] = d;
    }
    return out;
}

FunctionSchema functionFrom(const json& object) {
    FunctionSchema f;
    f.name = textFrom(object, "name");
    f.inputs = schemaFrom(object, "inputSchema");
    f.outputs = schemaFrom(object, "outputSchema");
    f.states = schemaFrom(object, "stateSchema");
    return f;
}

json featureJSON(const MLFeatureDescription& d) {
    json e = json::object();
    e["name"] = d.name;
    e["isOptional"] = d.isOptional ? "1" : "0";
    switch (d.type) {
        case MLFeatureType::state:
            e["type"] = "State";
            if (d.stateConstraint) {
                e["dataType"] = dataTypeName(d.stateConstraint->dataType);
                e["shape"] = shapeJSON(d.stateConstraint->bufferShape);
            }
            return e;
        case MLFeatureType::int64: e["type"] = "Int64"; return e;
        case MLFeatureType::double_: e["type"] = "Double"; return e;
        case MLFeatureType::string: e["type"] = "String"; return e;
        default: break;
    }
    e["type"] = "MultiArray";
    if (d.multiArrayConstraint) {
        const auto& c = *d.multiArrayConstraint;
        e["dataType"] = dataTypeName(c.dataType);
        e["shape"] = shapeJSON(c.shape);
        const bool flexible = c.shapeConstraint.type != MLMultiArrayShapeConstraintType::unspecified;
        e["hasShapeFlexibility"] = flexible ? "1" : "0";
        if (c.shapeConstraint.type == MLMultiArrayShapeConstraintType::enumerated) {
            std::string text = "[";
            for (std::size_t k = 0; k < c.shapeConstraint.enumeratedShapes.size(); ++k) {
                if (k > 0) text += ", ";
                text += shapeJSON(c.shapeConstraint.enumeratedShapes[k]);
            }
            e["enumeratedShapes"] = text + "]";
        } else if (c.shapeConstraint.type == MLMultiArrayShapeConstraintType::range) {
            std::string text = "[";
            for (std::size_t k = 0; k < c.shapeConstraint.sizeRangeForDimension.size(); ++k) {
                if (k > 0) text += ", ";
                const auto& r = c.shapeConstraint.sizeRangeForDimension[k];
                text += "[" + std::to_string(r.lowerBound) + ", " + std::to_string(r.upperBound) + "]";
            }
            e["shapeRange"] = text + "]";
        }
    }
    return e;
}

json schemaJSON(const std::map<std::string, MLFeatureDescription>& schema) {
    json list = json::array();
    for (const auto& [name, d] : schema) list.push_back(featureJSON(d));
    return list;
}

}  // namespace

const FunctionSchema* BundleMetadata::schemaFor(const std::string& function, bool isDefault) const {
    for (const auto& f : functions) {
        if (f.name == function) return &f;
    }
    if (isDefault && topLevel) return &*topLevel;
    return nullptr;
}

BundleMetadata parseBundleMetadata(const std::string& text) {
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) failMetadata("metadata.json is not valid JSON");
    if (root.is_array()) {
        if (root.empty()) failMetadata("metadata.json is empty");
        root = root[0];
    }
    if (!root.is_object()) failMetadata("metadata.json must hold an object");
    BundleMetadata m;
    m.metadata.author = textFrom(root, "author");
    m.metadata.license = textFrom(root, "license");
    m.metadata.shortDescription = textFrom(root, "shortDescription");
    m.metadata.versionString = textFrom(root, "versionString");
    if (root.contains("userDefinedMetadata")) {
        const json& user = root["userDefinedMetadata"];
        if (!user.is_object()) failMetadata("userDefinedMetadata must be an object");
        for (const auto& [key, value] : user.items()) {
            if (!value.is_string()) failMetadata("userDefinedMetadata values must be texts");
            m.metadata.creatorDefined[key] = value.get<std::string>();
        }
    }
    if (root.contains("defaultFunctionName")) m.defaultFunctionName = textFrom(root, "defaultFunctionName");
    if (root.contains("functions")) {
        if (!root["functions"].is_array()) failMetadata("functions must be a list");
        for (const auto& f : root["functions"]) {
            if (!f.is_object()) failMetadata("a function entry must be an object");
            m.functions.push_back(functionFrom(f));
        }
    }
    if (root.contains("inputSchema") || root.contains("outputSchema") || root.contains("stateSchema")) {
        m.topLevel = functionFrom(root);
    }
    return m;
}

std::string encodeBundleMetadata(const BundleMetadata& m) {
    json root = json::object();
    root["metadataOutputVersion"] = "3.0";
    root["modelType"] = json{{"name", "MLModelType_mlProgram"}};
    root["author"] = m.metadata.author;
    root["license"] = m.metadata.license;
    root["shortDescription"] = m.metadata.shortDescription;
    root["versionString"] = m.metadata.versionString;
    json user = json::object();
    for (const auto& [k, v] : m.metadata.creatorDefined) user[k] = v;
    root["userDefinedMetadata"] = user;
    if (m.defaultFunctionName) root["defaultFunctionName"] = *m.defaultFunctionName;
    json functions = json::array();
    for (const auto& f : m.functions) {
        functions.push_back(json{{"name", f.name},
                                 {"inputSchema", schemaJSON(f.inputs)},
                                 {"outputSchema", schemaJSON(f.outputs)},
                                 {"stateSchema", schemaJSON(f.states)}});
    }
    root["functions"] = functions;
    if (m.topLevel) {
        root["inputSchema"] = schemaJSON(m.topLevel->inputs);
        root["outputSchema"] = schemaJSON(m.topLevel->outputs);
        root["stateSchema"] = schemaJSON(m.topLevel->states);
    }
    // A bundle file, not program output: the shared encoder is not needed here.
    return json::array({root}).dump(2) + "\n";
}

}  // namespace platform::mil
