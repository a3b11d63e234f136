#include "speech/hub/ZeroCopyFeatureProvider.hpp"

namespace sonarith {

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_) {
        names.insert(name);
    }
    return names;
}

std::optional<platform::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    const auto found = features_.find(name);
    if (found == features_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::MLFeatureProvider& provider,
                                                                        const std::string& outputName,
                                                                        const std::string& inputName) {
    std::optional<platform::MLFeatureValue> value = provider.featureValue(outputName);
    if (!value) {
        return nullptr;
    }
    return std::make_shared<ZeroCopyFeatureProvider>(
        std::map<std::string, platform::MLFeatureValue>{{inputName, std::move(*value)}});
}

}  // namespace sonarith
