#include "core/store/TranscriptionSourceType.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(EnumTables, EveryTableRoundTrips) {
    testing::expectEnumTablesRoundTrip<TranscriptionSourceType>();
}

}  // namespace
}  // namespace tolvane
