#pragma once
// Sources of named feature values: model inputs and outputs, and batches of them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureValue.hpp"

namespace platform {

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    [[nodiscard]] virtual std::set<std::string> featureNames() const = 0;
    [[nodiscard]] virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

class MLDictionaryFeatureProvider final : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
        : dictionary_(std::move(dictionary)) {}

    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    [[nodiscard]] const std::map<std::string, MLFeatureValue>& dictionary() const noexcept { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

class MLBatchProvider {
public:
    virtual ~MLBatchProvider() = default;
    [[nodiscard]] virtual std::int64_t count() const = 0;
    [[nodiscard]] virtual std::shared_ptr<const MLFeatureProvider> features(std::int64_t index) const = 0;
};

class MLArrayBatchProvider final : public MLBatchProvider {
public:
    explicit MLArrayBatchProvider(std::vector<std::shared_ptr<const MLFeatureProvider>> array)
        : array_(std::move(array)) {}

    [[nodiscard]] std::int64_t count() const override { return static_cast<std::int64_t>(array_.size()); }
    // Throws MLModelError (invalidInput) for an index outside the batch.
    [[nodiscard]] std::shared_ptr<const MLFeatureProvider> features(std::int64_t index) const override;
    [[nodiscard]] const std::vector<std::shared_ptr<const MLFeatureProvider>>& array() const noexcept { return array_; }

private:
    std::vector<std::shared_ptr<const MLFeatureProvider>> array_;
};

}  // namespace platform
