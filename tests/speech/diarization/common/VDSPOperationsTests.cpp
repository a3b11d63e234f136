#include "speech/diarization/common/VDSPOperations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sonarith {
namespace {

TEST(VDSPOperationsTests, LogSumExpAndL2Normalize) {
    EXPECT_NEAR(VDSPOperations::logSumExp({0.0f, 0.0f}), std::log(2.0f), 1e-6f);
    EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(VDSPOperations::logSumExp({1000.0f, 1000.0f}), 1000.0f + std::log(2.0f), 1e-3f);
    const auto unit = VDSPOperations::l2Normalize({3.0f, 4.0f});
    ASSERT_EQ(unit.size(), 2u);
    EXPECT_NEAR(unit[0], 0.6f, 1e-6f);
    EXPECT_NEAR(unit[1], 0.8f, 1e-6f);
    EXPECT_EQ(VDSPOperations::l2Normalize({0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
}

}  // namespace
}  // namespace sonarith
