#pragma once
// Where a named model sits in a model folder, and what size a loaded model
// gives one axis of a named input or output.
//
// In a folder, the model N is the compiled model "N.mlmodelc" or the model
// description inside the package "N.mlpackage"
// ("N.mlpackage/Data/com.apple.CoreML/model.mlmodel"). Nothing here throws or
// changes files; a missing or unreadable folder is answered like an empty one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"

namespace quorvexcore::ModelUtilities {

inline constexpr std::string_view compiledModelExtension = ".mlmodelc";
inline constexpr std::string_view modelPackageExtension = ".mlpackage";
// The model description file inside a model package.
inline constexpr std::string_view modelPackageDescriptionPath = "Data/com.apple.CoreML/model.mlmodel";

// The file to load for the model `name` in `folder`: the package's model
// description when only the package exists, else the compiled model's path
// (also when neither exists; callers check).
[[nodiscard]] std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name);
// The same, or with `recursive`: the compiled model in the folder, else the
// first "<name>.mlmodelc" anywhere below it (directory links are not
// followed; packages are never considered), else the compiled model's path.
[[nodiscard]] std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name,
                                                   bool recursive);
// The first compiled model among the folder's entries, else the model
// description of the first package, else none (also for a folder that cannot
// be listed).
[[nodiscard]] std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& folder);

// The declared size of axis `position` of the named multi-array input
// (output) of `model`; none without a model, for a missing feature, one that
// is not a multi-array or has no shape constraint, and for a position outside
// the shape.
[[nodiscard]] std::optional<std::int64_t> getModelInputDimension(const platform::MLModel* model,
                                                                 std::string_view name, std::int64_t position);
[[nodiscard]] std::optional<std::int64_t> getModelOutputDimension(const platform::MLModel* model,
                                                                  std::string_view name, std::int64_t position);

// The names with at most one trailing "/" removed from each, in the set's order.
[[nodiscard]] std::vector<std::string> formatModelFileNames(const std::set<std::string>& names);

}  // namespace quorvexcore::ModelUtilities
