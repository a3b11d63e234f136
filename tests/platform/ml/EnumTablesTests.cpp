#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MilTensor.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnumTables, EveryTableOfTheModelRuntimeRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<MLComputeUnits, MLMultiArrayDataType, MLFeatureType,
                                                MLModelError::Case, mil::DType>();
}

}  // namespace
}  // namespace platform
