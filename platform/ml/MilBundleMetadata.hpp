#pragma once
// The bundle's metadata.json: creator-defined metadata and the feature
// descriptions of each function. The writer and the reader use one layout:
// a JSON array holding one object with "author", "license", "shortDescription",
// "versionString", "userDefinedMetadata", "defaultFunctionName", "functions"
// (each {"name", "inputSchema", "outputSchema", "stateSchema"}) and, for the
// default function, top-level "inputSchema", "outputSchema" and "stateSchema".
// A schema entry is {"name", "type", "dataType", "shape", "isOptional",
// "hasShapeFlexibility", "shapeRange", "enumeratedShapes"}; shapes are written
// as texts such as "[1, 3]".

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"

namespace platform::mil {

struct FunctionSchema {
    std::string name;
    std::map<std::string, MLFeatureDescription> inputs;
    std::map<std::string, MLFeatureDescription> outputs;
    std::map<std::string, MLFeatureDescription> states;
};

struct BundleMetadata {
    MLModelMetadata metadata;
    std::optional<std::string> defaultFunctionName;
    std::vector<FunctionSchema> functions;
    std::optional<FunctionSchema> topLevel;  // schemas written outside "functions"

    // The schemas of a function, if the metadata describes it.
    [[nodiscard]] const FunctionSchema* schemaFor(const std::string& function, bool isDefault) const;
};

// Parses metadata.json text. Throws MLModelError (invalidMetadata).
[[nodiscard]] BundleMetadata parseBundleMetadata(const std::string& text);
[[nodiscard]] std::string encodeBundleMetadata(const BundleMetadata& metadata);

}  // namespace platform::mil
