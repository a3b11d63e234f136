#pragma once
// What a model takes and gives: feature descriptions with their constraints,
// state descriptions and creator-defined metadata.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace platform {

enum class MLMultiArrayShapeConstraintType : std::int32_t {
    unspecified = 1,
    enumerated = 2,
    range = 3,
};

struct MLSizeRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = -1;  // -1: unbounded

    bool operator==(const MLSizeRange&) const = default;
};

struct MLMultiArrayShapeConstraint {
    // unspecified with fixed shape: each range is [d, d].
    MLMultiArrayShapeConstraintType type = MLMultiArrayShapeConstraintType::unspecified;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    std::vector<MLSizeRange> sizeRangeForDimension;

    bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;  // the default (fixed) shape
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;

    // Whether an array of this shape meets the constraint.
    [[nodiscard]] bool admits(const std::vector<std::int64_t>& candidate) const;

    bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLStateConstraint {
    std::vector<std::int64_t> bufferShape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;

    bool operator==(const MLStateConstraint&) const = default;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
    std::optional<MLStateConstraint> stateConstraint;

    bool operator==(const MLFeatureDescription&) const = default;
};

struct MLModelMetadata {
    std::string author;
    std::string shortDescription;
    std::string versionString;
    std::string license;
    std::map<std::string, std::string> creatorDefined;

    bool operator==(const MLModelMetadata&) const = default;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    MLModelMetadata metadata;
    std::vector<std::string> functionNames;
    std::optional<std::string> defaultFunctionName;

    bool operator==(const MLModelDescription&) const = default;
};

}  // namespace platform
