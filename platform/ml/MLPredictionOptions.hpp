#pragma once
// Options of one prediction.

#include <map>
#include <memory>
#include <string>

#include "platform/ml/MLMultiArray.hpp"

namespace platform {

struct MLPredictionOptions {
    // Caller-owned arrays, by output name, into which the prediction writes its
    // outputs in place; the returned features then hold these very arrays.
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

}  // namespace platform
