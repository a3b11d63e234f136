#pragma once
// The named state buffers of a stateful model, kept between predictions.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace platform {

class MLState {
public:
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers) : buffers_(std::move(buffers)) {}

    [[nodiscard]] std::vector<std::string> stateNames() const;
    // The buffer of a state; its memory is read and written by predictions.
    // Throws MLModelError (invalidState) for an unknown name.
    [[nodiscard]] std::shared_ptr<MLMultiArray> multiArray(const std::string& name) const;

    // Holds the state while one prediction runs with it.
    [[nodiscard]] std::unique_lock<std::mutex> lockForPrediction() const { return std::unique_lock(mutex_); }

private:
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
    mutable std::mutex mutex_;
};

}  // namespace platform
