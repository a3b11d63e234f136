#pragma once
// A feature provider that hands existing feature values on to the next model
// without copying them: a multi-array value is shared, not duplicated.

#include "platform/ml/MLFeatureProvider.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace sonarith {

class ZeroCopyFeatureProvider final : public platform::MLFeatureProvider {
public:
    ZeroCopyFeatureProvider() = delete;
    explicit ZeroCopyFeatureProvider(std::map<std::string, platform::MLFeatureValue> features)
        : features_(std::move(features)) {}

    [[nodiscard]] const std::map<std::string, platform::MLFeatureValue>& features() const { return features_; }
    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

    // A provider whose only feature, named `inputName`, is the value `provider`
    // holds under `outputName`; null when it holds none.
    [[nodiscard]] static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::MLFeatureProvider& provider,
                                                                        const std::string& outputName,
                                                                        const std::string& inputName);

private:
    const std::map<std::string, platform::MLFeatureValue> features_;
};

}  // namespace sonarith
