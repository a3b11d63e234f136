#include "speech/core/AppLogger.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace sonarith {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    tolvane::testing::expectEnumTablesRoundTrip<AppLogger::Level>();
}

}  // namespace
}  // namespace sonarith
