#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonarith {

using platform::MLFeatureValue;

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::MLFeatureProvider& from, const std::string& outputName, const std::string& to,
    std::map<std::string, MLFeatureValue> additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value) return nullptr;
    additionalFeatures[to] = *value;
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::MLMultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    const std::size_t n = std::min(waveforms.size(), masks.size());
    for (std::size_t k = 0; k < n; ++k) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"waveform", MLFeatureValue::fromMultiArray(waveforms[k])}, {"mask", MLFeatureValue::fromMultiArray(masks[k])}}));
    }
    return providers;
}

}  // namespace sonarith
