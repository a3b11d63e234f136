#pragma once
// A model input made directly from named feature values, without copying.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"

namespace sonarith {

class ZeroCopyDiarizerFeatureProvider final : public platform::MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::MLFeatureValue> features)
        : features_(std::move(features)) {}

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;
    [[nodiscard]] const std::map<std::string, platform::MLFeatureValue>& features() const noexcept { return features_; }

    // The source's output `outputName` under the name `to`, with the
    // additional features; absent when the source has no such output.
    [[nodiscard]] static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const platform::MLFeatureProvider& from, const std::string& outputName, const std::string& to,
        std::map<std::string, platform::MLFeatureValue> additionalFeatures = {});

    // One provider {"waveform", "mask"} per pair, up to the shorter list.
    [[nodiscard]] static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<std::shared_ptr<platform::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<platform::MLMultiArray>>& masks);

private:
    const std::map<std::string, platform::MLFeatureValue> features_;
};

}  // namespace sonarith
