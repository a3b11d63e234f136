#pragma once
// Filling and copying a multi-array's contents, over raw memory when the
// layout allows it and element by element otherwise; and a prediction
// wrapper kept for callers of the older interface.

#include <memory>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

// Sets every element to `value`.
void resetData(platform::MLMultiArray& array, double value);
// Copies every element of `from` (which has at least as many elements) into `array`.
void copyData(platform::MLMultiArray& array, const platform::MLMultiArray& from);
// Reads the first and the last element of a non-empty array once, so that
// both ends of its memory are resident before a prediction; no other effect.
void prefetchToNeuralEngine(const platform::MLMultiArray& array);

// One prediction; the runtime's errors pass through unchanged.
[[nodiscard]] std::shared_ptr<platform::MLFeatureProvider> compatPrediction(const platform::MLModel& model,
                                                                            const platform::MLFeatureProvider& from,
                                                                            const platform::MLPredictionOptions& options = {});

}  // namespace sonarith
