#include "speech/ml/ANEMemoryUtils.hpp"
#include "speech/ml/DiarizerError.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace sonarith {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<ANEMemoryUtils::ANEMemoryError::Case, DiarizerError::Case>();
}

}  // namespace
}  // namespace sonarith
