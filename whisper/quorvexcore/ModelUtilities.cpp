#include "whisper/quorvexcore/ModelUtilities.hpp"

#include <map>
#include <system_error>

#include "whisper/quorvexcore/Utilities.hpp"

namespace quorvexcore::ModelUtilities {

namespace fs = std::filesystem;

namespace {

bool modelPathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

fs::path compiledModelPath(const fs::path& folder, std::string_view name) {
    return folder / (std::string(name) + std::string(compiledModelExtension));
}

fs::path packagedModelPath(const fs::path& folder, const std::string& packageName) {
    return folder / packageName / std::string(modelPackageDescriptionPath);
}

std::optional<std::int64_t> modelFeatureDimension(const std::map<std::string, platform::MLFeatureDescription>& features,
                                                  std::string_view name, std::int64_t position) {
    const auto found = features.find(std::string(name));
    if (found == features.end()) return std::nullopt;
    const auto& feature = found->second;
    if (feature.type != platform::MLFeatureType::multiArray || !feature.multiArrayConstraint) return std::nullopt;
    const auto& shape = feature.multiArrayConstraint->shape;
    if (position < 0 || position >= static_cast<std::int64_t>(shape.size())) return std::nullopt;
    return shape[static_cast<std::size_t>(position)];
}

}  // namespace

fs::path detectModelURL(const fs::path& folder, std::string_view name) {
    const fs::path compiled = compiledModelPath(folder, name);
    const fs::path packaged = packagedModelPath(folder, std::string(name) + std::string(modelPackageExtension));
    const bool compiledExists = modelPathExists(compiled);
    const bool packagedExists = modelPathExists(packaged);
    return packagedExists && !compiledExists ? packaged : compiled;
}

fs::path detectModelURL(const fs::path& folder, std::string_view name, bool recursive) {
    if (!recursive) return detectModelURL(folder, name);
    const fs::path compiled = compiledModelPath(folder, name);
    if (modelPathExists(compiled)) return compiled;
    const fs::path wanted = compiled.filename();
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (walk->path().filename() == wanted) return walk->path();
    }
    return compiled;
}

std::optional<fs::path> detectModelURL(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return std::nullopt;
    std::optional<fs::path> firstPackage;
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::path& entry = listing->path();
        const auto extension = entry.extension().native();
        if (extension == compiledModelExtension) return entry;
        if (extension == modelPackageExtension && !firstPackage) firstPackage = entry;
    }
    if (firstPackage) return *firstPackage / std::string(modelPackageDescriptionPath);
    return std::nullopt;
}

std::optional<std::int64_t> getModelInputDimension(const platform::MLModel* model, std::string_view name,
                                                   std::int64_t position) {
    if (model == nullptr) return std::nullopt;
    return modelFeatureDimension(model->modelDescription().inputDescriptionsByName, name, position);
}

std::optional<std::int64_t> getModelOutputDimension(const platform::MLModel* model, std::string_view name,
                                                    std::int64_t position) {
    if (model == nullptr) return std::nullopt;
    return modelFeatureDimension(model->modelDescription().outputDescriptionsByName, name, position);
}

std::vector<std::string> formatModelFileNames(const std::set<std::string>& names) {
    std::vector<std::string> formatted;
    formatted.reserve(names.size());
    for (const auto& name : names) formatted.push_back(trimmingFromEnd(name, "/", 1));
    return formatted;
}

}  // namespace quorvexcore::ModelUtilities
