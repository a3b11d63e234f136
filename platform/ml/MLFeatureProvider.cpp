#include "platform/ml/MLFeatureProvider.hpp"

#include "platform/ml/MLModelError.hpp"

namespace platform {

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : dictionary_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<const MLFeatureProvider> MLArrayBatchProvider::features(std::int64_t index) const {
    if (index < 0 || index >= count()) {
        throw MLModelError(MLModelError::Case::invalidInput,
                           "batch index " + std::to_string(index) + " is outside a batch of " + std::to_string(count()));
    }
    return array_[static_cast<std::size_t>(index)];
}

}  // namespace platform
